#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

struct SequenceCase {
  const char* name;
  std::string bytes;
  std::size_t length;  // of the sequence at the start; 0 = ill-formed
  char32_t value;      // when length > 0
};

// The boundaries of each rule: the last refused and the first accepted value on either side.
const SequenceCase kSequences[] = {
    {"ascii", "A", 1, U'A'},
    {"nul", std::string(1, '\0'), 1, 0},
    {"two bytes", "\xD0\x96", 2, U'Ж'},
    {"three bytes", "\xE2\x82\xAC", 3, U'€'},
    {"four bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
    {"highest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
    {"lowest three-byte", "\xE0\xA0\x80", 3, 0x800},
    {"lowest four-byte", "\xF0\x90\x80\x80", 4, 0x10000},
    {"below surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
    {"above surrogates", "\xEE\x80\x80", 3, 0xE000},
    {"stray continuation", "\x80", 0, 0},
    {"overlong two-byte C0", "\xC0\xAF", 0, 0},
    {"overlong two-byte C1", "\xC1\xBF", 0, 0},
    {"overlong three-byte", "\xE0\x9F\xBF", 0, 0},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0},
    {"surrogate", "\xED\xA0\x80", 0, 0},
    {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
    {"F5 lead", "\xF5\x80\x80\x80", 0, 0},
    {"FF", "\xFF", 0, 0},
    {"cut off", "\xE2\x82", 0, 0},
    {"bad third byte", "\xE2\x82\x41", 0, 0},
    {"bad fourth byte", "\xF0\x9F\x98\xC0", 0, 0},
};

TEST(Utf8, SequenceRulesAtTheirBoundaries) {
  for (const auto& c : kSequences) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8SequenceLength(c.bytes), c.length);
    const DecodedCodePoint d = decodeUtf8(c.bytes, 0);
    EXPECT_EQ(d.length, c.length);
    if (c.length > 0) {
      EXPECT_EQ(static_cast<unsigned long>(d.value), static_cast<unsigned long>(c.value));
    }
    EXPECT_EQ(isValidUtf8(c.bytes), c.length == c.bytes.size());
  }
}

TEST(Utf8, LooksOnlyAtTheSequenceAtItsOffset) {
  const std::string s = "a\xD0\x96\xFF\xE2\x82";  // a, Ж, a bad byte, a cut-off sequence
  EXPECT_EQ(utf8SequenceLength(s, 0), 1u);
  EXPECT_EQ(utf8SequenceLength(s, 1), 2u);
  EXPECT_EQ(utf8SequenceLength(s, 2), 0u);  // inside Ж
  EXPECT_EQ(utf8SequenceLength(s, 3), 0u);
  EXPECT_EQ(utf8SequenceLength(s, 4), 0u);  // the cut is at the end of s, not past it
  EXPECT_FALSE(isValidUtf8(s));
  EXPECT_TRUE(isValidUtf8(s.substr(0, 3)));
  EXPECT_TRUE(isValidUtf8(""));
}

}  // namespace
}  // namespace quarvel
