#include "launcher/main/gdi_paint.h"

#include <algorithm>

#include "base/win/win32.h"
#include "launcher/main/window_layout.h"

namespace launcher {
namespace {

// How the banner rows are laid out: w by h (460 by 190 at 96 DPI), 32 bits, bottom-up (positive
// height).
BITMAPINFOHEADER bannerInfo(int w, int h) {
  BITMAPINFOHEADER bi{};
  bi.biSize = sizeof(BITMAPINFOHEADER);
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = 32;
  bi.biCompression = BI_RGB;
  return bi;
}

bool overlaps(Rect a, Rect b) { return a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b; }

// Draws the ops that reach into `only` (all of them without it); each op draws inside its own
// rectangle, so the others could not change a pixel there.
void drawOps(HDC dc, const std::vector<PaintOp>& ops, const std::vector<std::uint8_t>* bits,
             int dpi, const Rect* only = nullptr) {
  const int minHeight = scaled(kMinTextHeight, dpi);
  for (const PaintOp& op : ops) {
    if (only && !overlaps(op.rect, *only)) continue;
    switch (op.kind) {
      case PaintOp::Kind::Fill:
        fill(dc, op.rect, op.color);
        break;
      case PaintOp::Kind::Label:
        label(dc, op.text, op.rect, op.color, op.flags, minHeight);
        break;
      case PaintOp::Kind::Banner: {
        const int w = op.rect.r - op.rect.l, h = op.rect.b - op.rect.t;
        if (bits && w > 0 && h > 0 && bits->size() == size_t(w) * size_t(h) * 4) {
          BITMAPINFOHEADER bi = bannerInfo(w, h);
          SetDIBitsToDevice(dc, op.rect.l, op.rect.t, w, h, 0, 0, 0, h, bits->data(),
                            reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
        }
        break;
      }
    }
  }
}

// Whether `text` drawn with `flags` in the font selected now stays inside `r`: one line no wider
// than the box less a pixel each side (so no glyph touches its edges), a wrapped text also no
// taller than the box.
bool fitsIn(HDC dc, const wchar_t* text, int n, Rect r, unsigned flags) {
  if (n == 0) return true;
  RECT calc{r.l, r.t, r.r, r.b};
  if (DrawTextW(dc, text, n, &calc, flags | DT_CALCRECT) == 0) return true;  // cannot tell: as is
  if (calc.right - calc.left > r.r - r.l - 2) return false;
  return (flags & DT_WORDBREAK) == 0 || calc.bottom - calc.top <= r.b - r.t;
}

}  // namespace

std::wstring drawableText(std::string_view utf8) {
  std::wstring w = quarvel::wide(utf8);
  for (wchar_t& c : w) {
    if (c == L'\0') c = 0xFFFD;
  }
  return w;
}

void fill(HDC dc, Rect r, ColorRef color) {
  const RECT rc{r.l, r.t, r.r, r.b};
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
}

void label(HDC dc, std::string_view text, Rect r, ColorRef color, unsigned flags, int minHeight) {
  SetTextColor(dc, color);
  const std::wstring w = drawableText(text);
  RECT rc{r.l, r.t, r.r, r.b};
  // The count leaves out the terminating zero; a text too long for an int is not a status line.
  const int n = w.size() > 0x7fffffff ? 0x7fffffff : static_cast<int>(w.size());
  if (fitsIn(dc, w.c_str(), n, r, flags)) {
    DrawTextW(dc, w.c_str(), n, &rc, flags);
    return;
  }
  // Too wide (or, wrapped, too tall): the same font, smaller, down to kMinTextHeight; below that
  // the text is cut with an ellipsis at the floor size.
  LOGFONTW lf{};
  HGDIOBJ current = GetCurrentObject(dc, OBJ_FONT);
  if (!current || GetObjectW(current, sizeof lf, &lf) != sizeof lf) {
    DrawTextW(dc, w.c_str(), n, &rc, flags | DT_END_ELLIPSIS);
    return;
  }
  // A negative height is the character height, a positive one the cell height; either shrinks.
  const int sign = lf.lfHeight < 0 ? -1 : 1;
  const int height = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
  const auto withHeight = [&](int h, auto&& use) {
    lf.lfHeight = sign * h;
    lf.lfWidth = 0;
    HFONT f = CreateFontIndirectW(&lf);
    if (!f) return false;
    SelectObject(dc, f);
    const bool ok = use();
    SelectObject(dc, current);
    DeleteObject(f);
    return ok;
  };
  const int floor = std::min(height, minHeight);
  const auto fitting = smallerFittingHeight(height, floor, [&](int h) {
    return withHeight(h, [&] { return fitsIn(dc, w.c_str(), n, r, flags); });
  });
  // Cut: the last line that shows ends in "..." (a wrapped text needs DT_EDITCONTROL for that).
  const unsigned drawFlags =
      fitting ? flags : flags | DT_END_ELLIPSIS | ((flags & DT_WORDBREAK) ? DT_EDITCONTROL : 0);
  const bool drawn = withHeight(fitting.value_or(floor), [&] {
    DrawTextW(dc, w.c_str(), n, &rc, drawFlags);
    return true;
  });
  if (!drawn) DrawTextW(dc, w.c_str(), n, &rc, drawFlags);
}

void drawWindow(HDC dc, const Snapshot& s, HFONT font, const std::vector<std::uint8_t>& headerBits,
                int dpi) {
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, font);
  drawOps(dc, windowPaint(s, dpi), &headerBits, dpi);
  if (old) SelectObject(dc, old);
}

void drawWindowPiece(HDC dc, const Snapshot& s, HFONT font,
                     const std::vector<std::uint8_t>& headerBits, int dpi, Rect piece) {
  POINT before{};
  SetViewportOrgEx(dc, -piece.l, -piece.t, &before);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, font);
  drawOps(dc, windowPaint(s, dpi), &headerBits, dpi, &piece);
  if (old) SelectObject(dc, old);
  SetViewportOrgEx(dc, before.x, before.y, nullptr);
}

void drawPlayButton(HDC dc, unsigned itemState, const RECT& item, HFONT font, int dpi) {
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, font);
  drawOps(dc, buttonPaint(itemState, Rect{item.left, item.top, item.right, item.bottom}, dpi),
          nullptr, dpi);
  if (old) SelectObject(dc, old);
}

}  // namespace launcher
