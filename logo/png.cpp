#include "logo/png.h"

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace logo {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void putChunk(Bytes& out, std::string_view type, const std::uint8_t* data, std::size_t len) {
  put32(out, static_cast<std::uint32_t>(len));
  std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  if (len > 0) out.insert(out.end(), data, data + len);
  uLong crc = crc32(0L, Z_NULL, 0);
  // The CRC covers the type and the data, not the length.
  crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<std::uint32_t>(crc));
}

int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// The raw scanlines: straight (un-premultiplied) samples, RGB or RGBA.
Bytes straightRows(const Image& img, bool alpha) {
  const int channels = alpha ? 4 : 3;
  Bytes rows;
  rows.reserve(static_cast<std::size_t>(img.width()) * img.height() * channels);
  const Bytes& px = img.bytes();
  for (std::size_t i = 0; i < px.size(); i += 4) {
    std::uint8_t a = px[i + 3];
    for (int c = 0; c < 3; c++) {
      unsigned v = px[i + c];
      if (a != 255) {
        // Premultiplied v ≤ a; round to nearest so that re-premultiplying gives v back.
        v = a == 0 ? 0 : (v * 255 + a / 2) / a;
        if (v > 255) v = 255;
      }
      rows.push_back(static_cast<std::uint8_t>(v));
    }
    if (alpha) rows.push_back(a);
  }
  return rows;
}

// Filters each row with the type whose output has the smallest sum of absolute values (bytes
// read as signed), the usual heuristic; the result is the filter byte and the row, per row.
Bytes filterRows(const Bytes& raw, std::size_t stride, std::size_t height, int bpp) {
  Bytes out;
  out.reserve((stride + 1) * height);
  Bytes zero(stride, 0);
  std::array<Bytes, 5> cand;
  for (Bytes& c : cand) c.resize(stride);
  for (std::size_t y = 0; y < height; y++) {
    const std::uint8_t* cur = &raw[y * stride];
    const std::uint8_t* up = y == 0 ? zero.data() : &raw[(y - 1) * stride];
    for (std::size_t i = 0; i < stride; i++) {
      int a = i >= static_cast<std::size_t>(bpp) ? cur[i - bpp] : 0;
      int b = up[i];
      int c = i >= static_cast<std::size_t>(bpp) ? up[i - bpp] : 0;
      int x = cur[i];
      cand[0][i] = static_cast<std::uint8_t>(x);
      cand[1][i] = static_cast<std::uint8_t>(x - a);
      cand[2][i] = static_cast<std::uint8_t>(x - b);
      cand[3][i] = static_cast<std::uint8_t>(x - (a + b) / 2);
      cand[4][i] = static_cast<std::uint8_t>(x - paeth(a, b, c));
    }
    int best = 0;
    unsigned long long bestSum = ~0ull;
    for (int f = 0; f < 5; f++) {
      unsigned long long sum = 0;
      for (std::uint8_t v : cand[f]) sum += v < 128 ? v : 256 - v;
      if (sum < bestSum) {
        bestSum = sum;
        best = f;
      }
    }
    out.push_back(static_cast<std::uint8_t>(best));
    out.insert(out.end(), cand[best].begin(), cand[best].end());
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> PNG(const Image& img) {
  if (img.width() <= 0 || img.height() <= 0) return {};
  bool alpha = false;
  const Bytes& px = img.bytes();
  for (std::size_t i = 3; i < px.size(); i += 4) {
    if (px[i] != 255) {
      alpha = true;
      break;
    }
  }
  const int bpp = alpha ? 4 : 3;
  const std::size_t stride = static_cast<std::size_t>(img.width()) * bpp;
  // One IDAT chunk holds at most 2^31 − 1 bytes; images anywhere near that are not ours to draw.
  if ((stride + 1) * static_cast<std::size_t>(img.height()) > 0x40000000u) return {};
  Bytes filtered = filterRows(straightRows(img, alpha), stride, img.height(), bpp);

  uLongf zlen = compressBound(static_cast<uLong>(filtered.size()));
  Bytes z(zlen);
  if (compress2(z.data(), &zlen, filtered.data(), static_cast<uLong>(filtered.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    return {};
  }
  z.resize(zlen);

  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32(ihdr, static_cast<std::uint32_t>(img.width()));
  put32(ihdr, static_cast<std::uint32_t>(img.height()));
  ihdr.push_back(8);              // bit depth
  ihdr.push_back(alpha ? 6 : 2);  // colour type
  ihdr.push_back(0);              // compression: deflate
  ihdr.push_back(0);              // filter method 0 (per-row types)
  ihdr.push_back(0);              // no interlace
  putChunk(out, "IHDR", ihdr.data(), ihdr.size());
  putChunk(out, "IDAT", z.data(), z.size());
  putChunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace logo
