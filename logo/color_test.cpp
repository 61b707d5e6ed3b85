#include "logo/color.h"

#include <gtest/gtest.h>

namespace logo {
namespace {

TEST(Hash, KnownValues) {
  struct Case {
    int x, y, seed;
    unsigned numerator;
  };
  const Case cases[] = {{0, 0, 0, 21539}, {1, 0, 0, 3371}};
  for (const Case& c : cases) {
    EXPECT_EQ(hash(c.x, c.y, c.seed), c.numerator / 65535.0) << c.x << "," << c.y << "," << c.seed;
  }
  // The speckle value named for icon cell (20, 10).
  EXPECT_NEAR(hash(20, 10, 31), 0.8394, 5e-5);
}

TEST(Hash, StaysInUnitRangeAndWrapsForNegatives) {
  for (int i = -300; i < 300; i++) {
    double h = hash(i * 7919, -i * 104729, i);
    EXPECT_GE(h, 0.0);
    EXPECT_LE(h, 1.0);
  }
  // Negative inputs are their 32-bit two's complement: -1 and 0xFFFFFFFF are one number.
  EXPECT_EQ(hash(-1, 0, 0), hash(static_cast<int>(0xFFFFFFFFu), 0, 0));
}

TEST(Rgba, TruncatesAfterClampingThePremultipliedValue) {
  EXPECT_EQ(rgba({1.0, 0.07, 0.9999}, 1), (Pixel{255, 17, 254, 255}));
  EXPECT_EQ(rgba({1.25, -0.5, 0.0}, 1), (Pixel{255, 0, 0, 255}));
  // Colour × alpha first, then clamp each result on its own.
  EXPECT_EQ(rgba({2.0, 1.0, 0.5}, 0.5), (Pixel{255, 127, 63, 127}));
  EXPECT_EQ(rgba({0.07, 0.13, 0.05}, 1), (Pixel{17, 33, 12, 255}));
}

TEST(Mix, InterpolatesWithoutClamping) {
  EXPECT_EQ(mix({0, 0.5, 1}, {1, 0.5, 0}, 0.25), (rgb{0.25, 0.5, 0.75}));
  EXPECT_EQ(mix({0, 0, 0}, {1, 1, 1}, 2), (rgb{2, 2, 2}));
  EXPECT_EQ(mul({0.5, 1, 2}, 0.5), (rgb{0.25, 0.5, 1}));
}

}  // namespace
}  // namespace logo
