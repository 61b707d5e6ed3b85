// The Apps list entry and the removal of an installation, against real files, real shortcut
// files, a real key under HKCU (one of the test's own) and a real running program.
#include "launcher/net/uninstall.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/win/win32.h"
#include "launcher/net/file_version.h"
#include "launcher/net/install.h"
#include "launcher/net/testing/recorded_run.h"
#include "launcher/net/testing/shell_test.h"
#include "launcher/net/testing/test_folder.h"
#include "launcher/net/uninstall_entry.h"

namespace net {
namespace {

using testing::exists;
using testing::readBytes;
using testing::readValue;
using testing::TestFolder;
using testing::TestKey;
using testing::writeBytes;

std::vector<std::wstring> argvOf(const std::wstring& commandLine) {
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &n);
  std::vector<std::wstring> out(argv, argv + (argv ? n : 0));
  LocalFree(argv);
  return out;
}

// One player's installation in a temporary folder whose name holds Cyrillic, ' and ’: the files
// the launcher puts in its folder, the folders its shortcuts go to and the Apps list entry under
// a key of the test's own. The launcher does not run here, so the deletion it arranges for when
// it ends is carried out at once by a stand-in that records it.
class UninstallTest : public ::testing::Test {
 protected:
  TestFolder root;
  std::wstring local = root.wpath(L"Local");
  std::wstring dir = local + L"\\Quarvel";
  std::wstring installed = dir + L"\\Quarvel Launcher.exe";
  std::wstring game = dir + L"\\Quarvel.exe";
  std::wstring desktop = root.wpath(L"Рабочий стол");
  std::wstring programs = root.wpath(L"Programs");
  std::wstring other = root.wpath(L"Другая игра.exe");
  TestKey key;
  const std::string launcherBytes = std::string(3000, 'L');
  // What must outlive every uninstall: beside the install folder and on the desktop.
  std::vector<std::wstring> neighbours = {local + L"\\Quarvel.txt", desktop + L"\\notes.txt",
                                          local + L"\\Quarvel2\\Quarvel Launcher.exe"};

  // What the uninstall handed over for deletion at its end: the folder, the name and the bytes.
  struct Removal {
    std::wstring folder, name;
    std::string bytes;
  };
  std::vector<Removal> removals;
  bool removalFails = false;

  void SetUp() override { plant(); }

  // The installation (again, after an uninstall): folders that are there already stay.
  void plant() {
    for (const auto& d : {local, dir, dir + L"\\logs", desktop, programs, local + L"\\Quarvel2"}) {
      ASSERT_TRUE(CreateDirectoryW(d.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
          << quarvel::narrow(d);
    }
    writeBytes(installed, launcherBytes);
    writeBytes(game, std::string(5000, 'G'));
    for (const wchar_t* name : {L"Quarvel.ico", L"launcher.json", L"releases.json"}) {
      writeBytes(dir + L"\\" + name, "x");
    }
    writeBytes(dir + L"\\logs\\last.txt", std::string(100, 'l'));
    for (const auto& n : neighbours) writeBytes(n, "keep");
    writeBytes(other, "MZ another program");
    ASSERT_TRUE(writeUninstallEntry(key.path(), dir).ok());
  }

  UninstallSetup setup() {
    const auto remove = [this](const std::wstring& folder,
                               const std::wstring& name) -> quarvel::Result<void> {
      const std::wstring path = folder + L"\\" + name;
      removals.push_back({folder, name, readBytes(path)});
      if (removalFails) return quarvel::Error{"no helper"};
      if (!DeleteFileW(path.c_str())) return quarvel::lastError("DeleteFileW");
      return {};
    };
    return {installed, dir, {desktop, programs}, key.path(), remove};
  }

  // The names in the folder that holds the installation.
  std::vector<std::wstring> besideTheFolder() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((local + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(h, &found));
    FindClose(h);
    std::sort(names.begin(), names.end());
    return names;
  }

  void expectNeighboursStay() {
    for (const auto& n : neighbours) EXPECT_EQ(readBytes(n), "keep") << quarvel::narrow(n);
    EXPECT_EQ(readBytes(other), "MZ another program");
  }

  void expectUntouched() {
    EXPECT_EQ(readBytes(installed), launcherBytes);
    EXPECT_TRUE(exists(game));
    EXPECT_TRUE(exists(dir + L"\\logs\\last.txt"));
    EXPECT_TRUE(testing::keyExists(key.path()));
    expectNeighboursStay();
  }
};

TEST_F(UninstallTest, EntryHoldsEveryValueTheAppsListReads) {
  const struct {
    const wchar_t* name;
    std::wstring text;
  } strings[] = {
      {L"DisplayName", L"Рондатика"},
      {L"DisplayIcon", dir + L"\\Quarvel.ico"},
      {L"DisplayVersion", quarvel::wide(bytesVersion(launcherBytes))},
      {L"Publisher", quarvel::wide(QUARVEL_PUBLISHER)},
      {L"InstallLocation", dir},
  };
  for (const auto& s : strings) {
    const auto v = readValue(key.path(), s.name);
    ASSERT_TRUE(v) << quarvel::narrow(s.name);
    EXPECT_EQ(v->type, static_cast<unsigned long>(REG_SZ)) << quarvel::narrow(s.name);
    EXPECT_EQ(v->text, s.text) << quarvel::narrow(s.name);
  }
  // The command lines reach the installed launcher whole, whatever the folder's name holds.
  const struct {
    const wchar_t* name;
    std::vector<std::wstring> argv;
  } commands[] = {
      {L"UninstallString", {installed, L"/uninstall"}},
      {L"QuietUninstallString", {installed, L"/uninstall", L"/quiet"}},
  };
  for (const auto& c : commands) {
    const auto v = readValue(key.path(), c.name);
    ASSERT_TRUE(v) << quarvel::narrow(c.name);
    EXPECT_EQ(v->type, static_cast<unsigned long>(REG_SZ));
    EXPECT_EQ(argvOf(v->text), c.argv) << quarvel::narrow(v->text);
  }
  // 3000 + 5000 + 3 + 100 bytes: 8 KiB, rounded up.
  const struct {
    const wchar_t* name;
    std::uint32_t number;
  } numbers[] = {{L"EstimatedSize", 8}, {L"NoModify", 1}, {L"NoRepair", 1}};
  for (const auto& n : numbers) {
    const auto v = readValue(key.path(), n.name);
    ASSERT_TRUE(v) << quarvel::narrow(n.name);
    EXPECT_EQ(v->type, static_cast<unsigned long>(REG_DWORD)) << quarvel::narrow(n.name);
    EXPECT_EQ(v->number, n.number) << quarvel::narrow(n.name);
  }
}

TEST_F(UninstallTest, NoEntryWithoutAnInstalledLauncher) {
  testing::deleteKey(key.path());
  DeleteFileW(installed.c_str());
  EXPECT_FALSE(writeUninstallEntry(key.path(), dir).ok());
  EXPECT_FALSE(testing::keyExists(key.path()));
}

// Every start keeps the entry: the first from Downloads writes it, and the launcher that a
// self-update put in place writes its own version when it starts from the install folder.
TEST_F(UninstallTest, InstallWritesTheEntryAndTheNextLauncherItsOwnVersion) {
  testing::deleteKey(key.path());
  const std::wstring downloads = root.wpath(L"Downloads");
  ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
  const std::string firstBytes = "MZ the first launcher";
  writeBytes(downloads + L"\\QuarvelLauncher.exe", firstBytes);
  InstallSetup s;
  s.exe = downloads + L"\\QuarvelLauncher.exe";
  s.dir = dir;
  s.uninstallKey = key.path();
  EXPECT_FALSE(install(true, s));  // the shortcuts are made already
  EXPECT_EQ(testing::regText(key.path(), L"DisplayVersion"),
            quarvel::wide(bytesVersion(firstBytes)));

  const std::string newBytes = firstBytes + std::string(4096, 'n');
  writeBytes(installed, newBytes);
  s.exe = installed;
  EXPECT_FALSE(install(true, s));
  EXPECT_EQ(testing::regText(key.path(), L"DisplayVersion"), quarvel::wide(bytesVersion(newBytes)));
  EXPECT_EQ(testing::regNumber(key.path(), L"EstimatedSize"),
            static_cast<long long>((folderBytes(dir) + 1023) / 1024));
}

TEST_F(UninstallTest, SizeIsRefreshedOnlyInTheEntryOfThisFolder) {
  writeBytes(game, std::string(50'000, 'G'));
  ASSERT_TRUE(refreshUninstallSize(key.path(), dir).ok());
  EXPECT_EQ(testing::regNumber(key.path(), L"EstimatedSize"), 52);  // 53103 bytes

  // Another installation's entry, and a missing one, stay as they are.
  const std::wstring elsewhere = local + L"\\Quarvel2";
  EXPECT_FALSE(refreshUninstallSize(key.path(), elsewhere).ok());
  EXPECT_EQ(testing::regNumber(key.path(), L"EstimatedSize"), 52);
  testing::deleteKey(key.path());
  EXPECT_FALSE(refreshUninstallSize(key.path(), dir).ok());
  EXPECT_FALSE(testing::keyExists(key.path()));
}

// Only shortcuts whose target is the installed launcher go, in either folder; one of the same
// name pointing at another program stays.
TEST_F(UninstallTest, RemovesFolderEntryAndOnlyTheShortcutsToTheInstalledLauncher) {
  const struct {
    const char* name;
    std::wstring desktopTarget, programsTarget;
    bool desktopGoes, programsGoes;
  } cases[] = {
      {"both ours", installed, installed, true, true},
      {"desktop another program's", other, installed, false, true},
      {"start menu another program's", installed, other, true, false},
      {"same name in another folder", local + L"\\Quarvel2\\Quarvel Launcher.exe", installed, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant();
    const std::wstring onDesktop = desktop + L"\\" + kShortcutName;
    const std::wstring inPrograms = programs + L"\\" + kShortcutName;
    testing::makeShortcut(onDesktop, c.desktopTarget);
    testing::makeShortcut(inPrograms, c.programsTarget);

    const UninstallResult r = uninstall(setup());
    EXPECT_EQ(r.outcome, UninstallOutcome::Removed);
    EXPECT_TRUE(r.remaining.empty());
    EXPECT_FALSE(exists(dir));
    EXPECT_FALSE(testing::keyExists(key.path()));
    EXPECT_EQ(exists(onDesktop), !c.desktopGoes);
    EXPECT_EQ(exists(inPrograms), !c.programsGoes);
    expectNeighboursStay();
    DeleteFileW(onDesktop.c_str());
    DeleteFileW(inPrograms.c_str());
  }
}

// The launcher that runs the uninstall cannot delete its own file: it is renamed beside the
// install folder (on its volume, whatever volume the temporary folder is on) and handed over for
// deletion when the process ends. When that cannot be arranged, the file is named as what is
// left, and everything else is gone all the same.
TEST_F(UninstallTest, TheLaunchersOwnFileIsHandedOverForDeletionAtItsEnd) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "cannot be arranged" : "arranged");
    plant();
    removals.clear();
    removalFails = fails;
    const UninstallResult r = uninstall(setup());
    ASSERT_EQ(removals.size(), 1u);
    const std::wstring parked = local + L"\\" + removals[0].name;
    EXPECT_EQ(removals[0].folder, local);
    EXPECT_EQ(removals[0].bytes, launcherBytes);
    EXPECT_FALSE(exists(dir));
    EXPECT_FALSE(testing::keyExists(key.path()));
    if (fails) {
      EXPECT_EQ(r.outcome, UninstallOutcome::Remains);
      EXPECT_EQ(r.remaining, std::vector<std::wstring>{parked});
      EXPECT_EQ(readBytes(parked), launcherBytes);
      DeleteFileW(parked.c_str());
    } else {
      EXPECT_EQ(r.outcome, UninstallOutcome::Removed);
      EXPECT_TRUE(r.remaining.empty());
    }
    EXPECT_EQ(besideTheFolder(), (std::vector<std::wstring>{L"Quarvel.txt", L"Quarvel2"}));
  }
}

// A running game and a launcher that is not the installed one change nothing at all.
TEST_F(UninstallTest, RefusesWhileTheGameRunsAndFromAnotherCopy) {
  const std::wstring onDesktop = desktop + L"\\" + kShortcutName;
  testing::makeShortcut(onDesktop, installed);

  UninstallSetup fromDownloads = setup();
  fromDownloads.exe = root.wpath(L"QuarvelLauncher.exe");
  writeBytes(fromDownloads.exe, launcherBytes);
  EXPECT_EQ(uninstall(fromDownloads).outcome, UninstallOutcome::NotInstalled);
  expectUntouched();
  EXPECT_TRUE(exists(onDesktop));

  // The game: the recording program, copied in its place and kept running.
  testing::placeRecordingProgram(game);
  testing::ScopedEnv sleep(L"QUARVEL_RECORD_SLEEP_MS", L"60000");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + game + L"\"";
  ASSERT_TRUE(CreateProcessW(game.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             dir.c_str(), &si, &pi));
  CloseHandle(pi.hThread);
  EXPECT_FALSE(deletableNow(game));
  EXPECT_EQ(uninstall(setup()).outcome, UninstallOutcome::GameRunning);
  expectUntouched();
  EXPECT_TRUE(exists(onDesktop));

  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  EXPECT_TRUE(deletableNow(game));
  EXPECT_TRUE(exists(game));  // the check alone never deletes
  EXPECT_EQ(uninstall(setup()).outcome, UninstallOutcome::Removed);
  EXPECT_FALSE(exists(onDesktop));
}

// A file that something holds (an antivirus, an editor) keeps the folder: that is reported, and
// the launcher, its entry and its shortcuts stay so the player can try again.
TEST_F(UninstallTest, AHeldFileIsReportedAndTheLauncherPutBack) {
  const std::wstring onDesktop = desktop + L"\\" + kShortcutName;
  testing::makeShortcut(onDesktop, installed);
  const std::wstring held = dir + L"\\logs\\last.txt";
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const UninstallResult r = uninstall(setup());
  CloseHandle(h);

  EXPECT_EQ(r.outcome, UninstallOutcome::Remains);
  EXPECT_EQ(r.remaining, std::vector<std::wstring>{dir});
  EXPECT_EQ(readBytes(installed), launcherBytes);
  EXPECT_TRUE(removals.empty());  // the launcher is back: nothing is deleted when it ends
  EXPECT_EQ(besideTheFolder(),
            (std::vector<std::wstring>{L"Quarvel", L"Quarvel.txt", L"Quarvel2"}));
  EXPECT_TRUE(exists(held));
  EXPECT_TRUE(testing::keyExists(key.path()));
  EXPECT_TRUE(exists(onDesktop));
  expectNeighboursStay();
}

// Makes `link` a symbolic link to the folder `target`; skips the test where the system makes
// none that leads there (Wine).
#define MAKE_FOLDER_LINK_OR_SKIP(link, target, probe)                                       \
  do {                                                                                      \
    if (!CreateSymbolicLinkW(                                                               \
            (link).c_str(), (target).c_str(),                                               \
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) { \
      GTEST_SKIP() << "no folder links here (error " << GetLastError() << ")";              \
    }                                                                                       \
    if (readBytes((link) + L"\\" + (probe)) != "keep") {                                    \
      GTEST_SKIP() << "the folder link leads nowhere";                                      \
    }                                                                                       \
  } while (0)

// A link to a folder inside the install folder is removed as a link: what it points at is
// outside and stays.
TEST_F(UninstallTest, FollowsNoFolderLinkOutOfTheInstallFolder) {
  const std::wstring outside = root.wpath(L"Saves");
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  writeBytes(outside + L"\\world.dat", "keep");
  const std::wstring link = dir + L"\\saves";
  MAKE_FOLDER_LINK_OR_SKIP(link, outside, L"world.dat");
  EXPECT_EQ(folderBytes(dir), 8103u);  // the link counts as nothing

  EXPECT_EQ(uninstall(setup()).outcome, UninstallOutcome::Removed);
  EXPECT_FALSE(exists(dir));
  EXPECT_EQ(readBytes(outside + L"\\world.dat"), "keep");
}

// An install folder that is itself a link to the player's own folder: refused, naming it, and
// nothing on either side of the link is touched.
TEST_F(UninstallTest, AnInstallFolderThatIsALinkIsRefused) {
  const std::wstring real = root.wpath(L"Мои игры");
  ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
  ASSERT_TRUE(MoveFileExW(dir.c_str(), (real + L"\\Quarvel").c_str(), 0));
  writeBytes(real + L"\\Quarvel\\keep.txt", "keep");
  MAKE_FOLDER_LINK_OR_SKIP(dir, real + L"\\Quarvel", L"keep.txt");

  const UninstallResult r = uninstall(setup());
  EXPECT_EQ(r.outcome, UninstallOutcome::FolderIsLink);
  EXPECT_EQ(r.remaining, std::vector<std::wstring>{dir});
  expectUntouched();
  EXPECT_EQ(readBytes(real + L"\\Quarvel\\keep.txt"), "keep");
}

}  // namespace
}  // namespace net
