// The one UTF-8 well-formedness check of the program (RFC 3629: shortest form only, no
// surrogates, nothing past U+10FFFF). Every module that takes text apart uses it, so text that one
// module accepts is never refused, or split differently, by another. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarvel {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at s[at], or 0 when the byte
// there does not begin one: a stray continuation byte, an overlong form, a surrogate, a value
// past U+10FFFF, or a sequence cut off by the end of s. Precondition: at < s.size().
std::size_t utf8SequenceLength(std::string_view s, std::size_t at = 0);

struct DecodedCodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // 0: ill-formed, and value means nothing
};

// The code point whose sequence starts at s[at]. Precondition: at < s.size().
DecodedCodePoint decodeUtf8(std::string_view s, std::size_t at);

// True when all of s is well-formed UTF-8 (an empty s is).
bool isValidUtf8(std::string_view s);

}  // namespace quarvel
