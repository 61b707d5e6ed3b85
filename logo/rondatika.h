// The mascot: a resolution-independent figure, its 32 × 32 class grid, and the icon renderer.
//
// Everything here is pure and reads only constant tables, so any thread may render at any time.
#pragma once

#include <array>
#include <cstdint>

#include "logo/color.h"
#include "logo/image.h"

namespace logo {

// Region classes of the figure; 0 is empty (not part of it).
enum : std::uint8_t {
  kEmpty = 0,
  kSkin = 1,
  kUnderside = 2,
  kSpike = 3,
  kMouth = 4,
  kTooth = 5,
  kEye = 6,
  kPupil = 7,
  kNostril = 8,
  kBrow = 9,
};
inline constexpr int kClassCount = 10;

// Per class: {dark, light}. Row 0 (empty) is unused and black. Constant from program start.
extern const std::array<std::array<rgb, 2>, kClassCount> palette;

// The 32 × 32 grid of classes, indexed [row][column].
using Grid = std::array<std::array<std::uint8_t, 32>, 32>;

// True when ((x − cx) / rx)² + ((y − cy) / ry)² ≤ 1: the boundary counts as inside.
bool inEllipse(double x, double y, double cx, double cy, double rx, double ry);

// The class of the point (x, y) of the unit square (y downwards, the figure facing right).
// Defined for any input; points outside the figure give 0.
int rondatikaPart(double x, double y);

// The class at the centre of each of the 32 × 32 cells. Recomputed on every call.
Grid rondatikaGrid();

// The mascot as an n × n image: nearest-cell sampling of the grid, shading lit from the top-left,
// a speckle on the skin and a one-cell dark outline. Non-positive n gives an image without pixels.
Image Icon(int n);

}  // namespace logo
