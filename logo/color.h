// Colour arithmetic and the integer noise behind every procedural texture.
//
// All of it is exact 64-bit IEEE arithmetic in the order written in color.cpp: the pixels must
// come out the same from every compiler we build with, so the tree is compiled without fused
// multiply-add (-ffp-contract=off). Do not "simplify" an expression here; a changed evaluation
// order changes pixels.
#pragma once

#include <array>

#include "logo/image.h"

namespace logo {

// Red, green, blue in nominal 0..1; values outside are allowed until rgba() clamps them.
using rgb = std::array<double, 3>;

// a + (b − a) × t per component. No clamping.
rgb mix(const rgb& a, const rgb& b, double t);
// Each component × f.
rgb mul(const rgb& c, double f);
// The premultiplied pixel of colour c at alpha a: each component is c × a, clamped to 0..1,
// × 255 and truncated; alpha likewise from a.
Pixel rgba(const rgb& c, double a);

// Integer noise in [0, 1] (both ends reachable), the same on every platform.
double hash(int x, int y, int seed);

}  // namespace logo
