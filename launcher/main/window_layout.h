// Pure pieces of the window start-up: the banner's device-ready rows and where the window goes.
// Portable, so they are tested natively.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// The smallest character height a one-line text too wide for its box is shrunk to before it is
// cut with an ellipsis: 14 pixels against the body font's 19, still read at a glance.
inline constexpr int kMinTextHeight = 14;

// The largest character height below `height`, down to `floor`, at which `fits` holds, trying
// each in turn from the top; nothing when not even `floor` fits. (`fits` of `height` itself is
// the caller's: a text that fits is drawn as it is.)
std::optional<int> smallerFittingHeight(int height, int floor,
                                        const std::function<bool(int)>& fits);

}  // namespace launcher
