#include "proto/nick_rule.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace proto {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kLetterNumber[] = {
#include "proto/unicode_classes.inc"
};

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
    const quarvel::DecodedCodePoint d = quarvel::decodeUtf8(nick, i);
    if (d.length == 0) return false;
    i += d.length;
    const char32_t cp = d.value;
    if (cp != U'_' && cp != U'-' && !isLetterOrNumber(cp)) return false;
    if (++count > 16) return false;
  }
  return count >= 3;
}

}  // namespace proto
