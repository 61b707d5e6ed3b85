// Windows' end of a session (log-off, shutdown, restart) while the self-update swaps launcher
// files. The swap leaves the installed launcher's path empty for a moment (up to the replace
// retries while an antivirus holds the new file); a process ended then would leave the shortcuts
// pointing at nothing. So while a swap runs the window blocks session end with a reason the
// player sees, and answers the session-end messages only once the installed path is filled again.
// Windows only.
#pragma once

#include <windows.h>

#include <functional>

namespace launcher {

// The reason Windows shows beside the launcher while a swap blocks the end of the session.
inline constexpr wchar_t kSwapBlockReason[] =
    L"Рондатика обновляет лаунчер, подожди несколько секунд";

// For net::InstallSetup::swapping: tells the main window (from the background worker) that a
// swap begins (true) or has ended (false); the window thread creates or destroys the block reason,
// as only the window's own thread may. Does nothing while there is no main window.
std::function<void(bool)> swapNotifier();

// Part of wndProc, window thread only: the swap notices, WM_QUERYENDSESSION (waits for a running
// swap, then allows the end) and WM_ENDSESSION (waits for a running swap and keeps any new one
// from starting until the process is gone). True when `msg` was one of them; `result` is then
// the answer.
bool handleSessionEnd(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

}  // namespace launcher
