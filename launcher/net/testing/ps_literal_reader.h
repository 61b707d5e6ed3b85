// Reads a PowerShell single-quoted string literal back the way PowerShell's tokenizer does: it
// opens and closes at any of the five single-quote characters (' U+2018 U+2019 U+201A U+201B),
// and two of them in a row stand for the second one. Test-only and portable (UTF-8), so it can
// show where a badly quoted path would end the literal and start running as code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net::testing {

// Length in bytes of the quote character at s[i], or 0 when there is none.
inline size_t psQuoteCharAt(std::string_view s, size_t i) {
  if (i < s.size() && s[i] == '\'') return 1;
  if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
      static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) >= 0x98 &&
      static_cast<unsigned char>(s[i + 2]) <= 0x9B) {
    return 3;
  }
  return 0;
}

struct PsLiteral {
  std::string value;  // the text PowerShell sees
  size_t length = 0;  // bytes of `s` the literal took, quotes included
};

// The literal at the start of `s`; nullopt when `s` does not start with one or it never closes.
inline std::optional<PsLiteral> readPsLiteral(std::string_view s) {
  size_t i = psQuoteCharAt(s, 0);
  if (i == 0) return std::nullopt;
  PsLiteral lit;
  while (i < s.size()) {
    const size_t q = psQuoteCharAt(s, i);
    if (q == 0) {
      lit.value += s[i++];
      continue;
    }
    const size_t q2 = psQuoteCharAt(s, i + q);
    if (q2 == 0) {
      lit.length = i + q;
      return lit;
    }
    lit.value.append(s.substr(i + q, q2));
    i += q + q2;
  }
  return std::nullopt;
}

}  // namespace net::testing
