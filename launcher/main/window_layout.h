// Pure pieces of the window start-up: the banner's device-ready rows and where the window goes.
// Portable, so they are tested natively.
#pragma once

#include <cstdint>
#include <vector>

#include "logo/image.h"

namespace launcher {

// The image as bottom-up rows of blue, green, red, 0 bytes (a 32-bit DIB with positive height):
// width × height × 4 bytes, the bottom row first, each row left to right. Alpha is dropped.
std::vector<std::uint8_t> bgrBottomUp(const logo::Image& img);

// Top-left corner that centres an outer window size on a screen: (screen - outer) / 2 on each
// axis, truncated toward zero, so a screen smaller than the window gives a negative position.
struct Point {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
Point centredOrigin(std::int32_t screenW, std::int32_t screenH, std::int32_t outerW,
                    std::int32_t outerH);

}  // namespace launcher
