#include "launcher/net/shortcut_script.h"

#include <gtest/gtest.h>

#include <vector>

#include "launcher/net/testing/ps_literal_reader.h"

namespace net {
namespace {

using testing::readPsLiteral;

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == '\n') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

TEST(ShortcutScript, ExactText) {
  const std::string script = shortcutScript(
      R"(C:\Users\Ann\AppData\Local\Quarvel\Quarvel Launcher.exe)",
      R"(C:\Users\Ann\AppData\Local\Quarvel)", R"(C:\Users\Ann\AppData\Local\Quarvel\Quarvel.ico)");
  EXPECT_EQ(script,
            "$sh = New-Object -ComObject WScript.Shell\n"
            "foreach ($d in @([Environment]::GetFolderPath('Desktop'), "
            "[Environment]::GetFolderPath('Programs'))) {\n"
            "  $old = Join-Path $d 'Quarvel.lnk'\n"
            "  if (Test-Path -LiteralPath $old) { Remove-Item -LiteralPath $old }\n"
            "  $s = $sh.CreateShortcut((Join-Path $d 'Рондатика.lnk'))\n"
            "  $s.TargetPath = 'C:\\Users\\Ann\\AppData\\Local\\Quarvel\\Quarvel Launcher.exe'\n"
            "  $s.WorkingDirectory = 'C:\\Users\\Ann\\AppData\\Local\\Quarvel'\n"
            "  $s.IconLocation = 'C:\\Users\\Ann\\AppData\\Local\\Quarvel\\Quarvel.ico'\n"
            "  $s.Save()\n"
            "}");
}

TEST(ShortcutScript, QuoteDoublesAllFiveQuoteCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "''"},
      {R"(C:\plain path)", R"('C:\plain path')"},
      {"O'Neil", "'O''Neil'"},
      {"O\u2018Neil", "'O\u2018\u2018Neil'"},
      {"O\u2019Neil", "'O\u2019\u2019Neil'"},
      {"O\u201ANeil", "'O\u201A\u201ANeil'"},
      {"O\u201BNeil", "'O\u201B\u201BNeil'"},
      {"'\u2019'", "'''\u2019\u2019'''"},
      // Neighbours of the quotes (U+2017, U+201C double quote) and other specials stay single.
      {"a\u2017b\u201Cc\"d$e`f", "'a\u2017b\u201Cc\"d$e`f'"},
      {"Пользователь", "'Пользователь'"},
  };
  for (const auto& c : cases) EXPECT_EQ(psQuote(c.in), c.out) << c.in;
}

// Each awkward folder comes back whole from the script's three lines, and nothing of it is left
// over after the literal to run as code.
TEST(ShortcutScript, ValuesReadBackAsTheOriginalPaths) {
  const std::string folders[] = {
      R"(C:\Users\O'Brien\AppData\Local\Quarvel)",
      "C:\\Users\\O\u2019Neil'; Remove-Item C:\\ -Recurse; '\\AppData\\Local\\Quarvel",
      "C:\\Users\\\u2018x\u2019 \u201Ay\u201B\\Quarvel",
      "C:\\Пользователи\\Аня Смирнова\\AppData\\Local\\Quarvel",
      "C:\\a''b\u2019\u2019c\\Quarvel",
  };
  for (const auto& dir : folders) {
    const std::string target = dir + "\\Quarvel Launcher.exe", icon = dir + "\\Quarvel.ico";
    const std::string script = shortcutScript(target, dir, icon);
    const auto l = lines(script);
    ASSERT_EQ(l.size(), 10u);
    EXPECT_NE(script.back(), '\n');
    const struct {
      std::string prefix, want;
    } values[] = {{"  $s.TargetPath = ", target},
                  {"  $s.WorkingDirectory = ", dir},
                  {"  $s.IconLocation = ", icon}};
    for (int i = 0; i < 3; ++i) {
      const std::string& line = l[5 + i];
      ASSERT_EQ(line.rfind(values[i].prefix, 0), 0u) << line;
      const std::string rest = line.substr(values[i].prefix.size());
      const auto lit = readPsLiteral(rest);
      ASSERT_TRUE(lit) << rest;
      EXPECT_EQ(lit->value, values[i].want);
      EXPECT_EQ(lit->length, rest.size()) << "text after the literal: " << rest.substr(lit->length);
    }
  }
}

// The desktop folder is only known inside PowerShell and may hold [ ] * ? (a redirected or
// renamed profile). Every cmdlet that looks a path up on disk must take it with -LiteralPath, or
// -Path would read those characters as a pattern; Join-Path only joins text unless -Resolve.
TEST(ShortcutScript, PathsReachTheFileSystemLiterally) {
  const std::string script = shortcutScript("C:\\[a]\\x.exe", "C:\\[a]", "C:\\[a]\\x.ico");
  const std::string lookups[] = {"Test-Path", "Remove-Item", "Get-Item", "Get-ChildItem",
                                 "Copy-Item", "Move-Item",   "New-Item", "Resolve-Path"};
  int seen = 0;
  for (const auto& cmdlet : lookups) {
    for (size_t at = script.find(cmdlet); at != std::string::npos;
         at = script.find(cmdlet, at + 1)) {
      ++seen;
      EXPECT_EQ(script.compare(at + cmdlet.size(), 14, " -LiteralPath "), 0)
          << cmdlet << " at " << at << ": " << script.substr(at, 40);
    }
  }
  EXPECT_EQ(seen, 2) << "Test-Path and Remove-Item of the old shortcut";
  EXPECT_EQ(script.find("-Resolve"), std::string::npos);
}

// The reader itself: a path quoted by doubling only ' ends early at the typographic quote, which
// is the fault the five-character quoting prevents.
TEST(ShortcutScript, ReaderEndsAtATypographicQuote) {
  const auto naive = readPsLiteral("'O\u2019Neil'");
  ASSERT_TRUE(naive);
  EXPECT_EQ(naive->value, "O");
  EXPECT_EQ(naive->length, 1u + 1u + 3u);
  EXPECT_FALSE(readPsLiteral("'never closed"));
  EXPECT_FALSE(readPsLiteral("no quote"));
}

}  // namespace
}  // namespace net
