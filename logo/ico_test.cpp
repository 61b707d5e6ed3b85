/*
 * Checks the bytes of ICO at the positions its layout fixes. Expected lengths and image bytes come
 * from separate PNG calls, while header and entry bytes are spelled out. Special cases are sizes
 * around 256, an empty list and a size without an image.
 */
#include "logo/ico.h"

#include <gtest/gtest.h>

#include "logo/png.h"
#include "logo/rondatika.h"

namespace logo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes, lowest first; the caller makes sure that at + 3 is within b.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

TEST(Ico, InstallerSizes) {
  const std::vector<int> sizes = {16, 32, 48, 256};
  Bytes ico = ICO(sizes);
  // The slices below reach into the directory, which ends at 6 + 4 × 16 = 70.
  ASSERT_GE(ico.size(), 70u);
  EXPECT_EQ(Bytes(ico.begin(), ico.begin() + 6), (Bytes{0, 0, 1, 0, 4, 0}));
  EXPECT_EQ(Bytes(ico.begin() + 6, ico.begin() + 14), (Bytes{0x10, 0x10, 0, 0, 1, 0, 0x20, 0}));
  // Entry 3 starts at 6 + 3 × 16 = 54.
  EXPECT_EQ(Bytes(ico.begin() + 54, ico.begin() + 62), (Bytes{0, 0, 0, 0, 1, 0, 0x20, 0}));
  std::uint32_t offset = 70;
  for (std::size_t i = 0; i < sizes.size(); i++) {
    std::size_t entry = 6 + 16 * i;
    Bytes png = PNG(Icon(sizes[i]));
    EXPECT_EQ(le32(ico, entry + 8), png.size()) << sizes[i];
    EXPECT_EQ(le32(ico, entry + 12), offset) << sizes[i];
    // Stops before the next line could build a range past the end.
    ASSERT_LE(offset + png.size(), ico.size());
    EXPECT_EQ(Bytes(ico.begin() + offset, ico.begin() + offset + png.size()), png) << sizes[i];
    offset += static_cast<std::uint32_t>(png.size());
  }
  EXPECT_EQ(ico.size(), offset);
}

TEST(Ico, SizeBytes) {
  // {size, directory byte}: 256 and above are written as 0.
  for (auto [size, byte] : {std::pair{1, 1}, {255, 255}, {256, 0}, {300, 0}}) {
    Bytes ico = ICO({size});
    ASSERT_GE(ico.size(), 22u);
    EXPECT_EQ(ico[6], byte) << size;
    EXPECT_EQ(ico[7], byte) << size;
  }
}

TEST(Ico, EmptyListAndEmptyImages) {
  EXPECT_EQ(ICO({}), (Bytes{0, 0, 1, 0, 0, 0}));
  // Icon(0) has no PNG: its entry has length 0 and shares its offset with the next one.
  Bytes ico = ICO({0, 16});
  EXPECT_EQ(le32(ico, 6 + 8), 0u);
  EXPECT_EQ(le32(ico, 6 + 12), 38u);
  EXPECT_EQ(le32(ico, 22 + 12), 38u);
  EXPECT_EQ(ico.size(), 38 + PNG(Icon(16)).size());
}

}  // namespace
}  // namespace logo
