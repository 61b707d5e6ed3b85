/*
 * Paints the banner back to front: sky, stars and hills pixel by pixel, then the mascot blended
 * over them, then the title brick by brick. The order matters, since each step covers or darkens
 * what is already there. Colours stay unclamped doubles until rgba() packs them, and the variation
 * comes from hash() with fixed seeds, so the same size gives the same scenery and title.
 */
#include "logo/header.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "logo/rondatika.h"

namespace logo {

namespace {

struct FontEntry {
  char32_t letter;
  Glyph glyph;
};

constexpr FontEntry kFont[] = {
    {U'Р', {"1111.", "1...1", "1...1", "1111.", "1....", "1....", "1...."}},
    {U'О', {".111.", "1...1", "1...1", "1...1", "1...1", "1...1", ".111."}},
    {U'Н', {"1...1", "1...1", "1...1", "11111", "1...1", "1...1", "1...1"}},
    {U'Д', {".111.", ".1.1.", ".1.1.", ".1.1.", ".1.1.", "11111", "1...1"}},
    {U'А', {".111.", "1...1", "1...1", "11111", "1...1", "1...1", "1...1"}},
    {U'Т', {"11111", "..1..", "..1..", "..1..", "..1..", "..1..", "..1.."}},
    {U'И', {"1...1", "1...1", "1..11", "1.1.1", "11..1", "1...1", "1...1"}},
    {U'К', {"1...1", "1..1.", "1.1..", "11...", "1.1..", "1..1.", "1...1"}},
};

constexpr char32_t kTitle[] = {U'Р', U'О', U'Н', U'Д', U'А', U'Т', U'И', U'К', U'А'};

const rgb kTitleGreen = {0.42, 0.75, 0.30};
const rgb kTitleGold = {0.95, 0.75, 0.25};
const rgb kSkyTop = {0.07, 0.08, 0.16};
const rgb kSkyBottom = {0.16, 0.26, 0.42};
const rgb kStar = {0.90, 0.90, 1.00};
const rgb kGrassDark = {0.30, 0.58, 0.20};
const rgb kGrassLight = {0.42, 0.72, 0.28};
const rgb kEarthDark = {0.45, 0.30, 0.18};
const rgb kEarthLight = {0.58, 0.40, 0.25};
const rgb kStone = {0.50, 0.50, 0.52};

}  // namespace

const Glyph* titleFont(char32_t letter) {
  for (const FontEntry& e : kFont) {
    if (e.letter == letter) return &e.glyph;
  }
  return nullptr;
}

rgb grassTop(int x, int y) {
  double n = hash(x, y, 1);
  // Halved coordinates give 2 × 2 blocks the same m, so brightness varies in larger patches, from
  // 0.9 to 1.
  double m = hash(x / 2, y / 2, 7);
  double f = 0.9 + 0.1 * m;
  return mul(mix(kGrassDark, kGrassLight, n), f);
}

rgb grassSide(int x, int y) {
  // Hashing only x gives each column one fringe depth: a hash of 0.5 gives 1.25, cut to 1, so the
  // depth is 4.
  int e = static_cast<int>(hash(x, 0, 3) * 2.5) + 3;
  if (y < e) return mul(grassTop(x, y), 0.95);
  rgb colour = mix(kEarthDark, kEarthLight, hash(x, y, 2));
  if (hash(x, y, 5) > 0.9) colour = kStone;
  return colour;
}

void blend(Image& dst, const Image& src, int x0, int y0) {
  for (int y = 0; y < src.height(); y++) {
    for (int x = 0; x < src.width(); x++) {
      Pixel s = src.get(x, y);
      // Writing here would turn even a transparent destination pixel opaque.
      if (s.a == 0) continue;
      Pixel d = dst.get(x0 + x, y0 + y);
      // The source is already multiplied by its alpha, so only the destination is scaled: 10 over
      // 100 at alpha 110 gives 66.
      double k = 1 - s.a / 255.0;
      dst.set(x0 + x, y0 + y,
              {static_cast<std::uint8_t>(s.r + d.r * k), static_cast<std::uint8_t>(s.g + d.g * k),
               static_cast<std::uint8_t>(s.b + d.b * k), 255});
    }
  }
}

void brick(Image& img, int x0, int y0, int size, double f, const rgb& colour) {
  for (int i = 0; i < size; i++) {
    for (int j = 0; j < size; j++) {
      int x = x0 + j;
      int y = y0 + i;
      if (f < 1) {
        Pixel p = img.get(x, y);
        if (p.a != 0) {
          img.set(x, y,
                  {static_cast<std::uint8_t>(p.r * f), static_cast<std::uint8_t>(p.g * f),
                   static_cast<std::uint8_t>(p.b * f), 255});
        } else {
          img.set(x, y, {0, 0, 0, 110});
        }
        continue;
      }
      double bevel = 1;
      // The light edge is tested first, so it wins the top-right and bottom-left corners.
      if (j == 0 || i == 0) {
        bevel = 1.25;
      } else if (j == size - 1 || i == size - 1) {
        bevel = 0.6;
      }
      img.set(x, y, rgba({colour[0] * bevel, colour[1] * bevel, colour[2] * bevel}, 1));
    }
  }
}

void drawTitle(Image& img, int x0, int y0) {
  for (int i = 0; i < static_cast<int>(std::size(kTitle)); i++) {
    const rgb& colour = i < 4 ? kTitleGreen : kTitleGold;
    const Glyph* glyph = titleFont(kTitle[i]);
    if (glyph == nullptr) continue;
    for (int j = 0; j < 7; j++) {
      std::string_view row = (*glyph)[j];
      for (int k = 0; k < static_cast<int>(row.size()); k++) {
        if (row[k] != '1') continue;
        int px = x0 + 6 * k + 36 * i;
        int py = y0 + 6 * j;
        // The shadow goes first and reaches only right and down, onto cells drawn later, so it
        // never darkens a lit brick of the title.
        brick(img, px + 2, py + 2, 6, 0.5, {0, 0, 0});
        // Adding 7 * i makes the two А letters draw on different noise, so their bricks are not
        // shaded as copies.
        double b = 0.85 + 0.15 * hash(k + 7 * i, j, 4);
        brick(img, px, py, 6, 1, mul(colour, b));
      }
    }
  }
}

Image Header(int w, int h) {
  Image img(w, h);
  // Must come before the vector, where a negative w would turn into a huge size.
  if (img.width() == 0) return img;
  // The surface line depends only on the column: work it out once per column.
  std::vector<double> surface(static_cast<std::size_t>(w));
  for (int x = 0; x < w; x++) {
    // Rounds down to a multiple of 4 for blocky steps: at h = 190, column 0 gives 152.2, so 152,
    // and grass starts at row 153.
    surface[x] =
        4 * std::floor(((h - 26) - 14 * std::sin(0.018 * x + 1) - 8 * std::sin(0.047 * x)) * 0.25);
  }
  for (int y = 0; y < h; y++) {
    rgb sky = mix(kSkyTop, kSkyBottom, static_cast<double>(y) / h);
    for (int x = 0; x < w; x++) {
      rgb colour = sky;
      if (hash(x / 2, y / 2, 11) > 0.996 && y < (2 * h) / 3) colour = kStar;
      double g = surface[x];
      if (y > g) {
        colour = mul(grassTop(x / 4, y / 4), 0.35);
        // Row 8 lies below the deepest fringe of 5 rows, so this is earth or stone, never grass.
        if (y > g + 8) colour = mul(grassSide((x / 4) % 16, 8), 0.3);
      }
      img.set(x, y, rgba(colour, 1));
    }
  }
  blend(img, Icon(96), (w - 96) / 2, 10);
  drawTitle(img, (w - 318) / 2, 118);
  return img;
}

}  // namespace logo
