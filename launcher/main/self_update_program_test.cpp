// The built QuarvelLauncher.exe installing and updating itself, as a player meets it. An
// outdated launcher started from a Downloads folder copies itself into the install folder, finds
// a newer launcher offered at its first status answer, puts it in place, starts it from the
// install folder and closes; the new one takes over the single-instance guard, removes the ".old"
// file and stays. And the shortcut script runs at each start until it has once succeeded.
// Needs a display; ends every launcher it caused to start.
#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/win/win32.h"
#include "launcher/main/testing/launcher_process.h"
#include "launcher/net/file_version.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/testing/recorded_run.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/test_folder.h"
#include "testing/run_program.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using launcher::testing::imageOf;
using launcher::testing::waitFor;
using testing::exists;
using testing::readBytes;
using testing::ScopedEnv;
using testing::writeBytes;

// The launcher built beside this test.
std::wstring builtLauncher() {
  return quarvel::testing::besideThisProgram("QuarvelLauncher").wstring();
}

bool under(const std::wstring& path, const std::wstring& folder) {
  return path.size() > folder.size() && _wcsnicmp(path.c_str(), folder.c_str(), folder.size()) == 0;
}

// Ends every process running a program from under `folder`: whatever the test leaves behind.
void endProgramsUnder(const std::wstring& folder) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e)) {
    if (!under(imageOf(e.th32ProcessID), folder)) continue;
    if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID)) {
      TerminateProcess(p, 99);
      WaitForSingleObject(p, 10000);
      CloseHandle(p);
    }
  }
  CloseHandle(snap);
}

// The visible launcher window of a process whose program is `image`; its process id in `pid`.
HWND launcherWindowOf(const std::wstring& image, DWORD& pid) {
  struct Find {
    const std::wstring* image;
    HWND hwnd;
    DWORD pid;
  } f{&image, nullptr, 0};
  EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* f = reinterpret_cast<Find*>(p);
        wchar_t cls[64] = {};
        GetClassNameW(h, cls, 64);
        if (std::wstring(cls) != L"QuarvelLauncher" || !IsWindowVisible(h)) return TRUE;
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        if (_wcsicmp(imageOf(pid).c_str(), f->image->c_str()) != 0) return TRUE;
        f->hwnd = h;
        f->pid = pid;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&f));
  pid = f.pid;
  return f.hwnd;
}

TEST(SelfUpdateProgramTest, OutdatedLauncherFromDownloadsReplacesItselfAndRestarts) {
  testing::TestFolder home;
  ScopedEnv local(L"LOCALAPPDATA", home.path().c_str());
  ScopedEnv roaming(L"AppData", home.path().c_str());
  struct Cleanup {
    std::wstring folder;
    ~Cleanup() { endProgramsUnder(folder); }
  } cleanup{home.path()};

  const std::wstring dir = home.path() + L"\\Quarvel";
  const std::wstring installed = dir + L"\\Quarvel Launcher.exe";
  const std::wstring downloads = home.wpath(L"Downloads");
  const std::wstring outdated = downloads + L"\\QuarvelLauncher.exe";
  ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
  const std::string oldBytes = readBytes(builtLauncher());
  ASSERT_GT(oldBytes.size(), 100'000u);
  writeBytes(outdated, oldBytes);
  // The same program with bytes appended: another version, and it still runs.
  const std::string newBytes = oldBytes + std::string("\0newer launcher", 15);
  const std::string offered = bytesVersion(newBytes);

  // The status and file server on a loopback address of this test's own (the HTTP port is fixed).
  const DWORD self = GetCurrentProcessId();
  const std::string ip =
      "127.98." + std::to_string((self >> 8) & 0xFF) + "." + std::to_string(self & 0xFF);
  testing::ScriptedServer server(ip, 25591);
  ASSERT_TRUE(server.ok());
  std::atomic<long long> firstAnswer{0};
  const std::string status =
      R"({"Online":0,"Players":[],"Version":"","Launcher":")" + offered + R"("})";
  server.route("/status", [&](testing::Peer& peer) {
    long long none = 0;
    firstAnswer.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
    testing::ok(status)(peer);
  });
  server.route("/files/QuarvelLauncher.exe", testing::ok(newBytes));
  // Shortcuts already made: this test is about the update, not PowerShell.
  ASSERT_TRUE(writeConfig({"", ip, false, true}).ok());

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = L"\"" + outdated + L"\"";
  ASSERT_TRUE(CreateProcessW(outdated.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             downloads.c_str(), &si, &pi));
  CloseHandle(pi.hThread);

  HWND fresh = nullptr;
  DWORD freshPid = 0;
  Clock::time_point oldEndedAt{};
  const bool shown = waitFor(
      [&] {
        if (oldEndedAt == Clock::time_point{} && WaitForSingleObject(pi.hProcess, 0) == 0) {
          oldEndedAt = Clock::now();
        }
        return (fresh = launcherWindowOf(installed, freshPid)) != nullptr;
      },
      120s);
  const auto shownAt = Clock::now();
  ASSERT_TRUE(shown) << "no window of the installed launcher";
  // Measured, never asserted: how long a player looks at no launcher window.
  if (firstAnswer.load() != 0) {
    const auto answeredAt = Clock::time_point(Clock::duration(firstAnswer.load()));
    const auto ms = [&](Clock::time_point t) {
      return static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(t - answeredAt).count());
    };
    std::printf("first status answer to the new launcher's window: %lld ms", ms(shownAt));
    if (oldEndedAt != Clock::time_point{}) {
      std::printf(" (the outdated launcher ended after %lld ms)", ms(oldEndedAt));
    }
    std::printf("\n");
  }

  // The outdated launcher closed by itself, normally.
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 0u);

  // The new launcher runs from the install folder and removed what the update moved aside.
  EXPECT_EQ(readBytes(installed), newBytes);
  EXPECT_FALSE(exists(installed + L".new"));
  EXPECT_TRUE(waitFor([&] { return !exists(installed + L".old"); }, 10s)) << ".old stays";
  EXPECT_EQ(readBytes(outdated), oldBytes);
  EXPECT_EQ(server.requests().front(), "/status");

  // It is current, so it stays (no second update) until it is closed.
  Sleep(1000);
  EXPECT_TRUE(IsWindow(fresh));
  PostMessageW(fresh, WM_CLOSE, 0, 0);
  HANDLE p = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, freshPid);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(WaitForSingleObject(p, 30000), WAIT_OBJECT_0);
  GetExitCodeProcess(p, &code);
  CloseHandle(p);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(readBytes(installed), newBytes);
}

// The first starts from Downloads run the shortcut script through the system's PowerShell (here
// the recording program in its place) until it succeeds once; the flag is then in launcher.json
// and later starts run no PowerShell at all.
TEST(SelfUpdateProgramTest, ShortcutScriptRunsUntilItSucceedsThenNeverAgain) {
  testing::TestFolder home;
  ScopedEnv local(L"LOCALAPPDATA", home.path().c_str());
  ScopedEnv roaming(L"AppData", home.path().c_str());
  struct Cleanup {
    std::wstring folder;
    ~Cleanup() { endProgramsUnder(folder); }
  } cleanup{home.path()};
  const std::wstring downloads = home.wpath(L"Downloads");
  const std::wstring launcher = downloads + L"\\QuarvelLauncher.exe";
  ASSERT_TRUE(CreateDirectoryW(downloads.c_str(), nullptr));
  writeBytes(launcher, readBytes(builtLauncher()));

  const DWORD self = GetCurrentProcessId();
  const std::string ip =
      "127.97." + std::to_string((self >> 8) & 0xFF) + "." + std::to_string(self & 0xFF);
  testing::ScriptedServer server(ip, 25591);
  ASSERT_TRUE(server.ok());
  server.route("/status", testing::ok(R"({"Online":0,"Players":[],"Version":"","Launcher":""})"));
  ASSERT_TRUE(writeConfig({"", ip, false, false}).ok());

  testing::SystemPowerShellStandIn powerShell;
  const std::wstring record = home.wpath(L"powershell.json");
  ScopedEnv recordTo(L"QUARVEL_RECORD", record.c_str());
  const struct {
    const wchar_t* exit;
    bool runs;
    bool flag;
  } starts[] = {{L"1", true, false}, {L"0", true, true}, {L"0", false, true}};
  for (int i = 0; i < 3; ++i) {
    const auto& start = starts[i];
    SCOPED_TRACE("start " + std::to_string(i + 1));
    DeleteFileW(record.c_str());
    ScopedEnv exit(L"QUARVEL_RECORD_EXIT", start.exit);
    const size_t asked = server.requests().size();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + launcher + L"\"";
    ASSERT_TRUE(CreateProcessW(launcher.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               downloads.c_str(), &si, &pi));
    CloseHandle(pi.hThread);
    // The first status request comes after install has finished and the flag has been stored.
    EXPECT_TRUE(waitFor([&] { return server.requests().size() > asked; }, 60s));
    const auto run = testing::readRecord(record);
    EXPECT_EQ(run.has_value(), start.runs);
    if (run) {
      EXPECT_EQ(_wcsicmp(quarvel::wide(run->exe).c_str(), powerShell.path().c_str()), 0);
      EXPECT_TRUE(run->hidden);
      ASSERT_EQ(run->args.size(), 4u);
      EXPECT_EQ(run->args[2], "-Command");
    }
    EXPECT_EQ(loadConfig().ShortcutRondatika, start.flag);

    HWND hwnd = nullptr;
    DWORD pid = 0;
    EXPECT_TRUE(waitFor([&] { return (hwnd = launcherWindowOf(launcher, pid)) != nullptr; }, 60s));
    if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hProcess);
  }
}

}  // namespace
}  // namespace net
