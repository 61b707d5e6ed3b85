#include "launcher/net/install.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>

#include "base/win/win32.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/shortcut_script.h"
#include "launcher/net/testing/ps_literal_reader.h"
#include "launcher/net/testing/recorded_run.h"
#include "launcher/net/testing/test_folder.h"
#include "logo/ico.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing::exists;
using testing::fileIdentity;
using testing::readBytes;
using testing::readRecord;
using testing::ScopedEnv;
using testing::TestFolder;
using testing::writeBytes;

std::string u8(const std::wstring& w) { return quarvel::narrow(w); }

std::string icoBytes() {
  const auto ico = logo::ICO({16, 32, 48, 256});
  return std::string(ico.begin(), ico.end());
}

const wchar_t kPowerShellUnder[] = L"\\WindowsPowerShell\\v1.0\\powershell.exe";

// One user's machine in a temporary folder: the folder name already holds Cyrillic, ' and ’;
// the downloads and install folders add ‘ ‚ ‛, spaces and the pattern brackets [ ].
class InstallTest : public ::testing::Test {
 protected:
  TestFolder root;
  std::wstring downloads = root.wpath(L"Загрузки \u2018a\u2019 \u201Ab\u201B");
  std::wstring dir = root.wpath(L"AppData [Local]\\Quarvel");  // parents missing at first
  std::wstring sys = root.wpath(L"system32");
  std::wstring installed = dir + L"\\Quarvel Launcher.exe";
  std::wstring icon = dir + L"\\Quarvel.ico";
  std::wstring record = root.wpath(L"record.json");
  ScopedEnv recordTo{L"QUARVEL_RECORD", record.c_str()};
  const std::string launcherBytes = "MZ the launcher that runs";

  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
    writeBytes(downloads + L"\\QuarvelLauncher.exe", launcherBytes);
  }

  InstallSetup setup() const {
    InstallSetup s;
    s.exe = downloads + L"\\QuarvelLauncher.exe";
    s.dir = dir;
    s.systemDir = sys;
    s.scriptLimit = 60s;  // only the hung-script test relies on it
    return s;
  }

  void plantPowerShell() { testing::placeRecordingProgram(sys + kPowerShellUnder); }

  // No temporary file is left beside what install wrote.
  void expectNoLeftovers() {
    EXPECT_FALSE(exists(installed + L".tmp"));
    EXPECT_FALSE(exists(icon + L".tmp"));
  }
};

TEST_F(InstallTest, FirstRunWritesIconAndCopyAndRunsTheScriptHidden) {
  plantPowerShell();
  EXPECT_TRUE(install(false, setup()));

  EXPECT_EQ(readBytes(icon), icoBytes());
  EXPECT_EQ(readBytes(installed), launcherBytes);
  expectNoLeftovers();

  const auto run = readRecord(record);
  ASSERT_TRUE(run) << "PowerShell did not run";
  const std::string script = shortcutScript(u8(installed), u8(dir), u8(icon));
  EXPECT_EQ(run->args,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", script}));
  EXPECT_EQ(run->exe, u8(sys + kPowerShellUnder));
  EXPECT_TRUE(run->hidden);
  EXPECT_TRUE(run->stdinEof);

  // What PowerShell received, read back as PowerShell reads it: ten lines, the three values
  // exactly the paths, nothing after them.
  ASSERT_EQ(run->args.size(), 4u);
  const std::string& got = run->args[3];
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 9);
  EXPECT_NE(got.back(), '\n');
  const std::pair<std::string, std::string> values[] = {{"\n  $s.TargetPath = ", u8(installed)},
                                                        {"\n  $s.WorkingDirectory = ", u8(dir)},
                                                        {"\n  $s.IconLocation = ", u8(icon)}};
  for (const auto& [prefix, want] : values) {
    const size_t at = got.find(prefix);
    ASSERT_NE(at, std::string::npos) << prefix;
    const std::string line =
        got.substr(at + prefix.size(), got.find('\n', at + 1) - (at + prefix.size()));
    const auto lit = testing::readPsLiteral(line);
    ASSERT_TRUE(lit) << line;
    EXPECT_EQ(lit->value, want);
    EXPECT_EQ(lit->length, line.size());
  }
}

TEST_F(InstallTest, OnlyExitStatusZeroCounts) {
  plantPowerShell();
  const struct {
    const wchar_t* exit;
    bool result;
  } cases[] = {{L"0", true}, {L"1", false}, {L"255", false}};
  for (const auto& c : cases) {
    ScopedEnv exit(L"QUARVEL_RECORD_EXIT", c.exit);
    DeleteFileW(record.c_str());
    EXPECT_EQ(install(false, setup()), c.result) << quarvel::narrow(c.exit);
    EXPECT_TRUE(readRecord(record)) << "the script runs again after a failure";
  }
}

TEST_F(InstallTest, FlagSetWritesFilesButRunsNoScript) {
  plantPowerShell();
  EXPECT_FALSE(install(true, setup()));
  EXPECT_FALSE(exists(record));
  EXPECT_EQ(readBytes(icon), icoBytes());
  EXPECT_EQ(readBytes(installed), launcherBytes);
  expectNoLeftovers();
}

// Only the system's PowerShell runs: one planted beside the launcher (the Downloads folder) or in
// the working folder is never started, and without the system's one install fails.
TEST_F(InstallTest, NoSystemPowerShellFailsAndPlantedOnesDoNotRun) {
  testing::placeRecordingProgram(downloads + L"\\powershell.exe");
  testing::placeRecordingProgram(dir + L"\\powershell.exe");
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  ASSERT_TRUE(SetCurrentDirectoryW(dir.c_str()));
  auto s = setup();
  const bool withFolder = install(false, s);
  s.systemDir.clear();
  const bool withoutFolder = install(false, s);
  SetCurrentDirectoryW(cwd);
  EXPECT_FALSE(withFolder);
  EXPECT_FALSE(withoutFolder);
  EXPECT_FALSE(exists(record));
  EXPECT_EQ(readBytes(installed), launcherBytes);  // the rest of install still happened
}

TEST_F(InstallTest, HungScriptIsEndedAndFails) {
  plantPowerShell();
  ScopedEnv sleep(L"QUARVEL_RECORD_SLEEP_MS", L"600000");
  auto s = setup();
  s.scriptLimit = 1s;
  EXPECT_FALSE(install(false, s));
  const auto run = readRecord(record);
  ASSERT_TRUE(run) << "PowerShell did not start";
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, run->pid);
  if (p != nullptr) {  // still known to the system: it must have ended
    EXPECT_EQ(WaitForSingleObject(p, 0), WAIT_OBJECT_0);
    CloseHandle(p);
  }
}

TEST_F(InstallTest, CopyReplacesAnOlderInstalledLauncher) {
  ASSERT_TRUE(createFolders(dir).ok());
  writeBytes(installed, "an older launcher");
  EXPECT_FALSE(install(true, setup()));
  EXPECT_EQ(readBytes(installed), launcherBytes);
  expectNoLeftovers();
}

// Running from the installed file, named in another letter case and with "." elements and doubled
// separators, makes no copy: the installed file stays the very same file.
TEST_F(InstallTest, RunningFromTheInstalledPathMakesNoCopy) {
  ASSERT_TRUE(createFolders(dir).ok());
  writeBytes(installed, launcherBytes);
  const auto before = fileIdentity(installed);
  ASSERT_NE(before, 0u);
  std::wstring upper = dir;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
  auto s = setup();
  s.exe = upper + L"\\.\\\\quarvel LAUNCHER.EXE";
  ASSERT_EQ(readBytes(s.exe), launcherBytes);  // the same file, by the system's lookup too
  EXPECT_FALSE(install(true, s));
  EXPECT_EQ(fileIdentity(installed), before);

  // The control: from the Downloads folder the same bytes are written anew.
  EXPECT_FALSE(install(true, setup()));
  EXPECT_NE(fileIdentity(installed), before);
}

TEST_F(InstallTest, NoExecutablePathStillWritesTheIcon) {
  plantPowerShell();
  auto s = setup();
  s.exe.clear();
  EXPECT_FALSE(install(false, s));
  EXPECT_EQ(readBytes(icon), icoBytes());
  EXPECT_FALSE(exists(installed));
  EXPECT_FALSE(exists(record));
}

// The real lookup: the running test program, the install folder from LOCALAPPDATA, and PowerShell
// from the system folder of this (private) Wine prefix, where the stand-in takes the place of
// Wine's own stub for the duration of the test.
TEST_F(InstallTest, ThroughTheRealSystemFolder) {
  const InstallSetup real = currentSetup();
  ASSERT_FALSE(real.exe.empty());
  ASSERT_FALSE(real.systemDir.empty());
  const std::wstring ps = real.systemDir + kPowerShellUnder;

  bool result;
  {
    testing::SystemPowerShellStandIn standIn;
    ASSERT_EQ(_wcsicmp(standIn.path().c_str(), ps.c_str()), 0);
    ScopedEnv local(L"LOCALAPPDATA", root.path().c_str());
    result = install(false);
  }

  EXPECT_TRUE(result);
  const std::wstring realDir = root.path() + L"\\Quarvel";
  EXPECT_EQ(readBytes(realDir + L"\\Quarvel Launcher.exe"), readBytes(real.exe));
  EXPECT_EQ(readBytes(realDir + L"\\Quarvel.ico"), icoBytes());
  const auto run = readRecord(record);
  ASSERT_TRUE(run);
  EXPECT_TRUE(quarvel::narrow(ps) == run->exe ||
              _wcsicmp(quarvel::wide(run->exe).c_str(), ps.c_str()) == 0)
      << run->exe;
  ASSERT_EQ(run->args.size(), 4u);
  EXPECT_EQ(run->args[3], shortcutScript(u8(realDir + L"\\Quarvel Launcher.exe"), u8(realDir),
                                         u8(realDir + L"\\Quarvel.ico")));
}

TEST_F(InstallTest, CleanOldRemovesOnlyTheOldLauncher) {
  ASSERT_TRUE(createFolders(dir).ok());
  writeBytes(installed, "current");
  writeBytes(installed + L".old", "previous");
  cleanOld(dir);
  EXPECT_FALSE(exists(installed + L".old"));
  EXPECT_EQ(readBytes(installed), "current");
  cleanOld(dir);  // nothing there: no harm
}

}  // namespace
}  // namespace net
