// The built QuarvelLauncher.exe at 125, 150 and 200 % display scale (120, 144 and 192 DPI) and at
// 100 %, as a player sees it: the window's size, where its controls are, the banner's pixels and
// the hint inside its box. Wine gives a program the DPI of HKCU\Control Panel\Desktop\LogPixels
// as it starts; this test sets that value before each launcher, in a Wine prefix of its own
// (CMake points QUARVEL_WINEPREFIX there), so no other test sees it. Needs a display.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "launcher/main/testing/launcher_process.h"
#include "launcher/main/testing/window_log_pixels.h"
#include "launcher/main/window_layout.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/testing/test_folder.h"
#include "logo/header.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using launcher::testing::Launcher;
using launcher::testing::ScopedLogPixels;
using launcher::testing::waitFor;
using net::testing::ScopedEnv;

Rect placeOf(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right, r.bottom};
}

// The part `region` (client pixels) of the window as the screen shows it, 0x00RRGGBB row by row.
// The screen is 1024 by 768, smaller than the window at 150 % and 200 %: the window is moved
// so that the region's top-left corner is at the screen's.
std::vector<std::uint32_t> shown(HWND hwnd, Rect region) {
  RECT outer;
  GetWindowRect(hwnd, &outer);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  SetWindowPos(hwnd, nullptr, outer.left - origin.x - region.l, outer.top - origin.y - region.t, 0,
               0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Sleep(300);  // the window repaints what was off the screen
  const int w = region.r - region.l, h = region.b - region.t;
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  GdiFlush();
  std::vector<std::uint32_t> px(static_cast<const std::uint32_t*>(bits),
                                static_cast<const std::uint32_t*>(bits) + size_t(w) * h);
  for (auto& p : px) p &= 0xFFFFFF;
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return px;
}

std::uint32_t rgbOf(logo::Pixel p) { return (p.r << 16) | (p.g << 8) | p.b; }

TEST(LauncherDpiProgramTest, WindowScalesWithTheDisplay) {
  net::testing::TestFolder home;
  ScopedEnv local(L"LOCALAPPDATA", home.path().c_str());
  ScopedEnv roaming(L"AppData", home.path().c_str());
  // Nothing answers there: the status line shows the server offline at once.
  ASSERT_TRUE(net::writeConfig({"Жора", "127.98.0.1", true, true}).ok());

  const logo::Image banner = logo::Header(460, 190);
  std::set<std::uint32_t> bannerColours;
  for (int y = 0; y < 190; ++y) {
    for (int x = 0; x < 460; ++x) bannerColours.insert(rgbOf(banner.get(x, y)));
  }

  for (const int dpi : {120, 144, 192, 96}) {
    SCOPED_TRACE(dpi);
    ScopedLogPixels logPixels(static_cast<DWORD>(dpi));
    ASSERT_TRUE(logPixels.ok());
    Launcher launcher;
    ASSERT_TRUE(launcher.started());
    HWND hwnd = nullptr;
    ASSERT_TRUE(waitFor([&] { return (hwnd = launcher.window()) != nullptr; }, 60s));

    // The launcher took the DPI: its client area is 460 by 540 scaled.
    RECT client;
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, scaled(460, dpi));
    EXPECT_EQ(client.bottom, scaled(540, dpi));

    // Every control where the 96-DPI layout scaled puts it: the fields, Play, and the statics
    // that carry the status line, the captions and the info line.
    const struct {
      int id;
      Rect at;
    } controls[] = {
        {110, {58, 194, 440, 220}}, {111, {40, 227, 140, 263}},  {101, {150, 232, 420, 258}},
        {112, {40, 279, 140, 315}}, {102, {150, 284, 420, 310}}, {1, {40, 340, 420, 392}},
        {113, {40, 428, 420, 480}},
    };
    for (const auto& c : controls) {
      HWND h = GetDlgItem(hwnd, c.id);
      ASSERT_TRUE(h) << "control " << c.id;
      EXPECT_EQ(placeOf(h), scaled(c.at, dpi)) << "control " << c.id;
    }

    // The banner: only colours of the 96-DPI banner, each pixel the one nearest neighbour
    // scaling puts there.
    const logo::Image want = scaledBanner(banner, dpi);
    const Rect bannerRect{0, 0, want.width(), want.height()};
    int foreign = 0, misplaced = 0;
    waitFor(
        [&] {
          const auto px = shown(hwnd, bannerRect);
          foreign = misplaced = 0;
          for (int y = 0; y < want.height(); ++y) {
            for (int x = 0; x < want.width(); ++x) {
              const std::uint32_t p = px[size_t(y) * want.width() + x];
              foreign += !bannerColours.count(p);
              misplaced += p != rgbOf(want.get(x, y));
            }
          }
          return misplaced == 0;
        },
        10s);
    EXPECT_EQ(foreign, 0) << "banner pixels of a colour the banner does not have";
    EXPECT_EQ(misplaced, 0);

    // The hint, in whatever font stands in for Segoe UI: drawn, and clear of its box's left and
    // right edges (a text too wide for the box would be clipped on both).
    const Rect hint = scaled(Rect{20, 500, 440, 530}, dpi);
    const int w = hint.r - hint.l, h = hint.b - hint.t;
    int ink = 0, onEdge = 0;
    waitFor(
        [&] {
          const auto px = shown(hwnd, hint);
          ink = onEdge = 0;
          for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
              if (px[size_t(y) * w + x] == 0x1B1D24) continue;  // the background
              ++ink;
              onEdge += x == 0 || x == w - 1;
            }
          }
          return ink > 100;
        },
        10s);
    EXPECT_GT(ink, 100) << "no hint on the screen";
    EXPECT_EQ(onEdge, 0) << "the hint touches an edge of its box";

    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(launcher.waitExit(20s), 0);
  }
}

}  // namespace
}  // namespace launcher
