// The Windows icon file of the mascot.
#pragma once

#include <cstdint>
#include <vector>

namespace logo {

// An ICO file holding PNG(Icon(size)) for each size, in the order given. Sizes of 256 and above
// are recorded as 0 in the directory (the format's way of saying 256). A size that yields no PNG
// (0 or less) gets an entry of length 0. The caller owns the bytes. The file counts its images in
// 16 bits: callers pass at most 65535 sizes.
std::vector<std::uint8_t> ICO(const std::vector<int>& sizes);

}  // namespace logo
