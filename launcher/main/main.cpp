// The launcher's entry point. The command line is read for the uninstall switch only.
#include <windows.h>

#include <thread>

#include "base/win/win32.h"
#include "launcher/main/startup.h"
#include "launcher/main/state.h"
#include "launcher/main/uninstall_command.h"
#include "launcher/main/update_key.h"
#include "launcher/main/window.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/self_update.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // First of all: DLLs come from the system folder only. WinHTTP and BCrypt, delay-loaded, are
  // loaded by the background worker once the window has been painted (loadDelayLoadedDlls); the
  // socket, COM and shell DLLs, delay-loaded too, on their first use: the workers', or the
  // uninstall's.
  quarvel::restrictDllSearch({});
  using namespace launcher;
  // The Apps list's uninstall: nothing of the launcher below runs.
  if (const auto request = uninstallRequest(commandArguments())) {
    ExitProcess(runUninstall(*request));
  }
  // This thread is the window thread for the whole process: the window, wndProc, painting and
  // play all run on it.
  // The new launcher of a self-update waits for the old one to let the guard go (3 s at most);
  // a copy the player starts while the launcher runs shows the open window and ends at once.
  if (startedBySelfUpdate()) {
    if (!takeSingleInstanceGuard(kLauncherName, [] { Sleep(100); })) return 0;  // no worker yet
  } else if (!takeSingleInstanceGuard(
                 kLauncherName, [] {}, 1)) {
    showRunningLauncher();
    return 0;
  }

  cfg = net::loadConfig();
  launcherUpdateKey = programUpdateKey();
  resetState();
  // Play waits for the cleanup after an earlier update, which the worker does after the first
  // paint; the window needs neither, and under Wine a second thread at work beside the window's
  // making slows it down more than the work it takes over.
  beginStartupWork();
  HWND main = createMainWindow();
  try {
    std::thread(backgroundWorker).detach();
  } catch (...) {
    // No worker thread: the cleanup still runs; the window shows the initial status.
    restoreAndClean();
    startupWorkDone();
  }
  runMessageLoop(main);
  // A close that comes while the self-update swaps files (the player's, or a finished Play's)
  // is held until the installed launcher is back in place.
  net::holdLauncherSwaps();
  // Workers may still run (a poll, a download): end here rather than return, so no static
  // destructor runs under them. The system releases the guard with the process.
  ExitProcess(0);
}
