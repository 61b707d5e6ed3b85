// PNG encoding of our images.
#pragma once

#include <cstdint>
#include <vector>

#include "logo/image.h"

namespace logo {

// The PNG file of img: IHDR, IDAT, IEND; 8 bits a sample, no interlace, zlib at its default
// level, a filter chosen per row. Colour type 6 (RGBA) when any pixel is not fully opaque,
// otherwise 2 (RGB). Alpha is stored straight, as PNG requires, so translucent colours are
// un-premultiplied. An image without pixels, or one of more than 1 GiB of
// samples, has no PNG form here: the result is then empty.
std::vector<std::uint8_t> PNG(const Image& img);

}  // namespace logo
