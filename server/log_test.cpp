#include "server/log.h"

#include <gtest/gtest.h>

namespace server {
namespace {

// Peers choose nicknames and paths: whatever they send stays on one line, quoted, and readable.
TEST(LogText, EscapesWhatCouldForgeOrGarbleALine) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"Alex", R"("Alex")"},
      {"Жора_1", R"("Жора_1")"},
      {"a\nb\r", R"("a\x0ab\x0d")"},
      {"say \"hi\" \\", R"("say \"hi\" \\")"},
      {std::string("n\0l", 3), R"("n\x00l")"},
      {"\x1b[31mred", R"("\x1b[31mred")"},
      {"bad\xff\xd0", R"("bad\xff\xd0")"},    // not UTF-8: bytes shown, not passed through
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is not UTF-8 either
      {"\x7f", R"("\x7f")"},
      // Valid UTF-8 that a terminal or a viewer would act on: C1 controls, the line and paragraph
      // separators, bidirectional formatting. A path "%C2%9B..." decodes to the first.
      {"\xc2\x9b"
       "31m",
       R"("\u009b31m")"},
      {"\xc2\x80|\xc2\x85|\xc2\x9f", R"("\u0080|\u0085|\u009f")"},
      {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"\u202a\u202b\u202c\u202d\u202e", R"("\u202a\u202b\u202c\u202d\u202e")"},
      {"\u2066\u2067\u2068\u2069", R"("\u2066\u2067\u2068\u2069")"},
      {"\u200e\u200f\u061c", R"("\u200e\u200f\u061c")"},
      {"nick\u202egnp.exe", R"("nick\u202egnp.exe")"},
      // Their neighbours pass as they are.
      {"\u00a0\u00e9\u2027\u202f\u2065\u206a\u200d",
       "\"\u00a0\u00e9\u2027\u202f\u2065\u206a\u200d\""},
  };
  for (const auto& c : cases) EXPECT_EQ(logText(c.in), c.out) << c.in;
}

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A field is cut at kLogFieldMax bytes of its escaped form, between escapes, and says so.
TEST(LogText, CutsALongFieldAfterEscaping) {
  const std::string a200(200, 'a');
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {std::string(200, 'a'), "\"" + a200 + "\""},
      {std::string(201, 'a'), "\"" + a200 + "\" (cut from 201 bytes)"},
      // 50 escapes of four bytes fill the field exactly; the 51st does not fit at all.
      {std::string(50, '\x01'), "\"" + times("\\x01", 50) + "\""},
      {std::string(51, '\x01'), "\"" + times("\\x01", 50) + "\" (cut from 51 bytes)"},
      // A two-byte letter that would end one byte past the field is left out whole.
      {std::string(199, 'a') + "Ж", "\"" + std::string(199, 'a') + "\" (cut from 201 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(logText(c.in), c.out) << c.in.size();
  EXPECT_EQ(logToken("GET"), "GET");
  EXPECT_EQ(logToken(std::string(201, 'M')), std::string(200, 'M') + " (cut from 201 bytes)");
}

}  // namespace
}  // namespace server
