/*
 * Creates the main window's child controls, moves them when the DPI changes and keeps the texts of
 * the owner-drawn statics in step with the launcher's state. createControls runs first;
 * placeControls and syncFaceControls then work on the handles it stored. On each paint of the
 * window, syncFaceControls updates the statics, and excludeControls then cuts the visible children
 * out of the device context before the face is drawn.
 */
#include "launcher/main/window_controls.h"

#include "base/win/win32.h"
#include "launcher/main/gdi_paint.h"
#include "launcher/main/window_handles.h"
#include "launcher/main/window_layout.h"

namespace launcher {
namespace {

constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE;

// Window thread only, like the controls themselves.
HWND hwndStatus = nullptr;
HWND hwndNickCaption = nullptr;
HWND hwndPassCaption = nullptr;
HWND hwndInfo = nullptr;
// What the status and info statics show: text, and whether the info line is in the error colour.
std::wstring shownStatus;
std::wstring shownInfo;
bool shownInfoErr = false;

// The font is only lent to the control, so the caller must keep it alive until another WM_SETFONT
// replaces it.
HWND child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id, Rect at,
           HFONT font) {
  HWND c =
      CreateWindowExW(0, cls, text, style | kChildStyle, at.l, at.t, at.r - at.l, at.b - at.t,
                      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  return c;
}

// SS_OWNERDRAW makes the parent draw the static through WM_DRAWITEM, so the window text serves
// readers only; SS_NOPREFIX keeps an "&" literal.
HWND faceStatic(HWND parent, const std::string& text, int id, Rect at, HFONT font) {
  return child(parent, L"STATIC", drawableText(text).c_str(), SS_OWNERDRAW | SS_NOPREFIX, id, at,
               font);
}

struct Placed {
  HWND h;
  Rect at;  // at 96 DPI
  bool buttonFont;
};

}  // namespace

void createControls(HWND main, int dpi, HFONT body, HFONT button, const std::string& nick) {
  using namespace layout;
  hwndStatus = faceStatic(main, "", 110, scaled(statusText, dpi), body);
  hwndNickCaption = faceStatic(main, kNickCaption, 111, scaled(nickCaption, dpi), body);
  // A stored nickname with a NUL in it has no window text: the field starts empty.
  const std::wstring nickText = quarvel::wide(nick);
  const bool nickDrawable = nick.find('\0') == std::string::npos;
  hwndNick.store(child(main, L"EDIT", nickDrawable ? nickText.c_str() : nullptr,
                       WS_TABSTOP | ES_AUTOHSCROLL, 101, scaled(nickField, dpi), body));
  hwndPassCaption = faceStatic(main, kPassCaption, 112, scaled(passCaption, dpi), body);
  hwndPass.store(child(main, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, 102,
                       scaled(passField, dpi), body));
  hwndPlay.store(child(main, L"BUTTON", quarvel::wide(kPlayCaption).c_str(),
                       WS_TABSTOP | BS_OWNERDRAW, 1, scaled(playButton, dpi), body));
  hwndInfo = faceStatic(main, "", 113, scaled(infoLine, dpi), body);
  // Matches the empty texts of the new statics; a stale copy could make the first sync skip a
  // needed update.
  shownStatus.clear();
  shownInfo.clear();
  shownInfoErr = false;

  // Limits typing only: a longer stored nickname already in the field is not cut.
  SendMessageW(hwndNick.load(), EM_LIMITTEXT, 16, 0);
  SendMessageW(hwndPass.load(), EM_LIMITTEXT, 40, 0);
  // The mask of today's fields: a field of the common controls 5 would show '*'.
  SendMessageW(hwndPass.load(), EM_SETPASSWORDCHAR, kPasswordMask, 0);
  SendMessageW(hwndPlay.load(), WM_SETFONT, reinterpret_cast<WPARAM>(button), TRUE);
}

void placeControls(int dpi, HFONT body, HFONT button) {
  using namespace layout;
  const Placed all[] = {
      {hwndStatus, statusText, false},     {hwndNickCaption, nickCaption, false},
      {hwndNick.load(), nickField, false}, {hwndPassCaption, passCaption, false},
      {hwndPass.load(), passField, false}, {hwndPlay.load(), playButton, true},
      {hwndInfo, infoLine, false},
  };
  for (const Placed& p : all) {
    // Skips a control that could not be created.
    if (!p.h) continue;
    const Rect r = scaled(p.at, dpi);
    SetWindowPos(p.h, nullptr, r.l, r.t, r.r - r.l, r.b - r.t, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(p.h, WM_SETFONT, reinterpret_cast<WPARAM>(p.buttonFont ? button : body), TRUE);
  }
}

void syncFaceControls(const Snapshot& s) {
  // The window texts are what a reader announces; setting one tells it the name changed.
  const std::wstring status = drawableText(s.status);
  // Runs on every paint, so without this test each one would announce the name again and
  // invalidate the static.
  if (status != shownStatus) {
    SetWindowTextW(hwndStatus, status.c_str());
    shownStatus = status;
    InvalidateRect(hwndStatus, nullptr, FALSE);
  }
  const std::wstring info = drawableText(s.info);
  // A change of colour alone repaints the line but leaves its text unset, so no new name is
  // announced.
  if (info != shownInfo || s.infoErr != shownInfoErr) {
    if (info != shownInfo) SetWindowTextW(hwndInfo, info.c_str());
    shownInfo = info;
    shownInfoErr = s.infoErr;
    InvalidateRect(hwndInfo, nullptr, FALSE);
  }
}

// kWindowStyle lacks WS_CLIPCHILDREN, so without this the face would be painted over the controls.
void excludeControls(HWND main, HDC dc) {
  for (HWND c = GetWindow(main, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (!IsWindowVisible(c)) continue;
    const Rect r = clientRect(c);
    ExcludeClipRect(dc, r.l, r.t, r.r, r.b);
  }
}

Rect clientRect(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  // Maps the RECT as two points from screen to parent client coordinates: with the client origin
  // at (300, 200), a corner at (320, 250) becomes (20, 50).
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right, r.bottom};
}

}  // namespace launcher
