// The display scale as the window system reports it. The per-monitor answers come from functions
// that Windows 10 (1607) added; they are looked up at run time, so the launcher still starts on
// older systems, which get the system-wide answers in their place. Windows only; any thread.
#pragma once

#include <windows.h>

namespace launcher {

// The system's DPI: what a window is created at before its monitor is known.
int systemDpi();
// The DPI of the monitor `hwnd` is on (of the system without per-monitor support).
int windowDpi(HWND hwnd);
// The outer rectangle (origin 0, 0 for the client's top-left) of a window of `style` without a
// menu whose client area is w by h, with the frame the system draws at `dpi`.
RECT outerRect(int w, int h, DWORD style, int dpi);
// GetSystemMetrics' `index` (SM_CXICON, ...) at `dpi`.
int systemMetric(int index, int dpi);

}  // namespace launcher
