// The same pixels from every toolchain. The figures in the other tests pin single pixels; these
// digests pin whole images, so a difference in floating-point evaluation (a fused multiply-add, a
// different sin()) anywhere in the raster shows up in both the native and the Windows tree.
#include <gtest/gtest.h>

#include <cstdint>

#include "logo/header.h"
#include "logo/rondatika.h"

namespace logo {
namespace {

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

TEST(SamePixels, WholeImageDigests) {
  struct Case {
    const char* name;
    Image img;
    std::uint64_t digest;
  };
  // Recorded from the native build; the Windows build must agree byte for byte.
  const Case cases[] = {
      {"Icon(16)", Icon(16), 0x4392231af95f6aabull},
      {"Icon(32)", Icon(32), 0x42c92005c82a0ef3ull},
      {"Icon(48)", Icon(48), 0xef1389040766996eull},
      {"Icon(64)", Icon(64), 0x2e61067f50b2a485ull},
      {"Icon(256)", Icon(256), 0x5fb65f7b6c47c825ull},
      {"Header(460,190)", Header(460, 190), 0x1a86500c35645c3eull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fnv1a(c.img.bytes()), c.digest)
        << c.name << std::hex << " 0x" << fnv1a(c.img.bytes());
  }
}

}  // namespace
}  // namespace logo
