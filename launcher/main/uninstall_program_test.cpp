// The built QuarvelLauncher.exe's entry in the Apps list and its uninstall, as a player meets
// them, under Wine in a prefix of this test's own (cmake/fresh_prefix.sh): the prefix's real
// Desktop and Start menu folders, real shortcut files made through the shell's link interface,
// `uninstaller --list`, and the game or the launcher running meanwhile. Needs a display.
#include <windows.h>
// after windows.h, which they need
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/win/win32.h"
#include "launcher/main/testing/launcher_process.h"
#include "launcher/net/file_version.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/testing/recorded_run.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/shell_test.h"
#include "launcher/net/testing/test_folder.h"
#include "launcher/net/uninstall_entry.h"
#include "testing/run_program.h"  // besideThisProgram

namespace net {
namespace {

using namespace std::chrono_literals;
using launcher::testing::imageOf;
using launcher::testing::loadsCommonControls6;
using launcher::testing::waitFor;
using testing::exists;
using testing::readBytes;
using testing::readValue;
using testing::ScopedEnv;
using testing::writeBytes;

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

// The first visible top-level window of class `cls` whose process runs `image` (any process
// when empty) or has id `pid` (when not 0).
HWND windowOf(const wchar_t* cls, const std::wstring& image, DWORD pid = 0) {
  struct Find {
    const wchar_t* cls;
    const std::wstring* image;
    DWORD pid;
    HWND hwnd;
  } f{cls, &image, pid, nullptr};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Find*>(p);
        wchar_t cls[64] = {};
        GetClassNameW(h, cls, 64);
        if (std::wstring(cls) != f->cls || !IsWindowVisible(h)) return TRUE;
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (f->pid != 0 && pid != f->pid) return TRUE;
        if (!f->image->empty() && _wcsicmp(imageOf(pid).c_str(), f->image->c_str()) != 0) {
          return TRUE;
        }
        f->hwnd = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.hwnd;
}

std::wstring textOf(HWND h) {
  std::wstring text(1024, L'\0');
  text.resize(GetWindowTextW(h, text.data(), static_cast<int>(text.size())));
  return text;
}

// The message of a message box: its static control with text (the icon's has none).
std::wstring messageOf(HWND box) {
  std::wstring found;
  EnumChildWindows(
      box,
      [](HWND h, LPARAM p) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(h, cls, 16);
        if (_wcsicmp(cls, L"Static") != 0 || textOf(h).empty()) return TRUE;
        *reinterpret_cast<std::wstring*>(p) = textOf(h);
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::uint64_t bytesUnder(const std::wstring& dir) {
  std::uint64_t total = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(std::filesystem::path(dir))) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

// Every path under `dir` (itself left out), sorted.
std::vector<std::wstring> treeOf(const std::wstring& dir) {
  std::vector<std::wstring> paths;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(dir), ec)) {
    paths.push_back(e.path().wstring());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Whether a process started by the process `parent` still runs.
bool childRuns(DWORD parent) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return true;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  bool found = false;
  for (BOOL more = Process32FirstW(snap, &e); more && !found; more = Process32NextW(snap, &e)) {
    found = e.th32ParentProcessID == parent;
  }
  CloseHandle(snap);
  return found;
}

// Whether Wine's own Apps list (`uninstaller --list`, one "key|||name" a line) shows `line`. It
// writes in the code page of the console it shares with this test, which cannot be set to one
// that holds Cyrillic under Wine: `line` is compared as that code page renders it.
bool appsListShows(const std::wstring& line, const std::wstring& out) {
  if (!GetConsoleOutputCP()) AllocConsole();
  const UINT cp = GetConsoleOutputCP();
  std::string expected(line.size() * 4, '\0');
  expected.resize(WideCharToMultiByte(cp, 0, line.data(), static_cast<int>(line.size()),
                                      expected.data(), static_cast<int>(expected.size()), nullptr,
                                      nullptr));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = file;
  const std::wstring program = knownFolder(FOLDERID_System) + L"\\uninstaller.exe";
  std::wstring cmd = L"uninstaller.exe --list";
  PROCESS_INFORMATION pi{};
  const bool started = CreateProcessW(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &si, &pi);
  CloseHandle(file);
  EXPECT_TRUE(started) << "cannot start " << quarvel::narrow(program);
  if (!started) return false;
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  const std::string listed = readBytes(out);
  EXPECT_NE(listed.find(expected), std::string::npos) << "code page " << cp << ", listed:\n"
                                                      << listed;
  return listed.find(expected) != std::string::npos;
}

class Process {
 public:
  Process(const std::wstring& program, std::wstring commandLine, const std::wstring& workDir) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.empty() ? nullptr : program.c_str(), commandLine.data(), nullptr,
                        nullptr, FALSE, 0, nullptr, workDir.empty() ? nullptr : workDir.c_str(),
                        &si, &pi)) {
      ADD_FAILURE() << "cannot start " << quarvel::narrow(commandLine);
      return;
    }
    CloseHandle(pi.hThread);
    handle_ = pi.hProcess;
    pid_ = pi.dwProcessId;
  }
  ~Process() {
    if (!handle_) return;
    if (WaitForSingleObject(handle_, 0) != WAIT_OBJECT_0) TerminateProcess(handle_, 99);
    WaitForSingleObject(handle_, 10000);
    CloseHandle(handle_);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  DWORD pid() const { return pid_; }
  // Its exit status once it has ended within `limit`; -1 when it still runs.
  long long exitWithin(std::chrono::milliseconds limit) {
    if (!handle_ || WaitForSingleObject(handle_, static_cast<DWORD>(limit.count())) != 0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(handle_, &code);
    return code;
  }

 private:
  HANDLE handle_ = nullptr;
  DWORD pid_ = 0;
};

class UninstallProgramTest : public ::testing::Test {
 protected:
  testing::TestFolder home;
  ScopedEnv local{L"LOCALAPPDATA", home.path().c_str()};
  ScopedEnv roaming{L"AppData", home.path().c_str()};
  std::wstring dir = home.path() + L"\\Quarvel";
  std::wstring installed = dir + L"\\Quarvel Launcher.exe";
  std::wstring downloads = home.wpath(L"Downloads");
  std::wstring fromDownloads = downloads + L"\\QuarvelLauncher.exe";
  std::wstring desktop = knownFolder(FOLDERID_Desktop);
  std::wstring programs = knownFolder(FOLDERID_Programs);
  std::wstring onDesktop = desktop + L"\\Рондатика.lnk";
  std::wstring inPrograms = programs + L"\\Рондатика.lnk";
  std::string launcherBytes =
      readBytes(quarvel::testing::besideThisProgram("QuarvelLauncher").wstring());
  // A loopback address of this test's own (the HTTP port is fixed).
  std::string ip = "127.96." + std::to_string((GetCurrentProcessId() >> 8) & 0xFF) + "." +
                   std::to_string(GetCurrentProcessId() & 0xFF);

  void SetUp() override {
    if (GetEnvironmentVariableW(L"QUARVEL_FRESH_PREFIX", nullptr, 0) == 0) {
      GTEST_SKIP() << "writes on the Desktop: runs only in a prefix of its own "
                      "(cmake/fresh_prefix.sh)";
    }
    ASSERT_FALSE(desktop.empty());
    ASSERT_FALSE(programs.empty());
    ASSERT_GT(launcherBytes.size(), 100'000u);
    ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
    writeBytes(fromDownloads, launcherBytes);
    // Shortcuts are made by the test through the link interface: Wine's PowerShell is a stub.
    ASSERT_TRUE(writeConfig({"", ip, false, true}).ok());
  }

  void TearDown() override {
    DeleteFileW(onDesktop.c_str());
    DeleteFileW(inPrograms.c_str());
    testing::deleteKey(kUninstallKey);
  }

  // A player's first start from Downloads: waits until the entry names the installed launcher at
  // `version`, then closes the window.
  void install() {
    Process first(fromDownloads, L"\"" + fromDownloads + L"\"", downloads);
    const std::wstring version = quarvel::wide(bytesVersion(launcherBytes));
    EXPECT_TRUE(waitFor(
        [&] {
          const auto v = readValue(kUninstallKey, L"DisplayVersion");
          return v && v->text == version && exists(installed);
        },
        60s))
        << "no entry for the installed launcher";
    HWND window = nullptr;
    EXPECT_TRUE(
        waitFor([&] { return (window = windowOf(L"QuarvelLauncher", {}, first.pid())); }, 60s));
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(first.exitWithin(30s), 0);
  }

  // The command line of the entry's value `name`, started as the Apps list starts it.
  std::wstring commandFromEntry(const wchar_t* name) {
    const auto v = readValue(kUninstallKey, name);
    EXPECT_TRUE(v) << quarvel::narrow(name);
    return v ? v->text : std::wstring();
  }

  long long uninstallQuietly() {
    Process p(L"", commandFromEntry(L"QuietUninstallString"), L"");
    return p.exitWithin(60s);
  }

  void expectInstalled() {
    EXPECT_EQ(readBytes(installed), launcherBytes);
    EXPECT_TRUE(exists(dir + L"\\Quarvel.ico"));
    EXPECT_TRUE(testing::keyExists(kUninstallKey));
    EXPECT_TRUE(exists(onDesktop));
    EXPECT_TRUE(exists(inPrograms));
  }
};

// Every value of the entry, and the Apps list of Wine itself showing it.
TEST_F(UninstallProgramTest, TheInstalledLauncherIsInTheAppsList) {
  install();
  const auto size = readValue(kUninstallKey, L"EstimatedSize");
  ASSERT_TRUE(size);
  EXPECT_EQ(size->type, static_cast<unsigned long>(REG_DWORD));
  const double kib = static_cast<double>(bytesUnder(dir)) / 1024;
  EXPECT_NEAR(size->number, kib, kib * 0.2);
  const struct {
    const wchar_t* name;
    std::wstring text;
  } strings[] = {
      {L"DisplayName", L"Рондатика"},
      {L"DisplayIcon", dir + L"\\Quarvel.ico"},
      {L"DisplayVersion", quarvel::wide(bytesVersion(launcherBytes))},
      {L"InstallLocation", dir},
      {L"UninstallString", L"\"" + installed + L"\" /uninstall"},
      {L"QuietUninstallString", L"\"" + installed + L"\" /uninstall /quiet"},
  };
  for (const auto& s : strings) {
    const auto v = readValue(kUninstallKey, s.name);
    ASSERT_TRUE(v) << quarvel::narrow(s.name);
    EXPECT_EQ(v->type, static_cast<unsigned long>(REG_SZ));
    EXPECT_EQ(v->text, s.text) << quarvel::narrow(s.name);
  }
  EXPECT_FALSE(testing::regText(kUninstallKey, L"Publisher").empty());
  EXPECT_EQ(testing::regNumber(kUninstallKey, L"NoModify"), 1);
  EXPECT_EQ(testing::regNumber(kUninstallKey, L"NoRepair"), 1);

  EXPECT_TRUE(appsListShows(L"QuarvelLauncher|||Рондатика", home.wpath(L"apps.txt")));
}

// A newer launcher put in place by a self-update writes its own version into the entry.
TEST_F(UninstallProgramTest, ASelfUpdateKeepsTheEntryWithTheNewVersion) {
  install();
  const std::string newBytes = launcherBytes + std::string("\0newer launcher", 15);
  testing::ScriptedServer server(ip, 25591);
  ASSERT_TRUE(server.ok());
  server.route("/status", testing::ok(R"({"Online":0,"Players":[],"Version":"","Launcher":")" +
                                      bytesVersion(newBytes) + R"("})"));
  server.route("/files/QuarvelLauncher.exe", testing::ok(newBytes));

  Process old(installed, L"\"" + installed + L"\"", dir);
  EXPECT_TRUE(waitFor(
      [&] {
        const auto v = readValue(kUninstallKey, L"DisplayVersion");
        return v && v->text == quarvel::wide(bytesVersion(newBytes));
      },
      120s));
  EXPECT_EQ(testing::regText(kUninstallKey, L"UninstallString"),
            L"\"" + installed + L"\" /uninstall");
  EXPECT_EQ(old.exitWithin(30s), 0);
  HWND fresh = nullptr;
  EXPECT_TRUE(waitFor([&] { return (fresh = windowOf(L"QuarvelLauncher", installed)); }, 60s));
  DWORD pid = 0;
  GetWindowThreadProcessId(fresh, &pid);
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
  PostMessageW(fresh, WM_CLOSE, 0, 0);
  if (p) {
    EXPECT_EQ(WaitForSingleObject(p, 30000), WAIT_OBJECT_0);
    CloseHandle(p);
  }
}

// While the game or the launcher runs, and when the player says no: nothing is removed.
TEST_F(UninstallProgramTest, NothingGoesWhileTheGameOrTheLauncherRunsOrThePlayerSaysNo) {
  install();
  testing::makeShortcut(onDesktop, installed);
  testing::makeShortcut(inPrograms, installed);
  {
    const std::wstring game = dir + L"\\Quarvel.exe";
    testing::placeRecordingProgram(game);
    ScopedEnv sleep(L"QUARVEL_RECORD_SLEEP_MS", L"120000");
    Process running(game, L"\"" + game + L"\"", dir);
    Sleep(500);
    EXPECT_EQ(uninstallQuietly(), 2);
    expectInstalled();
    EXPECT_TRUE(exists(game));
  }
  {
    Process launcher(installed, L"\"" + installed + L"\"", dir);
    HWND window = nullptr;
    ASSERT_TRUE(
        waitFor([&] { return (window = windowOf(L"QuarvelLauncher", {}, launcher.pid())); }, 60s));
    // Its window needs none of the common controls 6, which under Wine slow its start down.
    EXPECT_FALSE(loadsCommonControls6(launcher.pid()));
    EXPECT_EQ(uninstallQuietly(), 2);
    expectInstalled();
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(launcher.exitWithin(30s), 0);
  }
  {
    // A launcher the player cannot see (elevated, or in another session) holds the guard under
    // a security that refuses this player: creating the mutex fails with access denied, which
    // is no proof that no launcher runs.
    SECURITY_DESCRIPTOR sd;
    ACL acl;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(InitializeAcl(&acl, sizeof acl, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE));  // no one is allowed
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HANDLE guard = CreateMutexW(&sa, FALSE, L"QuarvelLauncher");
    ASSERT_TRUE(guard);
    EXPECT_EQ(uninstallQuietly(), 2);
    expectInstalled();
    CloseHandle(guard);
  }
  {
    // Asked in Russian, with Russian buttons; the player answers Нет.
    Process asked(L"", commandFromEntry(L"UninstallString"), L"");
    HWND box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = windowOf(L"#32770", {}, asked.pid())); }, 30s));
    EXPECT_EQ(textOf(box), L"Рондатика");
    EXPECT_EQ(messageOf(box), L"Удалить Рондатику вместе с игрой?");
    EXPECT_EQ(textOf(GetDlgItem(box, IDYES)), L"Да");
    EXPECT_EQ(textOf(GetDlgItem(box, IDNO)), L"Нет");
    EXPECT_TRUE(loadsCommonControls6(asked.pid())) << "the box's buttons have the classic look";
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDNO)));
    EXPECT_EQ(asked.exitWithin(30s), 3);
    expectInstalled();
  }
}

// The quiet form asks nothing and removes the folder, the entry and both shortcuts to the
// installed launcher; what lies beside the folder and on the desktop stays. Once the launcher
// and whatever it left running have ended, nothing of it is anywhere it wrote: not beside the
// folder, not in the temporary folder (one of the test's own), not in the shortcuts' folders.
TEST_F(UninstallProgramTest, QuietUninstallRemovesExactlyWhatTheLauncherPutThere) {
  const std::wstring temp = home.wpath(L"Temp");
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  ScopedEnv tempVar(L"TEMP", temp.c_str());
  ScopedEnv tmpVar(L"TMP", temp.c_str());
  install();
  testing::makeShortcut(onDesktop, installed);
  testing::makeShortcut(inPrograms, installed);
  const std::vector<std::wstring> stay = {home.wpath(L"Quarvel notes.txt"),
                                          desktop + L"\\Quarvel.txt", fromDownloads};
  for (const auto& f : stay) {
    if (f != fromDownloads) writeBytes(f, "keep");
  }
  // What must be there afterwards: everything but the folder and the two shortcuts.
  const auto expected = [&](const std::wstring& root, const std::vector<std::wstring>& gone) {
    std::vector<std::wstring> paths = treeOf(root);
    std::erase_if(paths, [&](const std::wstring& p) {
      return std::any_of(gone.begin(), gone.end(),
                         [&](const std::wstring& g) { return p == g || p.starts_with(g + L"\\"); });
    });
    return paths;
  };
  const auto homeAfter = expected(home.path(), {dir});
  const auto desktopAfter = expected(desktop, {onDesktop});
  const auto programsAfter = expected(programs, {inPrograms});

  Process quiet(L"", commandFromEntry(L"QuietUninstallString"), L"");
  EXPECT_EQ(quiet.exitWithin(60s), 0);
  EXPECT_TRUE(waitFor([&] { return !childRuns(quiet.pid()); }, 60s))
      << "what the launcher started is still running";
  EXPECT_FALSE(exists(dir));
  EXPECT_FALSE(testing::keyExists(kUninstallKey));
  EXPECT_FALSE(exists(onDesktop));
  EXPECT_FALSE(exists(inPrograms));
  EXPECT_EQ(treeOf(home.path()), homeAfter);
  EXPECT_EQ(treeOf(temp), std::vector<std::wstring>{});
  EXPECT_EQ(treeOf(desktop), desktopAfter);
  EXPECT_EQ(treeOf(programs), programsAfter);
  for (const auto& f : stay) EXPECT_TRUE(exists(f)) << quarvel::narrow(f);
  DeleteFileW((desktop + L"\\Quarvel.txt").c_str());
}

// Asked and answered Да: a "Рондатика.lnk" that points at another program stays, the one to the
// installed launcher goes, and the player is told it is done.
TEST_F(UninstallProgramTest, AShortcutOfTheSameNameToAnotherProgramStays) {
  install();
  const std::wstring other = home.wpath(L"Другая игра.exe");
  writeBytes(other, "MZ");
  testing::makeShortcut(onDesktop, other);
  testing::makeShortcut(inPrograms, installed);

  Process asked(L"", commandFromEntry(L"UninstallString"), L"");
  HWND box = nullptr;
  ASSERT_TRUE(waitFor([&] { return (box = windowOf(L"#32770", {}, asked.pid())); }, 30s));
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, IDYES)));
  HWND done = nullptr;
  ASSERT_TRUE(waitFor(
      [&] {
        done = windowOf(L"#32770", {}, asked.pid());
        return done && messageOf(done) != L"Удалить Рондатику вместе с игрой?";
      },
      30s));
  EXPECT_EQ(messageOf(done), L"Рондатика удалена.");
  PostMessageW(done, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(done, IDOK)));
  EXPECT_EQ(asked.exitWithin(30s), 0);
  EXPECT_TRUE(waitFor([&] { return !childRuns(asked.pid()); }, 60s));
  EXPECT_FALSE(exists(dir));
  EXPECT_FALSE(testing::keyExists(kUninstallKey));
  EXPECT_FALSE(exists(inPrograms));
  EXPECT_TRUE(exists(onDesktop));
}

}  // namespace
}  // namespace net
