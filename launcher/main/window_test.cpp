// The main window made in the test process: class, title, size, controls, focus, and that its
// paint draws what drawWindow draws. Needs a display (Wine with X).
#include "launcher/main/window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/win/win32.h"
#include "launcher/main/state.h"
#include "launcher/main/testing/launcher_window.h"
#include "launcher/main/window_controls.h"
#include "launcher/main/window_dpi.h"
#include "launcher/main/window_handles.h"
#include "launcher/main/window_layout.h"
#include "logo/rondatika.h"

namespace launcher {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { resetState(); }
  void TearDown() override {
    if (HWND h = hwndMain.load()) DestroyWindow(h);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    publishMainWindow(nullptr);
  }
  HWND open(const std::string& nick) {
    cfg = net::config{};
    cfg.Nick = nick;
    HWND h = createMainWindow();
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    return h;
  }
};

std::wstring text(HWND h) {
  wchar_t buf[128] = {};
  GetWindowTextW(h, buf, 128);
  return buf;
}

std::wstring className(HWND h) {
  wchar_t buf[64] = {};
  GetClassNameW(h, buf, 64);
  return buf;
}

TEST_F(WindowTest, WindowAndControls) {
  HWND main = open("Жора");
  ASSERT_TRUE(main);
  EXPECT_EQ(hwndMain.load(), main);
  EXPECT_EQ(className(main), L"QuarvelLauncher");
  EXPECT_EQ(text(main), quarvel::wide("Рондатика"));
  EXPECT_TRUE(IsWindowVisible(main));
  RECT rc;
  GetClientRect(main, &rc);
  EXPECT_EQ(rc.right - rc.left, 460);
  EXPECT_EQ(rc.bottom - rc.top, 540);
  const LONG_PTR style = GetWindowLongPtrW(main, GWL_STYLE);
  EXPECT_EQ(style & 0x00CF0000, 0x00CA0000)
      << "caption, system menu, minimise; no sizing, no maximise";
  const LRESULT icon = SendMessageW(main, WM_GETICON, ICON_BIG, 0);
  EXPECT_TRUE(icon);
  EXPECT_EQ(SendMessageW(main, WM_GETICON, ICON_SMALL, 0), icon);
  EXPECT_EQ(GetClassLongPtrW(main, GCLP_HICON), icon);
  EXPECT_EQ(GetClassLongPtrW(main, GCLP_HICONSM), icon);
  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(reinterpret_cast<HICON>(icon), &ii));
  BITMAP bm{};
  GetObjectW(ii.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 64);
  EXPECT_EQ(bm.bmHeight, 64);
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);

  struct Control {
    HWND h;
    const wchar_t* cls;
    int id;
    LONG_PTR style;  // besides WS_CHILD | WS_VISIBLE
    RECT at;         // in client pixels
    std::wstring text;
  } controls[] = {
      {hwndNick.load(), L"Edit", 101, 0x00010080, {150, 232, 420, 258}, quarvel::wide("Жора")},
      {hwndPass.load(), L"Edit", 102, 0x000100A0, {150, 284, 420, 310}, L""},
      {hwndPlay.load(), L"Button", 1, 0x0001000B, {40, 340, 420, 392}, quarvel::wide("Играть")},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(c.h);
    EXPECT_EQ(GetParent(c.h), main);
    EXPECT_EQ(_wcsicmp(className(c.h).c_str(), c.cls), 0);
    EXPECT_EQ(GetDlgCtrlID(c.h), c.id);
    const LONG_PTR s = GetWindowLongPtrW(c.h, GWL_STYLE);
    EXPECT_EQ(s & 0xFFFF00FF, c.style | 0x50000000) << std::hex << s;
    EXPECT_EQ(s & WS_BORDER, 0) << "the frame is painted, not the control's";
    EXPECT_EQ(GetWindowLongPtrW(c.h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
    RECT r;
    GetWindowRect(c.h, &r);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.left, c.at.left);
    EXPECT_EQ(r.top, c.at.top);
    EXPECT_EQ(r.right, c.at.right);
    EXPECT_EQ(r.bottom, c.at.bottom);
    EXPECT_EQ(text(c.h), c.text);
  }
  EXPECT_EQ(SendMessageW(hwndNick.load(), EM_GETLIMITTEXT, 0, 0), 16);
  EXPECT_EQ(SendMessageW(hwndPass.load(), EM_GETLIMITTEXT, 0, 0), 40);
  EXPECT_EQ(SendMessageW(hwndPass.load(), EM_GETPASSWORDCHAR, 0, 0), kPasswordMask);
  const LRESULT bodyFont = SendMessageW(hwndNick.load(), WM_GETFONT, 0, 0);
  EXPECT_TRUE(bodyFont);
  EXPECT_EQ(SendMessageW(hwndPass.load(), WM_GETFONT, 0, 0), bodyFont);
  const LRESULT buttonFont = SendMessageW(hwndPlay.load(), WM_GETFONT, 0, 0);
  EXPECT_TRUE(buttonFont);
  EXPECT_NE(buttonFont, bodyFont);
  EXPECT_EQ(GetFocus(), hwndPass.load()) << "a stored nickname: focus in the password field";
}

TEST_F(WindowTest, FocusInNicknameWithoutStoredNickname) {
  ASSERT_TRUE(open(""));
  EXPECT_EQ(text(hwndNick.load()), L"");
  EXPECT_EQ(GetFocus(), hwndNick.load());
}

TEST_F(WindowTest, StoredNicknameWithNulStartsEmpty) {
  ASSERT_TRUE(open(std::string("ab\0c", 4)));
  EXPECT_EQ(text(hwndNick.load()), L"");
}

TEST_F(WindowTest, FieldColours) {
  HWND main = open("");
  ASSERT_TRUE(main);
  HDC dc = CreateCompatibleDC(nullptr);
  const LRESULT brush = SendMessageW(main, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(hwndNick.load()));
  EXPECT_EQ(GetTextColor(dc), 0xF0F0F0u);
  EXPECT_EQ(GetBkColor(dc), 0x362B28u);
  LOGBRUSH lb{};
  ASSERT_TRUE(GetObjectW(reinterpret_cast<HBRUSH>(brush), sizeof lb, &lb));
  EXPECT_EQ(lb.lbColor, 0x362B28u);
  DeleteDC(dc);
  EXPECT_EQ(SendMessageW(main, WM_ERASEBKGND, 0, 0), 1);
}

// A download's progress reports repaint the whole main window many times; the fields and the
// button must still show afterwards, not the background painted over them.
TEST_F(WindowTest, RepaintLeavesTheControlsShowing) {
  HWND main = open("Жора");
  ASSERT_TRUE(main);
  UpdateWindow(main);
  {
    std::lock_guard<std::mutex> lock(launcherState.stateLock);
    launcherState.progress = 0.5;
    launcherState.info = "Скачиваю игру: 50%";
  }
  redraw();
  UpdateWindow(main);  // the repaint, now
  GdiFlush();
  POINT face{60, 360};  // inside the Play button's face, left of its caption
  ClientToScreen(main, &face);
  HDC screen = GetDC(nullptr);
  const COLORREF seen = GetPixel(screen, face.x, face.y);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(seen, 0x328C46u) << std::hex << seen;
}

// The hint as the screen shows it, under whatever font stands in for Segoe UI: drawn, and no
// glyph pixel on the left or right edge column of its box (a text too wide for it was clipped
// on both sides).
TEST_F(WindowTest, HintStaysInsideItsBoxOnTheScreen) {
  HWND main = open("Жора");
  ASSERT_TRUE(main);
  UpdateWindow(main);
  GdiFlush();
  constexpr int kL = 20, kT = 500, kR = 440, kB = 530, kW = kR - kL, kH = kB - kT;
  POINT at{kL, kT};
  ClientToScreen(main, &at);

  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = kW;
  bi.bmiHeader.biHeight = -kH;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  std::uint32_t* px = nullptr;
  HBITMAP bmp =
      CreateDIBSection(mem, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&px), nullptr, 0);
  ASSERT_TRUE(bmp && px);
  HGDIOBJ old = SelectObject(mem, bmp);
  ASSERT_TRUE(BitBlt(mem, 0, 0, kW, kH, screen, at.x, at.y, SRCCOPY));
  GdiFlush();

  const std::uint32_t background = 0x1B1D24;  // 27, 29, 36 as the DIB holds it
  int ink = 0, onEdge = 0;
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < kW; x++) {
      if ((px[y * kW + x] & 0xFFFFFF) == background) continue;
      ++ink;
      onEdge += x == 0 || x == kW - 1;
    }
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  EXPECT_GT(ink, 100) << "no hint on the screen";
  EXPECT_EQ(onEdge, 0) << "the hint touches an edge of its box";
}

TEST_F(WindowTest, CloseEndsTheLoop) {
  HWND main = open("");
  ASSERT_TRUE(main);
  requestClose();        // as a worker does after the game started
  runMessageLoop(main);  // returns once WM_CLOSE destroyed the window and the quit arrived
  EXPECT_FALSE(IsWindow(main));
}

TEST(MessageLoopTest, NoWindowNoLoop) {
  runMessageLoop(nullptr);  // returns at once instead of waiting forever
  SUCCEED();
}

Rect placeOf(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right, r.bottom};
}

int fontHeight(HWND control) {
  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  return lf.lfHeight;
}

// The icon's pixels as B, G, R, A against the mascot at its size: equal, so every alpha is 0 or
// 255 and no colour was smoothed. Its size through `size`.
bool iconIsTheMascot(HICON icon, int* size) {
  ICONINFO ii{};
  if (!GetIconInfo(icon, &ii)) return false;
  BITMAP bm{};
  GetObjectW(ii.hbmColor, sizeof bm, &bm);
  *size = bm.bmWidth;
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), bm.bmWidth, -bm.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> px(static_cast<size_t>(bm.bmWidth) * bm.bmHeight * 4);
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, ii.hbmColor, 0, bm.bmHeight, px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);
  if (rows != bm.bmHeight || bm.bmWidth != bm.bmHeight) return false;
  const logo::Image want = logo::Icon(bm.bmWidth);
  for (int y = 0; y < bm.bmHeight; ++y) {
    for (int x = 0; x < bm.bmWidth; ++x) {
      const std::uint8_t* p = &px[(static_cast<size_t>(y) * bm.bmWidth + x) * 4];
      const logo::Pixel w = want.get(x, y);
      if (p[0] != w.b || p[1] != w.g || p[2] != w.r || p[3] != w.a) return false;
    }
  }
  return true;
}

// Moving to a monitor of another DPI, as Windows reports it (Wine never does): the window takes
// the suggested rectangle, its controls, fonts and icons follow the new scale, and the screen
// shows the banner scaled from the 96-DPI one. Back at 96 it is pixel for pixel what it was.
TEST_F(WindowTest, DpiChangeRescalesAndRepaints) {
  HWND main = open("Жора");
  ASSERT_TRUE(main);
  ASSERT_EQ(windowDpi(main), 96) << "this test runs at 96 DPI";
  UpdateWindow(main);
  const logo::Image banner = logo::Header(460, 190);
  RECT outer, client;
  GetWindowRect(main, &outer);
  GetClientRect(main, &client);
  const int frameW = (outer.right - outer.left) - client.right;
  const int frameH = (outer.bottom - outer.top) - client.bottom;

  for (const int dpi : {144, 120, 192, 96}) {
    SCOPED_TRACE(dpi);
    // Windows suggests the window's frame around the client area at the new scale; at the top
    // left, so that the banner is on the screen even at 200 %.
    RECT suggested{0, 0, scaled(460, dpi) + frameW, scaled(540, dpi) + frameH};
    SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    UpdateWindow(main);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    GdiFlush();

    RECT now;
    GetWindowRect(main, &now);
    EXPECT_EQ(now.left, suggested.left);
    EXPECT_EQ(now.top, suggested.top);
    EXPECT_EQ(now.right, suggested.right);
    EXPECT_EQ(now.bottom, suggested.bottom);
    GetClientRect(main, &client);
    EXPECT_EQ(client.right, scaled(460, dpi));
    EXPECT_EQ(client.bottom, scaled(540, dpi));
    EXPECT_EQ(placeOf(hwndNick.load()), scaled(Rect{150, 232, 420, 258}, dpi));
    EXPECT_EQ(placeOf(hwndPass.load()), scaled(Rect{150, 284, 420, 310}, dpi));
    EXPECT_EQ(placeOf(hwndPlay.load()), scaled(Rect{40, 340, 420, 392}, dpi));
    EXPECT_EQ(fontHeight(hwndNick.load()), -scaled(19, dpi));
    EXPECT_EQ(fontHeight(hwndPlay.load()), -scaled(22, dpi));

    const IconSizes want =
        iconSizes(dpi, systemMetric(SM_CXICON, dpi), systemMetric(SM_CXSMICON, dpi));
    int big = 0, small = 0;
    EXPECT_TRUE(iconIsTheMascot(
        reinterpret_cast<HICON>(SendMessageW(main, WM_GETICON, ICON_BIG, 0)), &big));
    EXPECT_TRUE(iconIsTheMascot(
        reinterpret_cast<HICON>(SendMessageW(main, WM_GETICON, ICON_SMALL, 0)), &small));
    EXPECT_EQ(big, want.big);
    EXPECT_EQ(small, want.small);

    // The banner on the screen: the 96-DPI banner scaled by nearest neighbour.
    const logo::Image shown = scaledBanner(banner, dpi);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    HDC screen = GetDC(nullptr);
    int wrong = 0;
    for (int y = 0; y < shown.height(); y += 3) {
      for (int x = 0; x < shown.width(); x += 3) {
        const logo::Pixel p = shown.get(x, y);
        wrong += GetPixel(screen, origin.x + x, origin.y + y) != RGB(p.r, p.g, p.b);
      }
    }
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(wrong, 0) << "banner pixels differ on the screen";
  }

  // Back at 96: what painting draws there, the Play button included, outside the two fields.
  const auto seen = testing::onScreen(main);
  const auto want = testing::painted(takeSnapshot(), true);
  int differ = 0;
  for (int y = 0; y < 540; y++) {
    for (int x = 0; x < 460; x++) {
      const bool field = x >= 150 && x < 420 && ((y >= 232 && y < 258) || (y >= 284 && y < 310));
      if (!field && seen[y * 460 + x] != want[y * 460 + x]) differ++;
    }
  }
  EXPECT_EQ(differ, 0);
}

// The statics that name the fields and carry the status and info lines take no tab stop: Tab
// still walks nickname, password, Play.
TEST_F(WindowTest, TabOrderKeepsTheThreeControls) {
  HWND main = open("");
  ASSERT_TRUE(main);
  EXPECT_EQ(GetNextDlgTabItem(main, hwndNick.load(), FALSE), hwndPass.load());
  EXPECT_EQ(GetNextDlgTabItem(main, hwndPass.load(), FALSE), hwndPlay.load());
  EXPECT_EQ(GetNextDlgTabItem(main, hwndPlay.load(), FALSE), hwndNick.load());
}

}  // namespace
}  // namespace launcher
