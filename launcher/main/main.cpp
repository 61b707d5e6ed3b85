// The launcher's entry point. The command line is not read.
#include <windows.h>

#include <thread>

#include "base/win/win32.h"
#include "launcher/main/startup.h"
#include "launcher/main/state.h"
#include "launcher/main/window.h"
#include "launcher/net/install.h"
#include "launcher/net/install_paths.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // First of all: WinHTTP and BCrypt are delay-loaded, and must come from the system folder only.
  quarvel::restrictDllSearch();
  using namespace launcher;
  // This thread is the window thread for the whole process: the window, wndProc, painting and
  // play all run on it.
  if (!takeSingleInstanceGuard(kLauncherName, [] { Sleep(100); })) return 0;  // no worker yet

  cfg = net::loadConfig();
  net::cleanOld();
  resetState();
  try {
    std::thread(backgroundWorker).detach();
  } catch (...) {
    // No worker thread: the window still opens, showing the initial status.
  }

  runMessageLoop(createMainWindow());
  // Workers may still run (a poll, a download): end here rather than return, so no static
  // destructor runs under them. The system releases the guard with the process.
  ExitProcess(0);
}
