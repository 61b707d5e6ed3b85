#include "proto/nick_rule.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace proto {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kLetterNumber[] = {
#include "proto/unicode_classes.inc"
};

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at `s[i]` and advances `i`; returns kInvalid for any ill-formed sequence
// (the shortest-form and range rules of UTF-8, surrogates excluded).
char32_t nextCodePoint(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  if (s.size() - i < len) return kInvalid;
  for (size_t k = 1; k < len; ++k) {
    const uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  i += len;
  return cp;
}

}  // namespace

bool isLetterOrNumber(char32_t cp) {
  // First range whose end is at or past cp; cp is inside it iff its start is not past cp.
  const auto it = std::lower_bound(std::begin(kLetterNumber), std::end(kLetterNumber), cp,
                                   [](const CodeRange& r, char32_t v) { return r.last < v; });
  return it != std::end(kLetterNumber) && it->first <= cp;
}

bool matchesNickRule(std::string_view nick) {
  // 16 code points take at most 64 bytes; longer text cannot match, so bail out before decoding.
  if (nick.size() < 3 || nick.size() > 64) return false;
  size_t count = 0;
  for (size_t i = 0; i < nick.size();) {
    const char32_t cp = nextCodePoint(nick, i);
    if (cp == kInvalid) return false;
    if (cp != U'_' && cp != U'-' && !isLetterOrNumber(cp)) return false;
    if (++count > 16) return false;
  }
  return count >= 3;
}

}  // namespace proto
