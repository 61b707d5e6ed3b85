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
  };
  for (const auto& c : cases) EXPECT_EQ(logText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace server
