// Test doubles of the shared state's operations for play_test, which drives the Play workflow
// without the window: the same locking as the real ones, and every repaint request recorded with
// the fields a paint would show, so a test sees each text and bar the player would have seen.
#include "launcher/main/play_test_state.h"

#include "launcher/main/window_handles.h"

namespace launcher {

LauncherState launcherState;
net::config cfg;
std::atomic<HWND> hwndMain{nullptr};
std::atomic<HWND> hwndNick{nullptr};
std::atomic<HWND> hwndPass{nullptr};
std::atomic<HWND> hwndPlay{nullptr};

namespace {
std::mutex recordLock;
std::vector<Shown> shownLog;
int closeRequests = 0;
}  // namespace

void setInfo(const std::string& text, bool err) {
  {
    std::lock_guard lock(launcherState.stateLock);
    launcherState.info = text;
    launcherState.infoErr = err;
  }
  redraw();
}

void clearInfoIf(const std::string& text) {
  {
    std::lock_guard lock(launcherState.stateLock);
    if (launcherState.info == text) launcherState.info.clear();
  }
  redraw();
}

void redraw() {
  Shown s;
  {
    std::lock_guard lock(launcherState.stateLock);
    s = {launcherState.info, launcherState.infoErr, launcherState.progress};
  }
  std::lock_guard lock(recordLock);
  shownLog.push_back(s);
}

void requestClose() {
  std::lock_guard lock(recordLock);
  ++closeRequests;
}

void resetRecorded() {
  {
    std::lock_guard lock(launcherState.stateLock);
    launcherState.info.clear();
    launcherState.infoErr = false;
    launcherState.progress = -1;
    launcherState.busy = false;
  }
  std::lock_guard lock(recordLock);
  shownLog.clear();
  closeRequests = 0;
}

std::vector<Shown> shown() {
  std::lock_guard lock(recordLock);
  return shownLog;
}

int closeRequested() {
  std::lock_guard lock(recordLock);
  return closeRequests;
}

}  // namespace launcher
