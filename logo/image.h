// The raster type every artwork function draws into.
#pragma once

#include <cstdint>
#include <vector>

namespace logo {

// One pixel: 8-bit R, G, B, A. Colours are alpha-premultiplied (no colour exceeds its alpha).
struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};

// A width × height RGBA raster, origin top-left, rows stored top to bottom, 4 bytes a pixel.
// A new image is transparent black. Plain value: copy or move freely; whoever made it owns it.
class Image {
 public:
  Image() = default;
  // Negative sizes are taken as 0: the image then has no pixels.
  Image(int width, int height);

  int width() const { return w_; }
  int height() const { return h_; }

  // (0, 0, 0, 0) outside the image.
  Pixel get(int x, int y) const;
  // Does nothing outside the image.
  void set(int x, int y, Pixel p);

  // The raw bytes, row by row: 4 × width() bytes a row.
  const std::vector<std::uint8_t>& bytes() const { return px_; }

  friend bool operator==(const Image&, const Image&) = default;

 private:
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }

  int w_ = 0;
  int h_ = 0;
  std::vector<std::uint8_t> px_;
};

// `src` resampled to w × h by nearest neighbour: destination pixel (x, y) takes the source pixel
// under its centre, ((2x + 1) × width) div (2w) and likewise for y. No colour is made that src
// does not have; blocks are uneven where the ratio is not whole. Non-positive sizes, or an empty
// src, give an image without pixels.
Image scaledNearest(const Image& src, int w, int h);

}  // namespace logo
