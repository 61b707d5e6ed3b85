// The launcher's main window: start-up, window procedure, message loop. Windows only; window
// thread only.
#pragma once

#include <windows.h>

namespace launcher {

// Builds what the window needs (icons, field brush, fonts, banner rows) at the display scale,
// registers the class "QuarvelLauncher", creates the centred window titled "Рондатика" with a
// client area of 460 by 540 at 96 DPI (scaled at any other) and its controls (nickname field
// 101, password field 102, Play button 1, and the statics of window_controls.h), publishes the
// handles, puts the focus in the password field when a nickname is stored (else in the nickname
// field) and shows the window. Reads cfg. Returns the window, or null when it could not be made.
HWND createMainWindow();

// The window at a new `dpi` (WM_DPICHANGED): fonts, banner and icons made anew at that scale,
// the window moved to `suggested` (centred on the primary screen without one), every control
// moved and repainted, the old fonts and icons released.
void applyDpi(HWND hwnd, int dpi, const RECT* suggested);
// Lets the window keep its whole size on a screen smaller than it (WM_GETMINMAXINFO), as at 96
// DPI, where it then starts above or left of the screen's edge.
void keepWholeSize(MINMAXINFO* limits);
// The outer size of the window at `dpi` (WM_GETDPISCALEDSIZE); false for no DPI or no `size`.
bool scaledWindowSize(int dpi, SIZE* size);

// Runs the message loop (with the dialog keyboard interface of Tab and Enter) until the window
// is destroyed or the loop fails. Returns at once without a window: nothing could ever end it.
void runMessageLoop(HWND main);

// The launcher's font: Segoe UI (or what the system puts in its place) at a character height of
// `size` pixels and `weight`, ClearType quality. The caller owns it.
HFONT makeFont(int size, int weight);

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Draws the client area (WM_PAINT), the Play button and the face statics (WM_DRAWITEM); called
// by wndProc.
void paint(HWND hwnd);
void drawButton(const DRAWITEMSTRUCT* item);
void drawFacePiece(const DRAWITEMSTRUCT* item);

}  // namespace launcher
