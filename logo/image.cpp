/*
 * Stores pixels in one flat byte array and resamples through get and set, whose bounds checks keep
 * every access inside it.
 */
#include "logo/image.h"

#include <cstddef>

namespace logo {

// One non-positive side zeroes both. px_ is sized from w_ and h_, so they must stay declared
// before it.
Image::Image(int width, int height)
    : w_(width > 0 && height > 0 ? width : 0),
      h_(width > 0 && height > 0 ? height : 0),
      px_(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_) * 4, 0) {}

Pixel Image::get(int x, int y) const {
  if (!inside(x, y)) return {};
  const std::uint8_t* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void Image::set(int x, int y, Pixel c) {
  if (!inside(x, y)) return;
  std::uint8_t* p = &px_[(static_cast<std::size_t>(y) * w_ + x) * 4];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = c.a;
}

}  // namespace logo

namespace logo {

Image scaledNearest(const Image& src, int w, int h) {
  if (src.width() == 0 || w <= 0 || h <= 0) return Image();
  Image out(w, h);
  const std::int64_t sw = src.width(), sh = src.height();
  for (int y = 0; y < h; ++y) {
    // Doubling both sides keeps the half-pixel centre in integers. For sh = 4, h = 5, y = 2: 5 × 4
    // / 10 = 2.
    const int sy = static_cast<int>((2 * std::int64_t{y} + 1) * sh / (2 * std::int64_t{h}));
    for (int x = 0; x < w; ++x) {
      const int sx = static_cast<int>((2 * std::int64_t{x} + 1) * sw / (2 * std::int64_t{w}));
      out.set(x, y, src.get(sx, sy));
    }
  }
  return out;
}

}  // namespace logo
