/*
 * Encodes every size to PNG before writing anything. The directory precedes the images and must
 * state each one's length and offset, so the lengths have to be known by then. Header, directory
 * and image bytes are then appended in the order of the sizes.
 */
#include "logo/ico.h"

#include "logo/png.h"
#include "logo/rondatika.h"

namespace logo {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> ICO(const std::vector<int>& sizes) {
  std::vector<Bytes> pngs;
  pngs.reserve(sizes.size());
  for (int n : sizes) pngs.push_back(PNG(Icon(n)));

  Bytes out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<unsigned>(sizes.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per size: four sizes give 6 +
  // 64 = 70.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
  for (std::size_t i = 0; i < sizes.size(); i++) {
    std::uint8_t dim = sizes[i] >= 0 && sizes[i] < 256 ? static_cast<std::uint8_t>(sizes[i]) : 0;
    out.push_back(dim);
    out.push_back(dim);
    out.push_back(0);  // colour count
    out.push_back(0);  // reserved
    put16(out, 1);     // planes
    put16(out, 32);    // bits per pixel
    put32(out, static_cast<std::uint32_t>(pngs[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(pngs[i].size());
  }
  for (const Bytes& p : pngs) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace logo
