#include "launcher/main/startup.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "base/win/win32.h"
#include "launcher/main/poll.h"
#include "launcher/main/state.h"
#include "launcher/main/update_info.h"
#include "launcher/net/install.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/self_update.h"

namespace launcher {

bool takeSingleInstanceGuard(const wchar_t* name, const std::function<void()>& wait, int attempts,
                             UnsureGuard unsure) {
  for (int attempt = 1;; ++attempt) {
    SetLastError(0);  // only a fresh "already exists" may count
    HANDLE h = CreateMutexW(nullptr, FALSE, name);
    if (!h) return unsure == UnsureGuard::GoOn;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;  // kept open until the process ends
    CloseHandle(h);
    if (attempt >= attempts) return false;
    wait();
  }
}

bool startedBySelfUpdate() {
  const bool marked = GetEnvironmentVariableW(net::kSelfUpdateVariable, nullptr, 0) > 0;
  SetEnvironmentVariableW(net::kSelfUpdateVariable, nullptr);
  return marked;
}

bool showRunningLauncher() {
  HWND other = FindWindowW(kLauncherName, nullptr);
  if (!other) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(other, &pid);
  // This copy was just started by the player, so it may hand the foreground on.
  AllowSetForegroundWindow(pid);
  if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
  SetForegroundWindow(other);
  return true;
}

namespace {

// Manual-reset, so every later wait passes at once. Without the event (it could not be made),
// the wait fails at once and the worker simply does not wait.
HANDLE firstPaintEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

}  // namespace

void firstPaintDone() { SetEvent(firstPaintEvent()); }

void loadDelayLoadedDlls() {
  static std::once_flag once;
  std::call_once(once, [] { quarvel::restrictDllSearch({L"bcrypt.dll", L"winhttp.dll"}); });
}

namespace {
std::mutex startupLock;
std::condition_variable startupDone;
bool startupFinished = true;  // until a start-up begins, nothing is pending
}  // namespace

void beginStartupWork() {
  std::lock_guard<std::mutex> lock(startupLock);
  startupFinished = false;
}

void startupWorkDone() {
  {
    std::lock_guard<std::mutex> lock(startupLock);
    startupFinished = true;
  }
  startupDone.notify_all();
}

void waitForStartupWork() {
  std::unique_lock<std::mutex> lock(startupLock);
  startupDone.wait(lock, [] { return startupFinished; });
}

void restoreAndClean() {
  const net::InstallSetup setup = launcherSetup();
  // This launcher's own release is the floor for any launcher it will take, from the first start
  // of an install on (before any update is considered).
  net::raiseLauncherFloor(setup);
  // A swap cut by a crash or a power cut left no installed launcher: put one back before the
  // ".old" cleanup could remove the only copy. That may ask the server for the statement of
  // ".new", so then the delay-loaded DLLs are loaded now, in their order.
  if (GetFileAttributesW(net::installedPath(setup.dir).c_str()) == INVALID_FILE_ATTRIBUTES) {
    loadDelayLoadedDlls();
  }
  net::restoreInstalled(cfg.Addr, setup);
  net::cleanOld();
}

void backgroundWorker() {
  try {
    WaitForSingleObject(firstPaintEvent(), 3000);
    try {
      restoreAndClean();
    } catch (...) {
      // Play must not wait for ever: the worker carries on as it can.
    }
    startupWorkDone();
    loadDelayLoadedDlls();
    // Only this worker writes the flag after start-up, so reading it unlocked is safe.
    if (net::install(cfg.ShortcutRondatika)) {
      std::lock_guard<std::mutex> lock(launcherState.stateLock);
      cfg.ShortcutRondatika = true;
      net::saveConfig(cfg.Nick, cfg.Addr, cfg.Shortcut, true);
    }
    pollStatus();
  } catch (...) {
    // Out of memory or a thread that could not start inside: the window stays usable.
  }
}

}  // namespace launcher
