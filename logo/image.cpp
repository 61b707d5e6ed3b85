#include "logo/image.h"

#include <cstddef>

namespace logo {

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
