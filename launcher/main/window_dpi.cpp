#include "launcher/main/window_dpi.h"

namespace launcher {
namespace {

// user32's function `name` as a `Fn`, or null where this Windows has none.
template <class Fn>
Fn user32Function(const char* name) {
  static const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  FARPROC p = user32 ? GetProcAddress(user32, name) : nullptr;
  // Through the generic function pointer type, which converts to any other without a warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
}

using DpiForSystem = UINT(WINAPI*)();
using DpiForWindow = UINT(WINAPI*)(HWND);
using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using MetricsForDpi = int(WINAPI*)(int, UINT);

}  // namespace

int systemDpi() {
  static const auto forSystem = user32Function<DpiForSystem>("GetDpiForSystem");
  if (forSystem) return static_cast<int>(forSystem());
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

int windowDpi(HWND hwnd) {
  static const auto forWindow = user32Function<DpiForWindow>("GetDpiForWindow");
  const int dpi = forWindow ? static_cast<int>(forWindow(hwnd)) : 0;
  return dpi > 0 ? dpi : systemDpi();  // 0: not a window
}

RECT outerRect(int w, int h, DWORD style, int dpi) {
  static const auto adjust = user32Function<AdjustForDpi>("AdjustWindowRectExForDpi");
  RECT r{0, 0, w, h};
  if (!adjust || !adjust(&r, style, FALSE, 0, static_cast<UINT>(dpi))) {
    AdjustWindowRectEx(&r, style, FALSE, 0);
  }
  return r;
}

int systemMetric(int index, int dpi) {
  static const auto metrics = user32Function<MetricsForDpi>("GetSystemMetricsForDpi");
  return metrics ? metrics(index, static_cast<UINT>(dpi)) : GetSystemMetrics(index);
}

}  // namespace launcher
