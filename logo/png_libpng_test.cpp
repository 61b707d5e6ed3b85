// Round trip through libpng, a decoder that is not ours.
#include <gtest/gtest.h>
#include <png.h>

#include "logo/header.h"
#include "logo/png.h"
#include "logo/rondatika.h"

namespace logo {
namespace {

TEST(PngLibpng, DecodesToTheImage) {
  Image translucent(2, 2);
  translucent.set(0, 0, {0, 0, 0, 110});
  translucent.set(1, 1, {9, 8, 7, 255});
  struct Case {
    const char* name;
    Image img;
  };
  const Case cases[] = {{"Icon(16)", Icon(16)},        {"Icon(32)", Icon(32)},
                        {"Icon(48)", Icon(48)},        {"Icon(64)", Icon(64)},
                        {"Icon(256)", Icon(256)},      {"Header(460,190)", Header(460, 190)},
                        {"Header(7,3)", Header(7, 3)}, {"translucent", translucent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> png = PNG(c.img);
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&pi, png.data(), png.size())) << pi.message;
    EXPECT_EQ(pi.width, std::uint32_t(c.img.width()));
    EXPECT_EQ(pi.height, std::uint32_t(c.img.height()));
    pi.format = PNG_FORMAT_RGBA;  // 8-bit sRGB: libpng hands back straight alpha
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(pi));
    ASSERT_TRUE(png_image_finish_read(&pi, nullptr, out.data(), 0, nullptr)) << pi.message;
    ASSERT_EQ(out.size(), c.img.bytes().size());
    // Our images hold alpha 0, 110 (black) and 255 only, so straight equals premultiplied.
    EXPECT_EQ(out, c.img.bytes());
  }
}

}  // namespace
}  // namespace logo
