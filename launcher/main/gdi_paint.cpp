#include "launcher/main/gdi_paint.h"

#include "base/win/win32.h"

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
  DrawTextW(dc, w.c_str(), n, &rc, flags);
}

void drawWindow(HDC dc, const Snapshot& s, HFONT font, const std::vector<std::uint8_t>& headerBits) {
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
