#include "logo/header.h"

#include <gtest/gtest.h>

#include "logo/rondatika.h"

namespace logo {
namespace {

class Banner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { img_ = new Image(Header(460, 190)); }
  static void TearDownTestSuite() {
    delete img_;
    img_ = nullptr;
  }
  static const Image& img() { return *img_; }

 private:
  static inline Image* img_ = nullptr;
};

TEST_F(Banner, NamedPixels) {
  ASSERT_EQ(img().width(), 460);
  ASSERT_EQ(img().height(), 190);
  struct Named {
    int x, y;
    Pixel p;
    const char* what;
  };
  const Named named[] = {
      {0, 0, {17, 20, 40, 255}, "sky at the top"},
      {12, 0, {229, 229, 255, 255}, "first star"},
      {13, 1, {229, 229, 255, 255}, "first star, far corner"},
      {0, 152, {36, 57, 93, 255}, "column 0, surface line (sky)"},
      {0, 153, {33, 58, 22, 255}, "column 0, first grass row"},
      {182, 10, {19, 22, 44, 255}, "mascot corner keeps the sky"},
      {95, 120, {16, 24, 41, 255}, "shadow right of the first row of Р"},
      {96, 120, {16, 24, 41, 255}, "shadow right of the first row of Р"},
  };
  for (const Named& n : named) EXPECT_EQ(img().get(n.x, n.y), n.p) << n.what;
  for (int x = 0; x < 12; x++) EXPECT_EQ(img().get(x, 0), img().get(0, 0)) << "no star before x 12";
  for (int y = 153; y <= 160; y++) EXPECT_EQ(img().get(0, y).a, 255);
  for (int y = 161; y < 190; y++) EXPECT_EQ(img().get(0, y), (Pixel{39, 26, 16, 255})) << y;
  for (int x = 71; x <= 76; x++) EXPECT_EQ(img().get(x, 118), (Pixel{127, 227, 91, 255})) << x;
}

TEST_F(Banner, OpaqueEverywhere) {
  for (int y = 0; y < 190; y++) {
    for (int x = 0; x < 460; x++) ASSERT_EQ(img().get(x, y).a, 255) << x << "," << y;
  }
}

// Read from the rendered banner: the stars are squares of 2 × 2 on the even grid, all in the
// upper two thirds (rows 0 to 125); 58 squares, 232 pixels, of which the mascot and the title
// cover 18.
TEST_F(Banner, Stars) {
  const Pixel star{229, 229, 255, 255};
  int visible = 0;
  for (int y = 0; y < 190; y++) {
    for (int x = 0; x < 460; x++) {
      if (img().get(x, y) != star) continue;
      visible++;
      EXPECT_LT(y, 126) << "star below the upper two thirds at " << x << "," << y;
    }
  }
  EXPECT_EQ(visible, 232 - 18);
  // A square shows each of its pixels as a star, or as what covers it; covers hide 18 pixels.
  constexpr int kVisibleStarSquares = 54;  // squares with at least one pixel in sight
  const Image icon = Icon(96);
  int squares = 0, covered = 0;
  for (int cy = 0; cy < 95; cy++) {
    for (int cx = 0; cx < 230; cx++) {
      int stars = 0;
      for (int k = 0; k < 4; k++) stars += img().get(2 * cx + k % 2, 2 * cy + k / 2) == star;
      if (stars == 0) continue;
      squares++;
      for (int k = 0; k < 4; k++) {
        const int x = 2 * cx + k % 2, y = 2 * cy + k / 2;
        if (img().get(x, y) == star) continue;
        covered++;
        const bool underMascot =
            x >= 182 && x < 278 && y >= 10 && y < 106 && icon.get(x - 182, y - 10).a == 255;
        const bool underTitle = y >= 118;
        EXPECT_TRUE(underMascot || underTitle) << "star pixel missing at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(squares, kVisibleStarSquares);
  EXPECT_EQ(covered + (58 - kVisibleStarSquares) * 4, 18);
}

TEST_F(Banner, MascotIsTheIconAt96) {
  Image icon = Icon(96);
  for (int y = 0; y < 96; y++) {
    for (int x = 0; x < 96; x++) {
      Pixel p = icon.get(x, y);
      if (p.a == 255) {
        ASSERT_EQ(img().get(182 + x, 10 + y), p) << x << "," << y;
      }
    }
  }
}

TEST(Brick, ShadowModes) {
  Image img(4, 1);
  img.set(0, 0, {200, 101, 7, 255});
  brick(img, 0, 0, 2, 0.5, {0, 0, 0});
  EXPECT_EQ(img.get(0, 0), (Pixel{100, 50, 3, 255}));  // opaque: scaled, stays opaque
  EXPECT_EQ(img.get(1, 0), (Pixel{0, 0, 0, 110}));     // transparent: translucent black
  EXPECT_EQ(img.get(2, 0), (Pixel{}));
}

TEST(Brick, LitBevel) {
  Image img(4, 4);
  brick(img, 0, 0, 4, 1, {0.4, 0.8, 1.0});
  const Pixel light = rgba({0.4 * 1.25, 0.8 * 1.25, 1.0 * 1.25}, 1);
  const Pixel dark = rgba({0.4 * 0.6, 0.8 * 0.6, 1.0 * 0.6}, 1);
  const Pixel plain = rgba({0.4, 0.8, 1.0}, 1);
  EXPECT_EQ(light, (Pixel{127, 255, 255, 255}));
  const Pixel expected[4][4] = {{light, light, light, light},
                                {light, plain, plain, dark},
                                {light, plain, plain, dark},
                                {light, dark, dark, dark}};
  for (int y = 0; y < 4; y++) {
    for (int x = 0; x < 4; x++) EXPECT_EQ(img.get(x, y), expected[y][x]) << x << "," << y;
  }
}

TEST(Blend, SourceOverPremultiplied) {
  Image dst(2, 1);
  dst.set(0, 0, {100, 100, 100, 255});
  dst.set(1, 0, {100, 100, 100, 255});
  Image src(3, 1);
  src.set(0, 0, {0, 0, 0, 0});       // transparent: dst unchanged
  src.set(1, 0, {10, 20, 30, 110});  // translucent: s + d × (1 − 110/255)
  src.set(2, 0, {9, 9, 9, 255});     // falls outside dst: dropped
  blend(dst, src, 0, 0);
  EXPECT_EQ(dst.get(0, 0), (Pixel{100, 100, 100, 255}));
  EXPECT_EQ(dst.get(1, 0), (Pixel{66, 76, 86, 255}));
  // Opaque source pixels replace; a translucent one over nothing becomes opaque.
  Image empty(1, 1);
  blend(empty, src, -2, 0);
  EXPECT_EQ(empty.get(0, 0), (Pixel{9, 9, 9, 255}));
  Image empty2(1, 1);
  blend(empty2, src, -1, 0);
  EXPECT_EQ(empty2.get(0, 0), (Pixel{10, 20, 30, 255}));
}

TEST(TitleFont, GlyphsOfTheTitle) {
  const Glyph* d = titleFont(U'Д');
  ASSERT_NE(d, nullptr);
  EXPECT_EQ((*d)[5], "11111");
  EXPECT_EQ(titleFont(U'Z'), nullptr);
  for (char32_t c : {U'Р', U'О', U'Н', U'Д', U'А', U'Т', U'И', U'К'}) {
    const Glyph* g = titleFont(c);
    ASSERT_NE(g, nullptr);
    for (auto row : *g) EXPECT_EQ(row.size(), 5u);
  }
}

TEST(HeaderSizes, NarrowAndEmptyBannersClipInsteadOfFailing) {
  for (auto [w, h] : {std::pair{100, 190}, {10, 190}, {317, 200}, {1, 1}}) {
    Image img = Header(w, h);
    EXPECT_EQ(img.width(), w);
    EXPECT_EQ(img.height(), h);
    if (h >= 190) {
      EXPECT_EQ(img.get(0, 0), (Pixel{17, 20, 40, 255}));
    }
  }
  // Below 318 pixels the title starts left of the image; the part inside is drawn as usual.
  Image narrow = Header(316, 190);  // title at x = −1: its first lit column is clipped
  EXPECT_EQ(narrow.get(0, 119), Header(460, 190).get(72, 119));
  EXPECT_TRUE(Header(0, 190).bytes().empty());
  EXPECT_TRUE(Header(460, -1).bytes().empty());
}

}  // namespace
}  // namespace logo
