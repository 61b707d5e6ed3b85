// The launcher's main window: start-up, window procedure, message loop. Windows only; window
// thread only.
#pragma once

#include <windows.h>

namespace launcher {

// Builds what the window needs once (icon, field brush, fonts, banner rows; kept for the life of
// the process), registers the class "QuarvelLauncher", creates the centred window titled
// "Рондатика" with a 460 by 540 client area and its three controls (nickname field 101,
// password field 102, Play button 1), publishes the handles, puts the focus in the password
// field when a nickname is stored (else in the nickname field) and shows the window. Reads cfg.
// Returns the window, or null when it could not be made.
HWND createMainWindow();

// Runs the message loop (with the dialog keyboard interface of Tab and Enter) until the window
// is destroyed or the loop fails. Returns at once without a window: nothing could ever end it.
void runMessageLoop(HWND main);

// The launcher's font: Segoe UI (or what the system puts in its place) at a character height of
// `size` pixels and `weight`, ClearType quality. The caller owns it.
HFONT makeFont(int size, int weight);

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Draws the client area (WM_PAINT) and the Play button (WM_DRAWITEM); called by wndProc.
void paint(HWND hwnd);
void drawButton(const DRAWITEMSTRUCT* item);

}  // namespace launcher
