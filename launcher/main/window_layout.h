// Pure pieces of the window start-up: the banner's device-ready rows, where the window goes and
// how its pixel sizes follow the display scale. Portable, so they are tested natively.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "launcher/main/paint_list.h"
#include "logo/image.h"

namespace launcher {

// The display scale the window's pixel sizes are given for: 96 dots per inch, 100 %.
inline constexpr int kBaseDpi = 96;

// v at `dpi`: v × dpi / 96, rounded to the nearest integer with halves away from zero (as
// MulDiv rounds). At 96 every value stays what it is.
std::int32_t scaled(std::int32_t v, int dpi);
// A thickness or inset at `dpi`: scaled, but never below 1 pixel when v is at least 1.
std::int32_t scaledThickness(std::int32_t v, int dpi);
// A rectangle at `dpi`: each edge scaled on its own, so rectangles that touch at 96 still touch;
// one at least a pixel wide (high) stays at least a pixel wide (high).
Rect scaled(Rect r, int dpi);

// The banner at `dpi`: the 96-DPI banner `base` enlarged (or reduced) to `base` scaled, by
// nearest neighbour, so every pixel has a colour the banner has at 96. At 96, `base` itself.
logo::Image scaledBanner(const logo::Image& base, int dpi);

// The window icon's sizes at `dpi`, given the system's big and small icon sizes there. At 96
// the one 64-pixel icon serves as both; elsewhere each is drawn at the size the system asks for,
// so it is never resampled.
struct IconSizes {
  int big = 64, small = 64;
  friend bool operator==(const IconSizes&, const IconSizes&) = default;
};
IconSizes iconSizes(int dpi, int systemBig, int systemSmall);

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
// cut with an ellipsis: 14 pixels against the body font's 19, still read at a glance (at 96 DPI;
// scaled like every other size).
inline constexpr int kMinTextHeight = 14;

// The largest character height below `height`, down to `floor`, at which `fits` holds, trying
// each in turn from the top; nothing when not even `floor` fits. (`fits` of `height` itself is
// the caller's: a text that fits is drawn as it is.)
std::optional<int> smallerFittingHeight(int height, int floor,
                                        const std::function<bool(int)>& fits);

}  // namespace launcher
