// The launcher's banner: night sky, stars, blocky hills, the mascot and the block-letter title.
//
// Pure functions over constant tables; safe from any thread.
#pragma once

#include <array>
#include <string_view>

#include "logo/color.h"
#include "logo/image.h"

namespace logo {

// A 7-row, 5-column block letter: "1" filled, "." empty.
using Glyph = std::array<std::string_view, 7>;

// The glyph of a code point, or nullptr when the title font has none. Constant from program start.
const Glyph* titleFont(char32_t letter);

// The colour of one 4 × 4-pixel block of the grass surface, at block coordinates (x, y).
rgb grassTop(int x, int y);
// One texel of a grass block's side: a grass fringe 3 to 5 rows deep, then earth with stones.
rgb grassSide(int x, int y);

// Draws src over dst (premultiplied source-over, opaque result) with src's top-left at (x, y).
// Transparent source pixels leave dst alone; pixels falling outside dst are dropped.
void blend(Image& dst, const Image& src, int x, int y);

// One size × size brick with its top-left at (x, y). f ≥ 1: lit in colour, bevelled (top row and
// left column light, bottom row and right column dark). f < 1: a shadow that scales what is there
// by f, or leaves translucent black (0, 0, 0, 110) over a transparent pixel.
void brick(Image& img, int x, int y, int size, double f, const rgb& colour);

// The title "РОНДАТИКА" with its first letter's top-left cell at (x, y); 318 × 42 pixels plus
// 2 pixels of shadow right and down. Parts outside img are not drawn.
void drawTitle(Image& img, int x, int y);

// The w × h banner. The launcher asks for 460 × 190.
Image Header(int w, int h);

}  // namespace logo
