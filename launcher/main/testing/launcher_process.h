// The built launcher started by a test, for the tests that drive the real program under Wine.
// Windows only; one test thread uses an instance.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <tlhelp32.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace launcher::testing {

using namespace std::chrono_literals;

// A started launcher; killed if the test leaves it running.
class Launcher {
 public:
  // The program at `exe`; by default QuarvelLauncher.exe beside the running test.
  explicit Launcher(
      const std::wstring& exe = quarvel::testing::besideThisProgram("QuarvelLauncher").wstring()) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::wstring cmd = L"\"" + exe + L"\"";
    if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                       &pi_)) {
      CloseHandle(pi_.hThread);
    }
  }
  ~Launcher() {
    if (!pi_.hProcess) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, 10000);
    CloseHandle(pi_.hProcess);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  bool started() const { return pi_.hProcess != nullptr; }
  // Its visible main window, or null.
  HWND window() const {
    struct Find {
      DWORD pid;
      HWND found;
    } f{pi_.dwProcessId, nullptr};
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
          auto* f = reinterpret_cast<Find*>(p);
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          wchar_t cls[64] = {};
          GetClassNameW(h, cls, 64);
          if (pid == f->pid && std::wstring(cls) == L"QuarvelLauncher" && IsWindowVisible(h)) {
            f->found = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.found;
  }
  // Waits up to `limit` for the process to end; its exit code, or -1 if it still runs.
  long waitExit(std::chrono::milliseconds limit) const {
    if (WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  PROCESS_INFORMATION pi_{};
};

// Polls `ready` every 50 ms for at most `limit`.
template <class F>
bool waitFor(F ready, std::chrono::milliseconds limit) {
  for (auto waited = 0ms; waited < limit; waited += 50ms) {
    if (ready()) return true;
    Sleep(50);
  }
  return ready();
}

// The full path of the program process `pid` runs; empty when it cannot be read.
inline std::wstring imageOf(DWORD pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return {};
  std::wstring buf(32768, L'\0');
  DWORD n = static_cast<DWORD>(buf.size());
  const bool ok = QueryFullProcessImageNameW(p, 0, buf.data(), &n);
  CloseHandle(p);
  buf.resize(ok ? n : 0);
  return buf;
}

// The full paths of the modules process `pid` has loaded; empty when they cannot be read.
inline std::vector<std::wstring> modulesOf(DWORD pid) {
  std::vector<std::wstring> paths;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  if (snap == INVALID_HANDLE_VALUE) return paths;
  MODULEENTRY32W m{};
  m.dwSize = sizeof m;
  for (BOOL more = Module32FirstW(snap, &m); more; more = Module32NextW(snap, &m)) {
    paths.emplace_back(m.szExePath);
  }
  CloseHandle(snap);
  return paths;
}

// Whether process `pid` has loaded the common controls 6 (from the side-by-side store, where
// version 5 is the system folder's comctl32.dll).
inline bool loadsCommonControls6(DWORD pid) {
  for (std::wstring path : modulesOf(pid)) {
    for (wchar_t& c : path) c = towlower(c);
    if (path.find(L"common-controls") != std::wstring::npos) return true;
  }
  return false;
}

}  // namespace launcher::testing
