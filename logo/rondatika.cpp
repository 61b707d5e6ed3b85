/*
 * Draws a figure that is defined by point tests in the unit square. rondatikaPart gives the class
 * of a point, rondatikaGrid samples it at the cell centres, and shadeCell colours a cell from its
 * class, position and neighbours. Icon then spreads the shaded cells over the pixels, so the size
 * asked for never alters the shading.
 */
#include "logo/rondatika.h"

#include <algorithm>
#include <cmath>

namespace logo {

// Indexed by class value, so the rows must keep the order of the enum.
const std::array<std::array<rgb, 2>, kClassCount> palette = {{
    {{{0, 0, 0}, {0, 0, 0}}},
    {{{0.24, 0.52, 0.20}, {0.46, 0.76, 0.32}}},
    {{{0.72, 0.66, 0.34}, {0.90, 0.84, 0.50}}},
    {{{0.86, 0.56, 0.16}, {1.00, 0.80, 0.30}}},
    {{{0.36, 0.08, 0.08}, {0.56, 0.14, 0.12}}},
    {{{0.90, 0.88, 0.80}, {1.00, 1.00, 0.96}}},
    {{{0.95, 0.80, 0.20}, {1.00, 0.92, 0.45}}},
    {{{0.06, 0.06, 0.05}, {0.10, 0.10, 0.08}}},
    {{{0.10, 0.20, 0.08}, {0.12, 0.24, 0.10}}},
    {{{0.16, 0.36, 0.13}, {0.22, 0.44, 0.17}}},
}};

bool inEllipse(double x, double y, double cx, double cy, double rx, double ry) {
  double dx = (x - cx) / rx;
  double dy = (y - cy) / ry;
  return dx * dx + dy * dy <= 1;
}

namespace {

// Upper teeth narrow downwards from a half-width of 0.032 at y = 0.52 to a point at 0.585; lower
// ones widen from 0.575 to 0.635. There are four upper but three lower teeth, as the last m2,
// 0.862, fails the 0.85 limit.
bool inTooth(double x, double y) {
  for (int i = 0; i < 4; i++) {
    double m = i * 0.075 + 0.6;
    if (0.52 <= y && y <= 0.585 && (0.585 - y) * 0.032 / 0.065 >= std::fabs(x - m)) return true;
    double m2 = m + 0.037;
    if (m2 < 0.85 && 0.575 <= y && y <= 0.635 && (y - 0.575) * 0.028 / 0.06 >= std::fabs(x - m2)) {
      return true;
    }
  }
  return false;
}

bool inSpike(double x, double y) {
  struct Diamond {
    double cx, cy, r;
  };
  static constexpr Diamond kSpikes[] = {
      {0.26, 0.20, 0.085}, {0.17, 0.30, 0.085}, {0.12, 0.43, 0.08}, {0.14, 0.57, 0.075}};
  for (const Diamond& d : kSpikes) {
    // The sum of both distances makes a diamond; the strict comparison leaves its edge out.
    if (d.r > std::fabs(x - d.cx) + std::fabs(y - d.cy)) return true;
  }
  return false;
}

}  // namespace

// The order of the tests decides every overlap: eye first, spikes last.
int rondatikaPart(double x, double y) {
  if (inEllipse(x, y, 0.52, 0.33, 0.055, 0.055)) {
    return inEllipse(x, y, 0.54, 0.335, 0.025, 0.035) ? kPupil : kEye;
  }
  if (inEllipse(x, y, 0.88, 0.395, 0.022, 0.02)) return kNostril;
  if (inTooth(x, y)) return kTooth;
  if (inEllipse(x, y, 0.5, 0.265, 0.09, 0.03) && y < 0.28) return kBrow;
  if (inEllipse(x, y, 0.45, 0.37, 0.3, 0.22) ||
      (inEllipse(x, y, 0.72, 0.44, 0.23, 0.095) && y <= 0.52)) {
    return kSkin;
  }
  // Reached only where skull and snout did not match, so skin covers the mouth's upper part.
  if (inEllipse(x, y, 0.69, 0.57, 0.2, 0.06)) return kMouth;
  if (inEllipse(x, y, 0.66, 0.655, 0.22, 0.07) && y >= 0.61) return kUnderside;
  if (inEllipse(x, y, 0.34, 0.8, 0.18, 0.32) && y > 0.45) {
    return inEllipse(x, y, 0.45, 0.86, 0.08, 0.26) ? kUnderside : kSkin;
  }
  if (inSpike(x, y)) return kSpike;
  return kEmpty;
}

Grid rondatikaGrid() {
  Grid g{};
  for (int r = 0; r < 32; r++) {
    for (int k = 0; k < 32; k++) {
      // 0.03125 is 1/32 and 0.5 moves to the cell's centre: column 8 samples x = 0.265625.
      g[r][k] = static_cast<std::uint8_t>(rondatikaPart((k + 0.5) * 0.03125, (r + 0.5) * 0.03125));
    }
  }
  return g;
}

namespace {

const rgb kOutline = {0.07, 0.13, 0.05};

// Cells outside the grid read as empty.
int cellAt(const Grid& g, int gx, int gy) {
  if (gx < 0 || gy < 0 || gx >= 32 || gy >= 32) return kEmpty;
  return g[gy][gx];
}

Pixel shadeCell(const Grid& g, int gx, int gy) {
  int p = cellAt(g, gx, gy);
  if (p == kEmpty) {
    // Only the four side neighbours count, so a cell touching the figure just at a corner stays
    // clear.
    bool touches = cellAt(g, gx + 1, gy) != kEmpty || cellAt(g, gx - 1, gy) != kEmpty ||
                   cellAt(g, gx, gy + 1) != kEmpty || cellAt(g, gx, gy - 1) != kEmpty;
    return touches ? rgba(kOutline, 1) : Pixel{};
  }
  // Falls along the diagonal, from 1.15 at cell (0, 0) through 0.55 where gx + gy = 32. The clamp
  // comes after rim light and shadow, which cancel out when both apply.
  double s = 0.55 - ((gx + gy - 32) * 0.03125) * 0.6;
  if (cellAt(g, gx - 1, gy - 1) == kEmpty && p != kPupil) s = s + 0.35;
  if (cellAt(g, gx + 1, gy + 1) == kEmpty || cellAt(g, gx, gy + 1) == kEmpty) s = s - 0.35;
  double t = std::max(0.0, std::min(1.0, s));
  rgb colour = mix(palette[p][0], palette[p][1], t);
  // Hashing the cell and not the pixel makes a speckle fill its whole cell at any size.
  if (p == kSkin && hash(gx, gy, 31) > 0.82) colour = mul(colour, 0.88);
  return rgba(colour, 1);
}

}  // namespace

Image Icon(int n) {
  Grid g = rondatikaGrid();
  Image img(n, n);
  // Must come before the loops, which divide by n.
  if (img.width() == 0) return img;
  // A pixel depends only on its cell, so each of the 32 × 32 cells is shaded once.
  std::array<std::array<Pixel, 32>, 32> cells;
  for (int gy = 0; gy < 32; gy++) {
    for (int gx = 0; gx < 32; gx++) cells[gy][gx] = shadeCell(g, gx, gy);
  }
  for (int y = 0; y < n; y++) {
    // Widened so that y * 32 cannot overflow. As y < n, the result is at most 31; at n = 48, rows
    // 0 to 3 show cells 0, 0, 1, 2.
    int gy = static_cast<int>(static_cast<long long>(y) * 32 / n);
    for (int x = 0; x < n; x++) {
      int gx = static_cast<int>(static_cast<long long>(x) * 32 / n);
      img.set(x, y, cells[gy][gx]);
    }
  }
  return img;
}

}  // namespace logo
