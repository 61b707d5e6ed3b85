/*
 * Works out pixel sizes, positions and image rows for the window from measures given at 96 DPI.
 * Rectangles, thicknesses and the banner's size all go through the same integer rounding, so
 * values computed separately round alike. No function keeps state, so they can be called in any
 * order.
 */
#include "launcher/main/window_layout.h"

#include <algorithm>
#include <cstddef>

namespace launcher {

std::vector<std::uint8_t> bgrBottomUp(const logo::Image& img) {
  const int w = img.width(), h = img.height();
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  const std::vector<std::uint8_t>& px = img.bytes();  // RGBA, top row first
  // Four bytes per pixel already meet a DIB's row alignment, so no padding is added between rows.
  for (int y = h - 1; y >= 0; --y) {
    const std::uint8_t* row = px.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = row + static_cast<size_t>(x) * 4;
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      out.push_back(0);
    }
  }
  return out;
}

Point centredOrigin(std::int32_t screenW, std::int32_t screenH, std::int32_t outerW,
                    std::int32_t outerH) {
  // In 64 bits so extreme sizes cannot overflow; the halves fit back into 32 bits.
  const auto half = [](std::int32_t screen, std::int32_t outer) {
    return static_cast<std::int32_t>((std::int64_t{screen} - outer) / 2);
  };
  return {half(screenW, outerW), half(screenH, outerH)};
}

std::int32_t scaled(std::int32_t v, int dpi) {
  const std::int64_t p = std::int64_t{v} * dpi;
  // Division truncates, so half the divisor is added away from zero first: 19 at 144 gives (2736 +
  // 48) / 96 = 29, and -19 gives -29.
  const std::int64_t q = (p < 0 ? p - kBaseDpi / 2 : p + kBaseDpi / 2) / kBaseDpi;
  return static_cast<std::int32_t>(q);
}

std::int32_t scaledThickness(std::int32_t v, int dpi) {
  return v >= 1 ? std::max<std::int32_t>(1, scaled(v, dpi)) : scaled(v, dpi);
}

Rect scaled(Rect r, int dpi) {
  Rect s{scaled(r.l, dpi), scaled(r.t, dpi), scaled(r.r, dpi), scaled(r.b, dpi)};
  // Both edges can round together: 10 and 11 at 24 DPI both become 3, so the right edge moves to
  // 4.
  if (r.r - r.l >= 1 && s.r - s.l < 1) s.r = s.l + 1;
  if (r.b - r.t >= 1 && s.b - s.t < 1) s.b = s.t + 1;
  return s;
}

logo::Image scaledBanner(const logo::Image& base, int dpi) {
  if (dpi == kBaseDpi) return base;
  return logo::scaledNearest(base, scaled(base.width(), dpi), scaled(base.height(), dpi));
}

IconSizes iconSizes(int dpi, int systemBig, int systemSmall) {
  if (dpi == kBaseDpi) return {};
  return {systemBig, systemSmall};
}

std::optional<int> smallerFittingHeight(int height, int floor,
                                        const std::function<bool(int)>& fits) {
  // With height at or below floor, fits is never called.
  for (int h = height - 1; h >= floor; --h) {
    if (fits(h)) return h;
  }
  return std::nullopt;
}

}  // namespace launcher
