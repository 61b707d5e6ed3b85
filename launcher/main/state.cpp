#include "launcher/main/state.h"

#include <windows.h>

#include <atomic>

#include "launcher/main/window_handles.h"
#include "launcher/net/play_text.h"
#include "launcher/net/signature.h"

namespace launcher {

LauncherState launcherState;
net::config cfg;
std::string launcherUpdateKey = net::pinnedUpdateKey();

std::atomic<HWND> hwndMain{nullptr};
std::atomic<HWND> hwndNick{nullptr};
std::atomic<HWND> hwndPass{nullptr};
std::atomic<HWND> hwndPlay{nullptr};

namespace {

// Set by a close request. Whoever sees both the flag and the window posts: the requester when
// the window already exists, publishMainWindow when it comes later. Both orders are covered
// because each side writes its own variable before reading the other's (sequentially
// consistent); at worst both post, and the second WM_CLOSE finds the window gone.
std::atomic<bool> closeRequested{false};

void postClose(HWND h) { PostMessageW(h, WM_CLOSE, 0, 0); }

class LauncherPlayWindow final : public PlayWindow {
 public:
  void setInfo(const std::string& text, bool err) override { launcher::setInfo(text, err); }

  void showProgress(double fraction) override {
    {
      std::lock_guard<std::mutex> lock(launcherState.stateLock);
      launcherState.progress = fraction;
      launcherState.info = net::progressText(fraction);
    }
    redraw();
  }

  void enablePlay(bool enabled) override { EnableWindow(hwndPlay.load(), enabled ? TRUE : FALSE); }

  void requestClose() override { launcher::requestClose(); }
};

LauncherPlayWindow launcherPlayWindow;

}  // namespace

void setInfo(const std::string& text, bool err) {
  {
    std::lock_guard<std::mutex> lock(launcherState.stateLock);
    launcherState.info = text;
    launcherState.infoErr = err;
  }
  redraw();
}

void clearInfoIf(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(launcherState.stateLock);
    if (launcherState.info != text) return;
    launcherState.info.clear();
    launcherState.infoErr = false;
  }
  redraw();
}

void redraw() {
  // A null window would make InvalidateRect repaint every window on the desktop.
  if (HWND h = hwndMain.load()) InvalidateRect(h, nullptr, FALSE);
}

void requestClose() {
  closeRequested.store(true);
  // A null window would post to this thread's own queue, where nobody reads it.
  if (HWND h = hwndMain.load()) postClose(h);
}

void publishMainWindow(HWND hwnd) {
  hwndMain.store(hwnd);
  if (hwnd && closeRequested.load()) postClose(hwnd);
}

PlayWindow& playWindow() { return launcherPlayWindow; }

Snapshot takeSnapshot() {
  std::lock_guard<std::mutex> lock(launcherState.stateLock);
  return Snapshot{launcherState.status, launcherState.info, launcherState.progress,
                  launcherState.online, launcherState.infoErr};
}

void resetState() {
  closeRequested.store(false);
  std::lock_guard<std::mutex> lock(launcherState.stateLock);
  launcherState.status = kStatusChecking;
  launcherState.online = false;
  launcherState.info.clear();
  launcherState.infoErr = false;
  launcherState.progress = -1;
  launcherState.busy = false;
  launcherState.updating = false;
}

}  // namespace launcher
