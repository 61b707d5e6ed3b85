#include "logo/image.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "logo/header.h"

namespace logo {
namespace {

Pixel px(std::uint8_t v) { return {v, v, v, 255}; }

// A 4 × 1 strip of four grey levels.
Image strip() {
  Image img(4, 1);
  for (int x = 0; x < 4; ++x) img.set(x, 0, px(static_cast<std::uint8_t>(10 * (x + 1))));
  return img;
}

std::vector<int> row(const Image& img) {
  std::vector<int> r;
  for (int x = 0; x < img.width(); ++x) r.push_back(img.get(x, 0).r);
  return r;
}

TEST(ScaledNearest, PicksTheSourcePixelUnderEachCentre) {
  struct Case {
    int w;
    std::vector<int> want;
  } cases[] = {
      {4, {10, 20, 30, 40}},                  // same size: unchanged
      {8, {10, 10, 20, 20, 30, 30, 40, 40}},  // 200 %: even 2-pixel blocks
      {5, {10, 20, 30, 30, 40}},              // 125 %: one block of 2, no blended colour
      {6, {10, 20, 20, 30, 40, 40}},          // 150 %
      {2, {20, 40}},                          // 50 %: every other pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const Image out = scaledNearest(strip(), c.w, 1);
    ASSERT_EQ(out.width(), c.w);
    EXPECT_EQ(row(out), c.want);
  }
  EXPECT_EQ(scaledNearest(strip(), 0, 1).width(), 0);
  EXPECT_EQ(scaledNearest(Image(), 5, 5).width(), 0);
}

// The banner as the window shows it at 125, 150 and 200 %: only colours of the 96-DPI banner
// (alpha included), and at 200 % each banner pixel as a 2 × 2 block.
TEST(ScaledNearest, BannerKeepsItsColoursAtEveryScale) {
  const Image base = Header(460, 190);
  auto key = [](Pixel p) { return std::make_tuple(p.r, p.g, p.b, p.a); };
  std::set<std::tuple<int, int, int, int>> colours;
  for (int y = 0; y < base.height(); ++y) {
    for (int x = 0; x < base.width(); ++x) colours.insert(key(base.get(x, y)));
  }
  for (const auto& [w, h] : {std::pair{575, 238}, std::pair{690, 285}, std::pair{920, 380}}) {
    SCOPED_TRACE(w);
    const Image big = scaledNearest(base, w, h);
    int foreign = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) foreign += !colours.count(key(big.get(x, y)));
    }
    EXPECT_EQ(foreign, 0);
  }
  const Image twice = scaledNearest(base, 920, 380);
  for (int y = 0; y < 380; ++y) {
    for (int x = 0; x < 920; ++x)
      ASSERT_EQ(twice.get(x, y), base.get(x / 2, y / 2)) << x << "," << y;
  }
}

}  // namespace
}  // namespace logo
