// Structure of our PNG files, checked without a PNG library (none exists in the Windows tree):
// chunk layout and CRCs, IHDR fields, and the inflated, unfiltered rows against the image.
#include "logo/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "logo/header.h"
#include "logo/rondatika.h"

namespace logo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// PNG stores its integers highest byte first.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The defaults stay in place when no IHDR chunk is met, so a colourType of -1 means that none was
// read.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  int colourType = -1;
  std::vector<std::string> chunks;
  Bytes samples;  // unfiltered, straight: 3 or 4 bytes a pixel
};

// Picks the neighbour closest to a + b - c, with ties going to a, then b. For a = 10, b = 20, c =
// 10, p is 20 and b wins. The tie order must match the encoder's, or the restored bytes differ.
int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A strict little reader for the subset we write; fails the test on anything unexpected.
Decoded decode(const Bytes& png) {
  // ASSERT_ macros need a function returning void, so problems are recorded with EXPECT_ or
  // ADD_FAILURE and the caller still gets a Decoded.
  Decoded d;
  const Bytes sig = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(png.size() >= 8 && Bytes(png.begin(), png.begin() + 8) == sig) << "signature";
  Bytes idat;
  std::size_t at = 8;
  // A chunk takes 12 bytes besides its data: 4 each for length, type and CRC.
  while (at + 12 <= png.size()) {
    std::uint32_t len = be32(png, at);
    // The loop condition guarantees at + 12 <= png.size(), so this subtraction cannot wrap below
    // zero.
    if (len > png.size() - at - 12) {
      ADD_FAILURE() << "chunk length beyond the end";
      return d;
    }
    std::string type(png.begin() + at + 4, png.begin() + at + 8);
    d.chunks.push_back(type);
    uLong crc = crc32(0, png.data() + at + 4, 4 + len);
    EXPECT_EQ(be32(png, at + 8 + len), crc) << type << " CRC";
    const std::uint8_t* data = png.data() + at + 8;
    if (type == "IHDR") {
      EXPECT_EQ(len, 13u);
      d.width = be32(png, at + 8);
      d.height = be32(png, at + 12);
      EXPECT_EQ(data[8], 8) << "bit depth";
      d.colourType = data[9];
      EXPECT_EQ(data[10], 0) << "compression";
      EXPECT_EQ(data[11], 0) << "filter method";
      EXPECT_EQ(data[12], 0) << "interlace";
    } else if (type == "IDAT") {
      // The data of all IDAT chunks forms one zlib stream, so it is joined here and inflated only
      // after the loop.
      idat.insert(idat.end(), data, data + len);
    }
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size()) << "trailing bytes";
  const int bpp = d.colourType == 6 ? 4 : 3;
  const std::size_t stride = d.width * bpp;
  // Each row is preceded by one byte naming its filter.
  Bytes raw((stride + 1) * d.height);
  // Holds the buffer's capacity going in and the number of bytes produced coming out, which is why
  // it is compared with raw.size() afterwards.
  uLongf rawLen = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &rawLen, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
  EXPECT_EQ(rawLen, raw.size());
  d.samples.assign(stride * d.height, 0);
  // Rows go top to bottom and bytes left to right because a, b and c are taken from samples
  // already restored.
  for (std::size_t y = 0; y < d.height; y++) {
    int filter = raw[y * (stride + 1)];
    EXPECT_LE(filter, 4) << "row " << y;
    for (std::size_t i = 0; i < stride; i++) {
      int x = raw[y * (stride + 1) + 1 + i];
      // The same channel in the pixel to the left (a), above (b) and above left (c); neighbours
      // outside the image count as 0.
      int a = i >= std::size_t(bpp) ? d.samples[y * stride + i - bpp] : 0;
      int b = y > 0 ? d.samples[(y - 1) * stride + i] : 0;
      int c = i >= std::size_t(bpp) && y > 0 ? d.samples[(y - 1) * stride + i - bpp] : 0;
      int pred = filter == 0   ? 0
                 : filter == 1 ? a
                 : filter == 2 ? b
                 : filter == 3 ? (a + b) / 2
                               : paeth(a, b, c);
      // The cast wraps modulo 256, undoing the encoder's wrapped subtraction: 250 + 10 = 260 is
      // stored as 4.
      d.samples[y * stride + i] = static_cast<std::uint8_t>(x + pred);
    }
  }
  return d;
}

// The straight samples an image should decode to.
Bytes expectedSamples(const Image& img, bool alpha) {
  Bytes out;
  for (int y = 0; y < img.height(); y++) {
    for (int x = 0; x < img.width(); x++) {
      Pixel p = img.get(x, y);
      // Adding half the alpha rounds to nearest. At alpha 255 the added 127 is lost in the
      // division and v comes back unchanged; alpha 0 is split off to avoid dividing by zero.
      auto un = [&](int v) { return p.a == 0 ? 0 : (v * 255 + p.a / 2) / p.a; };
      out.push_back(static_cast<std::uint8_t>(un(p.r)));
      out.push_back(static_cast<std::uint8_t>(un(p.g)));
      out.push_back(static_cast<std::uint8_t>(un(p.b)));
      if (alpha) out.push_back(p.a);
    }
  }
  return out;
}

TEST(Png, StructureAndPixels) {
  // The three pixels not set stay transparent black, so the image mixes alpha 0, 110 and 255.
  Image translucent(3, 2);
  translucent.set(0, 0, {0, 0, 0, 110});
  translucent.set(1, 0, {50, 100, 110, 110});
  translucent.set(2, 1, {1, 2, 3, 255});
  struct Case {
    const char* name;
    Image img;
    int colourType;
  };
  const Case cases[] = {
      {"icon 16", Icon(16), 6},        {"icon 32", Icon(32), 6},        {"icon 256", Icon(256), 6},
      {"banner", Header(460, 190), 2}, {"translucent", translucent, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = decode(PNG(c.img));
    EXPECT_EQ(d.width, std::uint32_t(c.img.width()));
    EXPECT_EQ(d.height, std::uint32_t(c.img.height()));
    EXPECT_EQ(d.colourType, c.colourType);
    // front() and back() need a non-empty list, so a short one ends the test here.
    ASSERT_GE(d.chunks.size(), 3u);
    EXPECT_EQ(d.chunks.front(), "IHDR");
    EXPECT_EQ(d.chunks.back(), "IEND");
    for (std::size_t i = 1; i + 1 < d.chunks.size(); i++) EXPECT_EQ(d.chunks[i], "IDAT");
    EXPECT_EQ(d.samples, expectedSamples(c.img, c.colourType == 6));
  }
}

// The expected bytes are worked out by hand, so this test does not lean on the formula in
// expectedSamples.
TEST(Png, StraightAlpha) {
  Image img(1, 1);
  img.set(0, 0, {50, 100, 110, 110});
  Decoded d = decode(PNG(img));
  // 50 × 255 / 110 = 115.9 → 116; 100 → 231.8 → 232; 110 → 255.
  EXPECT_EQ(d.samples, (Bytes{116, 232, 255, 110}));
}

// Image(0, 5) has one positive side, yet the constructor reduces it to no pixels as well.
TEST(Png, ImagesWithoutPixelsHaveNoPng) {
  EXPECT_TRUE(PNG(Image()).empty());
  EXPECT_TRUE(PNG(Icon(0)).empty());
  EXPECT_TRUE(PNG(Image(0, 5)).empty());
}

}  // namespace
}  // namespace logo
