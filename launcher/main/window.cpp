#include "launcher/main/window.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/win/win32.h"
#include "launcher/main/gdi_paint.h"
#include "launcher/main/play.h"
#include "launcher/main/session_end.h"
#include "launcher/main/startup.h"
#include "launcher/main/state.h"
#include "launcher/main/window_controls.h"
#include "launcher/main/window_dpi.h"
#include "launcher/main/window_handles.h"
#include "launcher/main/window_layout.h"
#include "logo/header.h"
#include "logo/png.h"
#include "logo/rondatika.h"

namespace launcher {
namespace {

constexpr DWORD kWindowStyle = 0x00CA0000;  // WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
// Set by the first paint, which does not need them: the icons of the title bar and the taskbar are
// made and put on 10 ms after it, so the window answers at once when it has painted (under Wine
// making them and handing them to the X server takes longer than that paint).
constexpr UINT_PTR kSetIconsTimer = 1;

// What depends on the display scale: made for the window's DPI at start-up, and again when the
// window moves to a monitor of another DPI. Window thread only.
struct Scaled {
  int dpi = kBaseDpi;
  HFONT fontBody = nullptr;
  HFONT fontButton = nullptr;
  HICON iconBig = nullptr;  // at 96 DPI one icon is both
  HICON iconSmall = nullptr;
  std::vector<std::uint8_t> headerBits;  // the banner at dpi, as bgrBottomUp made it
};

// Made by createMainWindow on the window thread and kept for the life of the process (the
// scaled part until the next change of DPI): the window and its fields use them. Read only by
// the window thread afterwards.
struct Assets {
  HBRUSH brushField = nullptr;
  bool iconsScheduled = false;
  Scaled scaled;
};
Assets assets;

HICON makeIcon(int size) {
  std::vector<std::uint8_t> png = logo::PNG(logo::Icon(size));
  if (png.empty()) return nullptr;
  return CreateIconFromResourceEx(png.data(), static_cast<DWORD>(png.size()), TRUE, 0x00030000, 0,
                                  0, LR_DEFAULTCOLOR);
}

// The icons at `dpi`: at the sizes the system asks for there, so it never resamples them.
void makeIcons(Scaled& s) {
  const IconSizes sizes =
      iconSizes(s.dpi, systemMetric(SM_CXICON, s.dpi), systemMetric(SM_CXSMICON, s.dpi));
  s.iconBig = makeIcon(sizes.big);
  s.iconSmall = sizes.small == sizes.big ? s.iconBig : makeIcon(sizes.small);
}

void makeFonts(Scaled& s) {
  s.fontBody = makeFont(scaled(19, s.dpi), 400);
  s.fontButton = makeFont(scaled(22, s.dpi), 700);
}

void makeBanner(Scaled& s) {
  s.headerBits = bgrBottomUp(scaledBanner(logo::Header(kBannerWidth, kBannerHeight), s.dpi));
}

void release(Scaled& s) {
  if (s.fontBody) DeleteObject(s.fontBody);
  if (s.fontButton) DeleteObject(s.fontButton);
  if (s.iconSmall && s.iconSmall != s.iconBig) DestroyIcon(s.iconSmall);
  if (s.iconBig) DestroyIcon(s.iconBig);
  s = Scaled{};
}

// The icons are made on first use.
void setIcons(HWND main, Scaled& s) {
  if (!s.iconBig) makeIcons(s);
  const LONG_PTR big = reinterpret_cast<LONG_PTR>(s.iconBig);
  const LONG_PTR small = reinterpret_cast<LONG_PTR>(s.iconSmall);
  SetClassLongPtrW(main, GCLP_HICON, big);
  SetClassLongPtrW(main, GCLP_HICONSM, small);
  SendMessageW(main, WM_SETICON, ICON_BIG, big);
  SendMessageW(main, WM_SETICON, ICON_SMALL, small);
}

// The outer rectangle of the window at `dpi`, centred on the primary screen.
RECT centredWindow(int dpi) {
  const RECT outer =
      outerRect(scaled(kClientWidth, dpi), scaled(kClientHeight, dpi), kWindowStyle, dpi);
  const int w = outer.right - outer.left, h = outer.bottom - outer.top;
  const Point at =
      centredOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), w, h);
  return {at.x, at.y, at.x + w, at.y + h};
}

// Ends EndPaint on every way out of paint.
class PaintScope {
 public:
  explicit PaintScope(HWND hwnd) : hwnd_(hwnd) { dc_ = BeginPaint(hwnd, &ps_); }
  ~PaintScope() { EndPaint(hwnd_, &ps_); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  HDC dc() const { return dc_; }

 private:
  HWND hwnd_;
  PAINTSTRUCT ps_{};
  HDC dc_ = nullptr;
};

}  // namespace

HFONT makeFont(int size, int weight) {
  return CreateFontW(-size, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0, L"Segoe UI");
}

HWND createMainWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  // Made for the system's DPI; a window that opens on a monitor of another DPI is rescaled below.
  Scaled& sc = assets.scaled;
  sc.dpi = systemDpi();
  // The icons are made and put on the class and the window after the first paint (kSetIconsTimer).
  makeBanner(sc);
  assets.brushField = CreateSolidBrush(colors::field);
  makeFonts(sc);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = wndProc;
  wc.hInstance = instance;
  wc.hCursor = arrow;
  wc.lpszClassName = kLauncherName;
  RegisterClassExW(&wc);

  const RECT at = centredWindow(sc.dpi);
  const std::wstring title = quarvel::wide("Рондатика");
  HWND main =
      CreateWindowExW(0, kLauncherName, title.c_str(), kWindowStyle, at.left, at.top,
                      at.right - at.left, at.bottom - at.top, nullptr, nullptr, instance, nullptr);
  if (!main) return nullptr;
  publishMainWindow(main);

  const std::string nick = cfg.Nick;
  createControls(main, sc.dpi, sc.fontBody, sc.fontButton, nick);
  if (const int dpi = windowDpi(main); dpi != sc.dpi) applyDpi(main, dpi, nullptr);
  SetFocus(nick.empty() ? hwndNick.load() : hwndPass.load());
  ShowWindow(main, SW_SHOW);
  // Started minimised (a shortcut can ask for it) there is no first paint to wait for.
  if (IsIconic(main)) {
    setIcons(main, sc);
    firstPaintDone();
  }
  return main;
}

void applyDpi(HWND hwnd, int dpi, const RECT* suggested) {
  if (dpi <= 0) return;
  Scaled old = std::move(assets.scaled);
  Scaled& next = assets.scaled;
  next = Scaled{};
  next.dpi = dpi;
  makeFonts(next);
  makeBanner(next);
  makeIcons(next);
  const RECT r = suggested ? *suggested : centredWindow(dpi);
  SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  placeControls(dpi, next.fontBody, next.fontButton);
  setIcons(hwnd, next);
  // The controls hold the new fonts and the window the new icons: the old ones may go.
  release(old);
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void keepWholeSize(MINMAXINFO* limits) {
  SIZE size;
  if (!limits || !scaledWindowSize(assets.scaled.dpi, &size)) return;
  limits->ptMaxTrackSize.x = std::max<LONG>(limits->ptMaxTrackSize.x, size.cx);
  limits->ptMaxTrackSize.y = std::max<LONG>(limits->ptMaxTrackSize.y, size.cy);
}

bool scaledWindowSize(int dpi, SIZE* size) {
  if (dpi <= 0 || !size) return false;
  const RECT outer =
      outerRect(scaled(kClientWidth, dpi), scaled(kClientHeight, dpi), kWindowStyle, dpi);
  *size = {outer.right - outer.left, outer.bottom - outer.top};
  return true;
}

void runMessageLoop(HWND main) {
  if (!main) return;
  MSG msg{};
  while (static_cast<int>(GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    if (IsDialogMessageW(main, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK wndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT result = 0; handleSessionEnd(hwnd, msg, wParam, lParam, result)) return result;
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT:
      paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // paint covers the whole client area
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item && item->CtlType == ODT_STATIC) {
        drawFacePiece(item);
      } else {
        drawButton(item);
      }
      return 1;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == 1) {  // Play, or Enter in a field; the notification is not looked at
        play();
        return 0;
      }
      break;
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, colors::fieldText);
      SetBkColor(dc, colors::field);
      return reinterpret_cast<LRESULT>(assets.brushField);
    }
    case WM_TIMER:
      if (wParam != kSetIconsTimer) break;
      KillTimer(hwnd, kSetIconsTimer);
      setIcons(hwnd, assets.scaled);
      return 0;
    case WM_GETMINMAXINFO:
      keepWholeSize(reinterpret_cast<MINMAXINFO*>(lParam));
      return 0;
    case WM_GETDPISCALEDSIZE:  // the size WM_DPICHANGED then suggests: the client area scaled
      return scaledWindowSize(LOWORD(wParam), reinterpret_cast<SIZE*>(lParam));
    case WM_DPICHANGED:
      applyDpi(hwnd, LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void paint(HWND hwnd) {
  PaintScope scope(hwnd);
  const Snapshot snapshot = takeSnapshot();
  syncFaceControls(snapshot);
  excludeControls(hwnd, scope.dc());
  const Scaled& sc = assets.scaled;
  drawWindow(scope.dc(), snapshot, sc.fontBody, sc.headerBits, sc.dpi);
  firstPaintDone();
  if (!assets.iconsScheduled) {
    assets.iconsScheduled = SetTimer(hwnd, kSetIconsTimer, 10, nullptr) != 0;
  }
}

void drawButton(const DRAWITEMSTRUCT* item) {
  if (!item) return;
  const Scaled& sc = assets.scaled;
  drawPlayButton(item->hDC, item->itemState, item->rcItem, sc.fontButton, sc.dpi);
}

void drawFacePiece(const DRAWITEMSTRUCT* item) {
  if (!item) return;
  const Scaled& sc = assets.scaled;
  drawWindowPiece(item->hDC, takeSnapshot(), sc.fontBody, sc.headerBits, sc.dpi,
                  clientRect(item->hwndItem));
}

}  // namespace launcher
