/*
 * Mixes and scales colours as doubles, packs them into premultiplied byte pixels, and hashes
 * coordinates into repeatable noise.
 */
#include "logo/color.h"

#include <algorithm>
#include <cstdint>

namespace logo {

namespace {

std::uint8_t toByte(double v) {
  // Clamping comes first because converting an out-of-range double to a byte is undefined; 0.07
  // gives 17.85, stored as 17.
  return static_cast<std::uint8_t>(std::max(0.0, std::min(1.0, v)) * 255);
}

}  // namespace

rgb mix(const rgb& a, const rgb& b, double t) {
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

rgb mul(const rgb& c, double f) { return {c[0] * f, c[1] * f, c[2] * f}; }

Pixel rgba(const rgb& c, double a) {
  return {toByte(c[0] * a), toByte(c[1] * a), toByte(c[2] * a), toByte(a)};
}

double hash(int x, int y, int seed) {
  // Unsigned arithmetic wraps modulo 2^32, so negative coordinates and overflowing products are
  // well defined.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u +
                    static_cast<std::uint32_t>(y) * 668265263u +
                    static_cast<std::uint32_t>(seed) * 1442695041u;
  h ^= 0x9E3779B9u;
  h = (h ^ (h >> 13)) * 1274126177u;
  h ^= h >> 16;
  return static_cast<double>(h & 0xFFFFu) / 65535.0;
}

}  // namespace logo
