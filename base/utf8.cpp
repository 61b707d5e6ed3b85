/*
 * Finds where UTF-8 sequences end and decodes them. utf8SequenceLength holds all the rules;
 * decodeUtf8 and isValidUtf8 ask it first, so they never decode or step over a sequence it
 * refused.
 */
#include "base/utf8.h"

namespace quarvel {

std::size_t utf8SequenceLength(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t n = 0;
  // The second byte's range carries every rule beyond "a continuation byte": it excludes the
  // overlong forms (E0, F0), the surrogates (ED) and values past U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out: they could only begin overlong forms of values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The size test must come first, or byte(1) could read past the end of s.
  if (s.size() - at < n || byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return n;
}

DecodedCodePoint decodeUtf8(std::string_view s, std::size_t at) {
  const std::size_t n = utf8SequenceLength(s, at);
  if (n == 0) return {};
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = byte(0) & kLeadMask[n];
  // Each continuation byte adds six bits: D0 96 gives 0x10, then (0x10 << 6) | 0x16 = 0x416, which
  // is Ж.
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
  return {cp, n};
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace quarvel
