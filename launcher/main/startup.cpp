#include "launcher/main/startup.h"

#include <windows.h>

#include "launcher/main/poll.h"
#include "launcher/main/state.h"
#include "launcher/net/install.h"
#include "launcher/net/install_paths.h"

namespace launcher {

bool takeSingleInstanceGuard(const wchar_t* name, const std::function<void()>& wait) {
  for (int attempt = 0;; ++attempt) {
    SetLastError(0);  // only a fresh "already exists" may count
    HANDLE h = CreateMutexW(nullptr, FALSE, name);
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;  // kept open until the process ends
    CloseHandle(h);
    if (attempt == 30) return false;
    wait();
  }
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

void backgroundWorker() {
  try {
    WaitForSingleObject(firstPaintEvent(), 3000);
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
