// Driving and reading the window of a launcher that runs in another process, for the tests of
// the built program under Wine: typing into its fields, and its client area as the screen shows
// it against what painting a Snapshot draws. Windows only; one test thread uses these.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "launcher/main/gdi_paint.h"
#include "launcher/main/window.h"
#include "launcher/main/window_layout.h"
#include "logo/header.h"

namespace launcher::testing {

// Types into the two fields and presses Enter in the password field `enters` times, as a
// player does.
inline void typeAndEnter(HWND window, const wchar_t* nick, const wchar_t* pass, int enters) {
  SetWindowTextW(GetDlgItem(window, 101), nick);
  HWND passField = GetDlgItem(window, 102);
  SetWindowTextW(passField, pass);
  for (int i = 0; i < enters; ++i) {
    PostMessageW(passField, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(passField, WM_KEYUP, VK_RETURN, 0xC0000001);
  }
}

// The 460 by 540 pixels that `draw` leaves in a fresh memory bitmap, 0x00RRGGBB, row by row.
template <class Draw>
std::vector<std::uint32_t> drawnPixels(Draw draw) {
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 460, -540, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC mem = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  draw(mem);
  GdiFlush();
  std::vector<std::uint32_t> px(static_cast<const std::uint32_t*>(bits),
                                static_cast<const std::uint32_t*>(bits) + 460 * 540);
  for (auto& p : px) p &= 0xFFFFFF;
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  return px;
}

// The client area of `hwnd` as the screen shows it.
inline std::vector<std::uint32_t> onScreen(HWND hwnd) {
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  HDC screen = GetDC(nullptr);
  auto px = drawnPixels(
      [&](HDC mem) { BitBlt(mem, 0, 0, 460, 540, screen, origin.x, origin.y, SRCCOPY); });
  ReleaseDC(nullptr, screen);
  return px;
}

// The client area as painting `s` draws it; with `button`, the Play button too (looks as at rest).
inline std::vector<std::uint32_t> painted(const Snapshot& s, bool button = false) {
  return drawnPixels([&](HDC mem) {
    HFONT body = makeFont(19, 400), buttonFont = makeFont(22, 700);
    drawWindow(mem, s, body, bgrBottomUp(logo::Header(460, 190)));
    if (button) drawPlayButton(mem, 0, RECT{40, 340, 420, 392}, buttonFont);
    DeleteObject(body);
    DeleteObject(buttonFont);
  });
}

// Pixels that differ below the fields and the Play button (the system draws those): the info
// line and the progress bar.
inline int infoDifferences(const std::vector<std::uint32_t>& a,
                           const std::vector<std::uint32_t>& b) {
  int n = 0;
  for (int i = 400 * 460; i < 540 * 460; ++i) n += a[i] != b[i];
  return n;
}

}  // namespace launcher::testing
