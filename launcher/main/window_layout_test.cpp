#include "launcher/main/window_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "logo/header.h"

namespace launcher {
namespace {

TEST(WindowLayoutTest, BannerRowsBottomUp) {
  const logo::Image img = logo::Header(460, 190);
  const std::vector<std::uint8_t> bits = bgrBottomUp(img);
  ASSERT_EQ(bits.size(), 349600u);
  const logo::Pixel bottomLeft = img.get(0, 189);
  EXPECT_EQ(bits[0], bottomLeft.b);
  EXPECT_EQ(bits[1], bottomLeft.g);
  EXPECT_EQ(bits[2], bottomLeft.r);
  EXPECT_EQ(bits[3], 0);
  // Every pixel in its place: row y of the image is row 189 - y of the result.
  for (int y = 0; y < 190; y++) {
    for (int x = 0; x < 460; x++) {
      const logo::Pixel p = img.get(x, y);
      const size_t at = (static_cast<size_t>(189 - y) * 460 + static_cast<size_t>(x)) * 4;
      ASSERT_EQ(bits[at], p.b) << x << "," << y;
      ASSERT_EQ(bits[at + 1], p.g) << x << "," << y;
      ASSERT_EQ(bits[at + 2], p.r) << x << "," << y;
      ASSERT_EQ(bits[at + 3], 0) << x << "," << y;
    }
  }
}

TEST(WindowLayoutTest, SmallImagesAndAlphaDropped) {
  logo::Image img(2, 2);
  img.set(0, 0, {1, 2, 3, 4});
  img.set(1, 0, {5, 6, 7, 8});
  img.set(0, 1, {9, 10, 11, 12});
  img.set(1, 1, {13, 14, 15, 16});
  const std::vector<std::uint8_t> expected = {11, 10, 9, 0, 15, 14, 13, 0, 3, 2, 1, 0, 7, 6, 5, 0};
  EXPECT_EQ(bgrBottomUp(img), expected);
  EXPECT_TRUE(bgrBottomUp(logo::Image()).empty());
}

TEST(WindowLayoutTest, CentredOrigin) {
  struct Case {
    int sw, sh, ow, oh;
    Point at;
  } cases[] = {
      {1024, 768, 466, 569, {279, 99}}, {1920, 1080, 460, 540, {730, 270}},
      {1025, 769, 466, 570, {279, 99}},  // odd remainder truncated
      {400, 500, 466, 569, {-33, -34}},  // smaller screen: negative, toward zero
      {465, 568, 466, 569, {0, 0}},      // -1 / 2 truncates to 0, not -1
      {0, 0, 466, 569, {-233, -284}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(centredOrigin(c.sw, c.sh, c.ow, c.oh), c.at) << c.sw << "x" << c.sh;
  }
}

// A text `width` pixels wide at the body font's 19 pixels, narrowing in proportion as the font
// does, in a box `box` pixels wide.
TEST(WindowLayoutTest, SmallerFittingHeight) {
  struct Case {
    int width, box;
    std::optional<int> want;
    std::vector<int> tried;
  } cases[] = {
      {430, 420, 18, {18}},                            // just too wide: one size down
      {500, 420, 15, {18, 17, 16, 15}},                // 500 * 15 / 19 = 394
      {560, 420, 14, {18, 17, 16, 15, 14}},            // only the floor fits
      {600, 420, std::nullopt, {18, 17, 16, 15, 14}},  // not even the floor: cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<int> tried;
    const auto got = smallerFittingHeight(19, kMinTextHeight, [&](int h) {
      tried.push_back(h);
      return c.width * h / 19 <= c.box;
    });
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(tried, c.tried);
  }
  EXPECT_EQ(smallerFittingHeight(14, 14, [](int) { return true; }), std::nullopt);
}

TEST(WindowLayoutTest, ScaledValues) {
  struct Case {
    int v, dpi, want;
  } cases[] = {
      {460, 96, 460},  {460, 120, 575}, {460, 144, 690},
      {460, 192, 920}, {540, 120, 675}, {19, 120, 24},  // 23.75
      {19, 144, 29},                                    // 28.5: a half rounds up, as MulDiv does
      {2, 120, 3},     {-19, 144, -29},                 // and away from zero below it
      {1, 72, 1},      {1, 24, 0},      {0, 144, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaled(c.v, c.dpi), c.want) << c.v << " at " << c.dpi;
  }
  EXPECT_EQ(scaledThickness(1, 24), 1) << "a border keeps a pixel";
  EXPECT_EQ(scaledThickness(3, 144), 5);
  EXPECT_EQ(scaledThickness(0, 144), 0);
}

TEST(WindowLayoutTest, ScaledRects) {
  struct Case {
    Rect r;
    int dpi;
    Rect want;
  } cases[] = {
      {{150, 232, 420, 258}, 96, {150, 232, 420, 258}},
      {{150, 232, 420, 258}, 120, {188, 290, 525, 323}},  // edges scaled, not the size
      {{144, 263, 426, 265}, 144, {216, 395, 639, 398}},
      {{144, 263, 426, 265}, 48, {72, 132, 213, 133}},  // 2 px at 50 %: one
      {{10, 10, 11, 11}, 24, {3, 3, 4, 4}},             // a pixel stays a pixel
      {{10, 10, 10, 11}, 192, {20, 20, 20, 22}},        // empty stays empty
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaled(c.r, c.dpi), c.want) << c.r.l << "," << c.r.t << " at " << c.dpi;
  }
}

TEST(WindowLayoutTest, ScaledBanner) {
  const logo::Image base = logo::Header(460, 190);
  EXPECT_EQ(scaledBanner(base, 96), base);
  const logo::Image at120 = scaledBanner(base, 120);
  EXPECT_EQ(at120.width(), 575);
  EXPECT_EQ(at120.height(), 238);
  EXPECT_EQ(scaledBanner(base, 192), logo::scaledNearest(base, 920, 380));
}

TEST(WindowLayoutTest, IconSizes) {
  EXPECT_EQ(iconSizes(96, 32, 16), (IconSizes{64, 64})) << "the one 64-pixel icon at 96";
  EXPECT_EQ(iconSizes(144, 48, 24), (IconSizes{48, 24}));
  EXPECT_EQ(iconSizes(192, 64, 32), (IconSizes{64, 32}));
}

}  // namespace
}  // namespace launcher
