#include "launcher/main/gdi_paint.h"

#include <algorithm>

#include "base/win/win32.h"
#include "launcher/main/window_layout.h"

namespace launcher {
namespace {

// How the banner rows are laid out: 460 by 190, 32 bits, bottom-up (positive height).
BITMAPINFOHEADER bannerInfo() {
  BITMAPINFOHEADER bi{};
  bi.biSize = sizeof(BITMAPINFOHEADER);
  bi.biWidth = kBannerWidth;
  bi.biHeight = kBannerHeight;
  bi.biPlanes = 1;
  bi.biBitCount = 32;
  bi.biCompression = BI_RGB;
  return bi;
}

void drawOps(HDC dc, const std::vector<PaintOp>& ops, const std::vector<std::uint8_t>* bits) {
  for (const PaintOp& op : ops) {
    switch (op.kind) {
      case PaintOp::Kind::Fill:
        fill(dc, op.rect, op.color);
        break;
      case PaintOp::Kind::Label:
        label(dc, op.text, op.rect, op.color, op.flags);
        break;
      case PaintOp::Kind::Banner:
        if (bits && bits->size() == size_t{kBannerWidth} * kBannerHeight * 4) {
          BITMAPINFOHEADER bi = bannerInfo();
          SetDIBitsToDevice(dc, op.rect.l, op.rect.t, kBannerWidth, kBannerHeight, 0, 0, 0,
                            kBannerHeight, bits->data(), reinterpret_cast<BITMAPINFO*>(&bi),
                            DIB_RGB_COLORS);
        }
        break;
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

void label(HDC dc, std::string_view text, Rect r, ColorRef color, unsigned flags) {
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
  const int minHeight = std::min(height, kMinTextHeight);
  const auto fitting = smallerFittingHeight(height, minHeight, [&](int h) {
    return withHeight(h, [&] { return fitsIn(dc, w.c_str(), n, r, flags); });
  });
  // Cut: the last line that shows ends in "..." (a wrapped text needs DT_EDITCONTROL for that).
  const unsigned drawFlags =
      fitting ? flags : flags | DT_END_ELLIPSIS | ((flags & DT_WORDBREAK) ? DT_EDITCONTROL : 0);
  const bool drawn = withHeight(fitting.value_or(minHeight), [&] {
    DrawTextW(dc, w.c_str(), n, &rc, drawFlags);
    return true;
  });
  if (!drawn) DrawTextW(dc, w.c_str(), n, &rc, drawFlags);
}

void drawWindow(HDC dc, const Snapshot& s, HFONT font,
                const std::vector<std::uint8_t>& headerBits) {
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, font);
  drawOps(dc, windowPaint(s), &headerBits);
  if (old) SelectObject(dc, old);
}

void drawPlayButton(HDC dc, unsigned itemState, const RECT& item, HFONT font) {
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ old = SelectObject(dc, font);
  drawOps(dc, buttonPaint(itemState, Rect{item.left, item.top, item.right, item.bottom}), nullptr);
  if (old) SelectObject(dc, old);
}

}  // namespace launcher
