// Arbitrary bytes as a compressed program or a patch from the server: decoded against a small
// installed release, with and without a signed size, fed in pieces of varying length. Nothing may
// crash, hang, write past the size the header names, or take more input than the bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/frame_reference.h"
#include "launcher/net/frame_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the case: bit 0 a patch (with the reference), bit 1 a signed size
  // (the reference's size, which the seeds rebuild), bits 2..7 the piece length.
  const uint8_t mode = data[0];
  const size_t piece = 1 + (mode >> 2) * 37;
  data += 1;
  size -= 1;
  const std::string& ref = fuzz::frameReference();
  std::span<const unsigned char> base;
  if (mode & 1) base = {reinterpret_cast<const unsigned char*>(ref.data()), ref.size()};
  net::FrameLimits limits;
  if (mode & 2) limits.expected = ref.size();
  limits.maxSize = 1 << 20;
  std::vector<unsigned char> out;
  net::FrameDecoder d(base, limits, [&](uint64_t n) {
    out.assign(n, 0);
    return quarvel::Result<std::span<unsigned char>>(std::span<unsigned char>(out));
  });
  uint64_t fed = 0;
  quarvel::Result<void> r;
  for (size_t at = 0; at < size && r; at += piece) {
    const size_t n = std::min(piece, size - at);
    r = d.feed(data + at, n);
    if (r) fed += n;
  }
  if (r) r = d.finish();
  if (d.produced() > out.size()) __builtin_trap();
  if (d.size() && fed > net::FrameDecoder::inputBound(*d.size())) __builtin_trap();
  if (r && (!d.size() || d.produced() != *d.size())) __builtin_trap();
  return 0;
}
