// How the launcher decides that it runs from its installed copy: both paths cleaned lexically and
// compared without regard to letter case. Pure and portable (UTF-8 paths); nothing is looked up
// on disk, so a link or a short 8.3 name is not recognised as the same file.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The path with "/" turned into "\", repeated separators collapsed, "." elements removed and each
// ".." removing the element before it (dropped at a root, kept at the start of a relative path),
// and no separator at the end except after a root. A volume ("C:", "\\server\share") is kept as
// written. An empty path gives ".".
std::string cleanPath(std::string_view path);

// Unicode simple case folding of one code point; code points without a folding map to themselves.
char32_t foldCase(char32_t c);

// True when the cleaned paths are equal under simple case folding. A path that is not valid UTF-8
// is compared byte for byte (after cleaning).
bool samePath(std::string_view a, std::string_view b);

}  // namespace net
