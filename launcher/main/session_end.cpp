#include "launcher/main/session_end.h"

#include "launcher/main/window_handles.h"
#include "launcher/net/self_update.h"

namespace launcher {

namespace {

constexpr UINT kSwapMessage = WM_APP + 1;  // wParam: 1 a swap begins, 0 it has ended

}  // namespace

std::function<void(bool)> swapNotifier() {
  return [](bool swapping) {
    // Sent, not posted: the block is in place before the first file moves.
    if (HWND main = hwndMain.load()) SendMessageW(main, kSwapMessage, swapping ? 1 : 0, 0);
  };
}

bool handleSessionEnd(HWND hwnd, UINT msg, WPARAM wParam, LPARAM, LRESULT& result) {
  switch (msg) {
    case kSwapMessage:
      if (wParam) {
        ShutdownBlockReasonCreate(hwnd, kSwapBlockReason);
      } else {
        ShutdownBlockReasonDestroy(hwnd);
      }
      result = 0;
      return true;
    case WM_QUERYENDSESSION:
      // The session may still go on (another program can veto), so nothing is held here.
      net::waitForLauncherSwap();
      result = TRUE;
      return true;
    case WM_ENDSESSION:
      // The process ends once this returns: no swap may begin in between.
      if (wParam) net::holdLauncherSwaps();
      result = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace launcher
