#include "launcher/main/window_layout.h"

#include <cstddef>

namespace launcher {

std::vector<std::uint8_t> bgrBottomUp(const logo::Image& img) {
  const int w = img.width(), h = img.height();
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  const std::vector<std::uint8_t>& px = img.bytes();  // RGBA, top row first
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

std::optional<int> smallerFittingHeight(int height, int floor,
                                        const std::function<bool(int)>& fits) {
  for (int h = height - 1; h >= floor; --h) {
    if (fits(h)) return h;
  }
  return std::nullopt;
}

}  // namespace launcher
