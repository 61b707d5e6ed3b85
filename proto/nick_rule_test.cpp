/*
 * Checks matchesNickRule against a table of nicknames and isLetterOrNumber against single code
 * points. Each NickCase runs as its own named test, so a failure points at one input, while the
 * code points share one test that reports the failing value in hex. The nicknames cover length in
 * code points, refused characters and malformed UTF-8; the code points probe where letters and
 * numbers begin and end.
 */
#include "proto/nick_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NickCase {
  // Also becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  // A std::string rather than a C string, so the nul_inside case keeps all 5 bytes instead of
  // ending at the NUL.
  std::string nick;
  bool matches;
};

// Counts whole units, not bytes: a two-byte letter with n = 16 gives 32 bytes.
std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

class NickRuleTest : public testing::TestWithParam<NickCase> {};

TEST_P(NickRuleTest, Matches) {
  EXPECT_EQ(proto::matchesNickRule(GetParam().nick), GetParam().matches) << GetParam().name;
}

// Lengths count code points, not bytes: 16 Cyrillic letters are 32 bytes and still match.
INSTANTIATE_TEST_SUITE_P(
    Cases, NickRuleTest,
    testing::Values(
        NickCase{"ascii", "Alex", true}, NickCase{"underscore_hyphen", "a_b-c", true},
        NickCase{"digits_only", "123", true}, NickCase{"three", "abc", true},
        NickCase{"sixteen_ascii", repeat("a", 16), true},
        NickCase{"sixteen_cyrillic", repeat("Ж", 16), true},
        NickCase{"seventeen_cyrillic", repeat("ж", 17), false},
        NickCase{"seventeen_ascii", repeat("a", 17), false}, NickCase{"two", "ab", false},
        NickCase{"two_cyrillic_four_bytes", "жж", false}, NickCase{"empty", "", false},
        NickCase{"space", "Al ex", false}, NickCase{"dot", "Al.ex", false},
        NickCase{"trailing_newline", "Alex\n", false}, NickCase{"leading_newline", "\nAlex", false},
        NickCase{"nul_inside", std::string("Al\0ex", 5), false}, NickCase{"cjk", "玩家一号", true},
        NickCase{"hangul_syllables", "가나다", true}, NickCase{"greek", "Αλέξης", true},
        NickCase{"arabic_indic_digits", "٣٤٥", true},
        NickCase{"roman_numeral_nl", "ⅫⅫⅫ", true},  // Nl counts as a number
        NickCase{"superscript_no", "a²³", true},    // No counts as a number
        NickCase{"supplementary_letter", "\xF0\x90\x90\x80\xF0\x90\x90\x81x", true},  // Deseret
        NickCase{"combining_mark", "e\xCC\x81te", false},  // U+0301 is Mn, not L or N
        NickCase{"emoji", "ab\xF0\x9F\x98\x80", false}, NickCase{"fullwidth_dot", "ab．c", false},
        NickCase{"slash", "a/bc", false}, NickCase{"plus", "a+bc", false},
        NickCase{"invalid_byte", "ab\xFF", false}, NickCase{"truncated", "abc\xD0", false},
        NickCase{"overlong_a", "ab\xC1\x81", false},
        NickCase{"overlong_three", "ab\xE0\x80\xB0", false},
        NickCase{"surrogate", "ab\xED\xA0\x80", false},
        NickCase{"above_max", "ab\xF4\x90\x80\x80", false},
        NickCase{"lone_continuation", "ab\x80", false}),
    [](const testing::TestParamInfo<NickCase>& info) { return std::string(info.param.name); });

// '_' is expected outside the table although nicknames may hold it, because matchesNickRule
// accepts it before asking the table.
TEST(UnicodeClasses, BoundariesOfTheTable) {
  struct {
    char32_t cp;
    bool inside;
  } cases[] = {
      {U'0', true},     {U'9', true},      {U'/', false},     {U':', false},   {U'A', true},
      {U'Z', true},     {U'@', false},     {U'[', false},     {U'_', false},   {0x00AA, true},
      {0x00B5, true},   {0x00D7, false},   {0x00F7, false},   {0x4E00, true},  {0x9FFF, true},
      {0xAC00, true},   {0xD7A3, true},    {0xD800, false},   {0xE000, false}, {0x20000, true},
      {0x1F600, false}, {0x10FFFF, false}, {0x110000, false}, {0, false},
  };
  for (const auto& c : cases) {
    // The cast is needed because C++20 deletes operator<< for char32_t on a narrow stream.
    EXPECT_EQ(proto::isLetterOrNumber(c.cp), c.inside) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

}  // namespace
