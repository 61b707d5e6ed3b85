/*
 * Tests reading and writing of the settings record separately, then together. Reading runs through
 * a table of contents, each with the full record expected from it. Writing is compared with
 * literal text, and the saved text is parsed again to show what survives the trip.
 */
#include "launcher/net/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace net {
namespace {

struct LoadCase {
  const char* name;
  std::string content;
  config want;
};

// The flags default to false, as in defaultConfig(), so a case names only what its content
// changes.
config with(std::string nick, std::string addr, bool shortcut = false, bool rondatika = false) {
  return config{std::move(nick), std::move(addr), shortcut, rondatika};
}

TEST(ConfigTest, LenientLoading) {
  // Both addresses come from the build settings, so the cases take them from the functions and
  // hold under any configured value.
  const std::string host(defaultHost());
  const std::string legacy(legacyAddr());
  const LoadCase cases[] = {
      {"empty file", "", with("", host)},
      {"all four",
       R"({"Nick":"Alex","Addr":"mc.example.org","Shortcut":true,"ShortcutRondatika":true})",
       with("Alex", "mc.example.org", true, true)},
      {"lower-case key, Cyrillic nick", R"({"nick":"Вася_01"})", with("Вася_01", host)},
      {"exact key wins over folded", R"({"NICK":"a","Nick":"b","nick":"c"})", with("b", host)},
      {"last folded key wins", R"({"NICK":"a","nick":"c"})", with("c", host)},
      {"empty Addr migrates", R"({"Addr":""})", with("", host)},
      {"legacy Addr migrates", R"({"Nick":"n","Addr":")" + legacy + R"("})", with("n", host)},
      {"host:port kept untrimmed", R"({"Addr":" play.example.org:25000 "})",
       with("", " play.example.org:25000 ")},
      {"invalid JSON", R"({"Nick":"x",)", with("", host)},
      {"truncated mid-string", R"({"Nick":"Ва)", with("", host)},
      {"trailing content", R"({"Nick":"x"} {})", with("", host)},
      {"trailing white space is fine", "{\"Nick\":\"x\"}\r\n\t ", with("x", host)},
      {"array, not object", R"([{"Nick":"x"}])", with("", host)},
      {"string, not object", R"("Nick")", with("", host)},
      {"wrong types leave fields, others taken",
       R"({"Nick":5,"Addr":"a.b","Shortcut":"yes","ShortcutRondatika":true})",
       with("", "a.b", false, true)},
      {"null members leave fields", R"({"Nick":null,"Addr":null,"Shortcut":null})", with("", host)},
      {"unknown keys ignored", R"({"Nick":"x","Theme":"dark","Addr":"h"})", with("x", "h")},
      {"escapes decoded", R"({"Nick":"\u003cb\u003e\u2028"})", with("<b>\u2028", host)},
  };
  for (const auto& c : cases) {
    // All cases share the same checks, so the case name is what tells a failing one apart.
    SCOPED_TRACE(c.name);
    const config got = parseConfig(c.content);
    EXPECT_EQ(got.Nick, c.want.Nick);
    EXPECT_EQ(got.Addr, c.want.Addr);
    EXPECT_EQ(got.Shortcut, c.want.Shortcut);
    EXPECT_EQ(got.ShortcutRondatika, c.want.ShortcutRondatika);
  }
}

TEST(ConfigTest, SavedLayoutIsExact) {
  // One string holds each kind of special character: the HTML-sensitive three, quote, backslash,
  // both Unicode separators, a newline with a short escape and a control byte without one. The
  // Cyrillic letters must come through unescaped.
  const config c{"a<b>&c\"d\\e\u2028f\u2029g\nh\x01Ник", "host:1", false, true};
  EXPECT_EQ(serialiseConfig(c),
            "{\n"
            "  \"Nick\": \"a\\u003cb\\u003e\\u0026c\\\"d\\\\e\\u2028f\\u2029g\\nh\\u0001Ник\",\n"
            "  \"Addr\": \"host:1\",\n"
            "  \"Shortcut\": false,\n"
            "  \"ShortcutRondatika\": true\n"
            "}");
}

// A byte that is not UTF-8 must not make the saved file unreadable: that would turn the whole
// record (address, shortcut flag) back into the defaults at the next start.
TEST(ConfigTest, BytesThatAreNotUtf8AreSavedAsReplacementCharacters) {
  // The literal is split because a hex escape takes every hex digit after it: "\xffb" would be
  // read as one oversized escape. The bytes are a lone FF, an overlong pair, an encoded surrogate
  // and a sequence cut short.
  const config c{
      "a\xff"
      "b\xc0\xaf"
      "c\xed\xa0\x80"
      "d\xe2\x80",
      "host:1", true, true};
  const std::string text = serialiseConfig(c);
  // Compares the Nick line alone, up to the first comma and line end. The invalid runs are 1, 2, 3
  // and 2 bytes long and give as many replacements.
  EXPECT_EQ(text.substr(0, text.find(",\n")),
            "{\n  \"Nick\": \"a\\ufffdb\\ufffd\\ufffdc\\ufffd\\ufffd\\ufffdd\\ufffd\\ufffd\"");
  const config back = parseConfig(text);
  // The bad bytes themselves are lost, so Nick returns with U+FFFD in their place, while the other
  // fields return unchanged.
  EXPECT_EQ(back.Nick, "a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFDd\uFFFD\uFFFD");
  EXPECT_EQ(back.Addr, "host:1");
  EXPECT_TRUE(back.Shortcut);
  EXPECT_TRUE(back.ShortcutRondatika);
}

TEST(ConfigTest, SavedFileHasSixLinesAndReadsBack) {
  // An empty or legacy Addr would not come back equal, since parseConfig replaces it with
  // defaultHost().
  const config cases[] = {
      defaultConfig(),
      {"Вася", "play.example.org:25590", true, false},
      {"x\ny", "h", true, true},
      {"\u2028", "<&>", false, false},
  };
  for (const auto& c : cases) {
    const std::string text = serialiseConfig(c);
    // Six lines have five line feeds, as none follows the closing brace. The newline inside "x\ny"
    // is saved as an escape and must not raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    EXPECT_EQ(text.back(), '}');
    const config back = parseConfig(text);
    EXPECT_EQ(back.Nick, c.Nick);
    EXPECT_EQ(back.Addr, c.Addr);
    EXPECT_EQ(back.Shortcut, c.Shortcut);
    EXPECT_EQ(back.ShortcutRondatika, c.ShortcutRondatika);
  }
}

}  // namespace
}  // namespace net
