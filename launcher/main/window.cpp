#include "launcher/main/window.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/win/win32.h"
#include "launcher/main/gdi_paint.h"
#include "launcher/main/play.h"
#include "launcher/main/session_end.h"
#include "launcher/main/startup.h"
#include "launcher/main/state.h"
#include "launcher/main/window_handles.h"
#include "launcher/main/window_layout.h"
#include "logo/header.h"
#include "logo/png.h"
#include "logo/rondatika.h"

namespace launcher {
namespace {

constexpr DWORD kWindowStyle = 0x00CA0000;  // WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE;

// Made once by createMainWindow on the window thread and never released: the window and its
// edit fields use them until the process ends. Read only by the window thread afterwards.
struct Assets {
  HFONT fontBody = nullptr;
  HFONT fontButton = nullptr;
  HBRUSH brushField = nullptr;
  HICON icon = nullptr;
  std::vector<std::uint8_t> headerBits;
};
Assets assets;

HWND child(const wchar_t* cls, const wchar_t* text, DWORD style, int id, int x, int y, int w,
           int h) {
  HWND c = CreateWindowExW(0, cls, text, style | kChildStyle, x, y, w, h, hwndMain.load(),
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(assets.fontBody), TRUE);
  return c;
}

HICON makeIcon() {
  std::vector<std::uint8_t> png = logo::PNG(logo::Icon(64));
  if (png.empty()) return nullptr;
  return CreateIconFromResourceEx(png.data(), static_cast<DWORD>(png.size()), TRUE, 0x00030000,
                                  0, 0, LR_DEFAULTCOLOR);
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
  // Turning the PNG into an icon loads the system's image decoders, which takes longer than
  // making the window and its controls; it runs beside them and the icons are set on the class
  // and the window before the window is shown. Without a thread it is made here.
  std::thread iconMaker;
  try {
    iconMaker = std::thread([] { assets.icon = makeIcon(); });
  } catch (...) {
    assets.icon = makeIcon();
  }
  assets.brushField = CreateSolidBrush(colors::field);
  assets.fontBody = makeFont(19, 400);
  assets.fontButton = makeFont(22, 700);
  assets.headerBits = bgrBottomUp(logo::Header(kBannerWidth, kBannerHeight));

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = wndProc;
  wc.hInstance = instance;
  wc.hCursor = arrow;
  wc.lpszClassName = kLauncherName;
  RegisterClassExW(&wc);

  RECT outer{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRect(&outer, kWindowStyle, FALSE);
  const int outerW = outer.right - outer.left, outerH = outer.bottom - outer.top;
  const Point at = centredOrigin(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                 outerW, outerH);

  const std::wstring title = quarvel::wide("Рондатика");
  HWND main = CreateWindowExW(0, kLauncherName, title.c_str(), kWindowStyle, at.x, at.y, outerW,
                              outerH, nullptr, nullptr, instance, nullptr);
  if (!main) {
    if (iconMaker.joinable()) iconMaker.join();
    return nullptr;
  }
  publishMainWindow(main);

  // A stored nickname with a NUL in it has no window text: the field starts empty.
  const std::string nick = cfg.Nick;
  const std::wstring nickText = quarvel::wide(nick);
  const bool nickDrawable = nick.find('\0') == std::string::npos;
  hwndNick.store(child(L"EDIT", nickDrawable ? nickText.c_str() : nullptr,
                       WS_TABSTOP | ES_AUTOHSCROLL, 101, 150, 232, 270, 26));
  hwndPass.store(child(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, 102, 150, 284, 270,
                       26));
  const std::wstring play = quarvel::wide(kPlayCaption);
  hwndPlay.store(child(L"BUTTON", play.c_str(), WS_TABSTOP | BS_OWNERDRAW, 1, 40, 340, 380, 52));

  SendMessageW(hwndNick.load(), EM_LIMITTEXT, 16, 0);
  SendMessageW(hwndPass.load(), EM_LIMITTEXT, 40, 0);
  SendMessageW(hwndPlay.load(), WM_SETFONT, reinterpret_cast<WPARAM>(assets.fontButton), TRUE);
  if (iconMaker.joinable()) iconMaker.join();
  const LONG_PTR icon = reinterpret_cast<LONG_PTR>(assets.icon);
  SetClassLongPtrW(main, GCLP_HICON, icon);
  SetClassLongPtrW(main, GCLP_HICONSM, icon);
  SendMessageW(main, WM_SETICON, ICON_BIG, icon);
  SendMessageW(main, WM_SETICON, ICON_SMALL, icon);
  SetFocus(nick.empty() ? hwndNick.load() : hwndPass.load());
  ShowWindow(main, SW_SHOW);
  return main;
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
    case WM_DRAWITEM:
      drawButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return 1;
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
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

namespace {

// The main window does not clip its children (its style is fixed), and a repaint request
// invalidates only the main window: painting over the fields and the button would leave them
// blank until something made them repaint themselves (every progress report of a download did
// that). So their rectangles are left out of the main window's paint; they draw themselves.
void excludeControls(HWND hwnd, HDC dc) {
  for (HWND child : {hwndNick.load(), hwndPass.load(), hwndPlay.load()}) {
    RECT r;
    if (!child || !GetWindowRect(child, &r)) continue;
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
    ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
  }
}

}  // namespace

void paint(HWND hwnd) {
  PaintScope scope(hwnd);
  excludeControls(hwnd, scope.dc());
  drawWindow(scope.dc(), takeSnapshot(), assets.fontBody, assets.headerBits);
  firstPaintDone();
}

void drawButton(const DRAWITEMSTRUCT* item) {
  if (!item) return;
  drawPlayButton(item->hDC, item->itemState, item->rcItem, assets.fontButton);
}

}  // namespace launcher
