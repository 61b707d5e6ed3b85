// Handles of the main window and its controls. Written once by the window thread during start-up
// (null before that), read by any thread afterwards; atomic so a worker never reads a torn or
// stale value.
#pragma once

#include <windows.h>

#include <atomic>

namespace launcher {

extern std::atomic<HWND> hwndMain;
extern std::atomic<HWND> hwndNick;  // nickname field, id 101
extern std::atomic<HWND> hwndPass;  // password field, id 102
extern std::atomic<HWND> hwndPlay;  // Play button, id 1

// Stores the main window's handle, then posts a close request that was made before it existed
// (requestClose, state.h). Window thread, once, right after creating the window; null clears
// the handle again (tests).
void publishMainWindow(HWND hwnd);

}  // namespace launcher
