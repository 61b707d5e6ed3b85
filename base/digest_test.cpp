/*
 * Pins both hex forms of one fixed digest, so a change of digit case, digit order or prefix length
 * fails a comparison.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

TEST(Digest, HexAndContentVersionOfTheEmptyInput) {
  // SHA-256 of no bytes.
  const Sha256Digest empty = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4,
                              0xc8, 0x99, 0x6f, 0xb9, 0x24, 0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b,
                              0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
  EXPECT_EQ(hexOf(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Eight bytes, so the first 16 digits of the full form.
  EXPECT_EQ(contentVersion(empty), "e3b0c44298fc1c14");
}

}  // namespace
}  // namespace quarvel
