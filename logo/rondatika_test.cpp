#include "logo/rondatika.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

namespace logo {
namespace {

TEST(RondatikaGrid, ClassCounts) {
  Grid g = rondatikaGrid();
  int counts[kClassCount] = {};
  for (const auto& row : g) {
    for (std::uint8_t c : row) counts[c]++;
  }
  const int expected[kClassCount] = {530, 326, 86, 36, 19, 10, 6, 3, 2, 6};
  for (int c = 0; c < kClassCount; c++) EXPECT_EQ(counts[c], expected[c]) << "class " << c;
}

TEST(RondatikaGrid, NamedCells) {
  Grid g = rondatikaGrid();
  // {row, column} → class.
  const std::map<std::pair<int, int>, int> named = {
      // The tip of the top spike, and its neighbour whose centre sits on the spike's edge in
      // exact arithmetic but just outside it in floating point.
      {{4, 8}, kSpike},   {{4, 7}, kEmpty},     {{10, 16}, kPupil},   {{10, 17}, kPupil},
      {{11, 17}, kPupil}, {{12, 27}, kNostril}, {{12, 28}, kNostril}, {{17, 19}, kTooth},
      {{17, 20}, kMouth}, {{17, 21}, kTooth},   {{17, 22}, kMouth},   {{17, 23}, kTooth},
      {{17, 24}, kTooth}, {{17, 25}, kMouth},   {{17, 26}, kTooth},   {{17, 27}, kMouth},
      {{18, 21}, kTooth}, {{18, 26}, kTooth},   {{19, 20}, kTooth},   {{19, 22}, kTooth},
      {{19, 25}, kTooth},
  };
  for (const auto& [cell, cls] : named) {
    EXPECT_EQ(g[cell.first][cell.second], cls) << "row " << cell.first << " col " << cell.second;
  }
  // Row 4 holds exactly one figure cell; the neck reaches the bottom row in columns 6 to 15.
  for (int k = 0; k < 32; k++) {
    EXPECT_EQ(g[4][k] != kEmpty, k == 8) << "row 4 col " << k;
    EXPECT_EQ(g[31][k] != kEmpty, k >= 6 && k <= 15) << "row 31 col " << k;
  }
  // Eye and pupil only in rows 9 to 11, columns 15 to 17.
  for (int r = 0; r < 32; r++) {
    for (int k = 0; k < 32; k++) {
      if (g[r][k] == kEye || g[r][k] == kPupil) {
        EXPECT_TRUE(r >= 9 && r <= 11 && k >= 15 && k <= 17) << r << "," << k;
      }
    }
  }
}

TEST(RondatikaPart, BoundariesAndPrecedence) {
  // The eye's circle counts as inside; 0.055 is not exact in binary, so probe the centre row.
  EXPECT_TRUE(inEllipse(0.5, 0.25, 0.5, 0.5, 0.25, 0.25));  // exactly on the circle
  EXPECT_FALSE(inEllipse(0.5, 0.2499, 0.5, 0.5, 0.25, 0.25));
  EXPECT_EQ(rondatikaPart(0.48, 0.33), kEye);    // inside the skull as well
  EXPECT_EQ(rondatikaPart(0.52, 0.33), kPupil);  // eye centre lies in the pupil
  EXPECT_EQ(rondatikaPart(0.6, 0.53), kTooth);   // tooth wins over the skin of the snout
  EXPECT_EQ(rondatikaPart(0.5, 0.26), kBrow);    // brow wins over the skull
  EXPECT_EQ(rondatikaPart(0.46, 0.285), kSkin);  // lower part of the brow ellipse is skin
  EXPECT_EQ(rondatikaPart(0.12, 0.43), kSpike);  // spikes show where no other region lies...
  EXPECT_EQ(rondatikaPart(0.26, 0.2), kSkin);    // ...and the skull covers the top one's centre
  for (auto [x, y] : {std::pair{-0.5, 0.5}, {1.5, 0.5}, {0.5, -1.0}, {0.5, 2.0}, {-1e300, 1e300}}) {
    EXPECT_EQ(rondatikaPart(x, y), kEmpty) << x << "," << y;
  }
}

int countPixels(const Image& img, Pixel p) {
  int n = 0;
  for (int y = 0; y < img.height(); y++) {
    for (int x = 0; x < img.width(); x++) n += img.get(x, y) == p;
  }
  return n;
}

TEST(Icon, Size32Figures) {
  Image img = Icon(32);
  ASSERT_EQ(img.width(), 32);
  ASSERT_EQ(img.height(), 32);
  const Pixel outline{17, 33, 12, 255};
  const Pixel clear{0, 0, 0, 0};
  EXPECT_EQ(countPixels(img, outline), 90);
  EXPECT_EQ(countPixels(img, clear), 440);
  int alphaOther = 0;
  for (int y = 0; y < 32; y++) {
    for (int x = 0; x < 32; x++) {
      Pixel p = img.get(x, y);
      alphaOther += p.a != 0 && p.a != 255;
    }
  }
  EXPECT_EQ(alphaOther, 0);
  EXPECT_EQ(1024 - 90 - 440, 494);
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(img.get(x, y), clear);

  struct Named {
    int x, y;
    Pixel p;
  };
  const Named named[] = {
      {8, 4, {255, 204, 76, 255}},   // spike tip, shade clamped to 1
      {7, 4, outline},               // left of it
      {16, 10, {22, 22, 17, 255}},   // pupil
      {20, 10, {82, 148, 60, 255}},  // speckled skin
      {10, 5, {117, 193, 81, 255}},  // unspeckled skin with rim light
  };
  for (const Named& n : named) EXPECT_EQ(img.get(n.x, n.y), n.p) << n.x << "," << n.y;
}

// Read from the rendered icon: every skin cell shows its shade (lit from the top-left, rim light
// and shadow at empty neighbours) either as it is or darkened by 0.88, the speckle; 49 of the
// 326 skin cells show it darkened.
TEST(Icon, FortyNineSpeckledSkinCells) {
  const Grid g = rondatikaGrid();
  const Image img = Icon(32);
  const auto empty = [&](int x, int y) {
    return x < 0 || y < 0 || x >= 32 || y >= 32 || g[y][x] == kEmpty;
  };
  int skin = 0, speckled = 0;
  for (int gy = 0; gy < 32; gy++) {
    for (int gx = 0; gx < 32; gx++) {
      if (g[gy][gx] != kSkin) continue;
      skin++;
      double s = 0.55 - ((gx + gy - 32) * 0.03125) * 0.6;
      if (empty(gx - 1, gy - 1)) s = s + 0.35;
      if (empty(gx + 1, gy + 1) || empty(gx, gy + 1)) s = s - 0.35;
      const rgb shade = mix(palette[kSkin][0], palette[kSkin][1], std::clamp(s, 0.0, 1.0));
      const Pixel plain = rgba(shade, 1);
      const Pixel dark = rgba(mul(shade, 0.88), 1);
      ASSERT_NE(plain, dark);
      const Pixel p = img.get(gx, gy);
      ASSERT_TRUE(p == plain || p == dark) << "cell " << gx << "," << gy;
      speckled += p == dark;
    }
  }
  EXPECT_EQ(skin, 326);
  EXPECT_EQ(speckled, 49);
}

TEST(Icon, SamplesCellsAtEverySize) {
  Image ref = Icon(32);  // one pixel a cell
  for (int n : {16, 48, 64, 96, 256, 33, 7}) {
    Image img = Icon(n);
    ASSERT_EQ(img.width(), n);
    for (int y = 0; y < n; y++) {
      for (int x = 0; x < n; x++) {
        ASSERT_EQ(img.get(x, y), ref.get(x * 32 / n, y * 32 / n)) << n << ": " << x << "," << y;
      }
    }
  }
  // At 256 a cell is an 8 × 8 block; at 16 pixel (i, j) shows cell (2i, 2j).
  Image big = Icon(256);
  EXPECT_EQ(big.get(8 * 8 + 7, 4 * 8 + 7), ref.get(8, 4));
  Image small = Icon(16);
  EXPECT_EQ(small.get(4, 2), ref.get(8, 4));
}

TEST(Icon, RepeatableAndEmptyForNonPositiveSizes) {
  EXPECT_EQ(Icon(48), Icon(48));
  for (int n : {0, -1, -256}) {
    Image img = Icon(n);
    EXPECT_EQ(img.width(), 0);
    EXPECT_EQ(img.height(), 0);
    EXPECT_TRUE(img.bytes().empty());
  }
}

}  // namespace
}  // namespace logo
