/*
 * Checks cleanPath and samePath with tables of inputs and expected results, without touching the
 * disk. The rows do not depend on each other, so one can be added anywhere. A failure prints the
 * row's input and the loop goes on to the next.
 */
#include "launcher/net/install_path_rules.h"

#include <gtest/gtest.h>

namespace net {
namespace {

// `\\server\share\..\..` keeps its share because the volume is cut off before the elements are
// walked: both ".." meet an empty stack at a root and are dropped.
TEST(InstallPathRules, CleanPath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {R"(C:\a\b\c.exe)", R"(C:\a\b\c.exe)"},
      {"C:/a/b", R"(C:\a\b)"},
      {R"(C:\a\\\b\)", R"(C:\a\b)"},
      {R"(C:\a\.\b\.)", R"(C:\a\b)"},
      {R"(C:\a\x\..\b)", R"(C:\a\b)"},
      {R"(C:\..\..\a)", R"(C:\a)"},
      {R"(C:\)", R"(C:\)"},
      {R"(C:\a\..)", R"(C:\)"},
      {R"(..\a\..\..\b)", R"(..\..\b)"},
      {R"(Quarvel\.\Quarvel Launcher.exe)", R"(Quarvel\Quarvel Launcher.exe)"},
      {R"(\\server\share\a\..\b)", R"(\\server\share\b)"},
      {R"(\\server\share\..\..)", R"(\\server\share\)"},
      {"C:\\Пользователь\\.\\Папка\\\\x", "C:\\Пользователь\\Папка\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

// The last row shows that one bad byte turns folding off for the whole path: the two sides differ
// only in the case of the final letter, yet must compare unequal.
TEST(InstallPathRules, SamePath) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {R"(C:\Users\Ann\Quarvel\Quarvel Launcher.exe)",
       R"(c:\USERS\ann\.\quarvel\\QUARVEL LAUNCHER.EXE)", true},
      {R"(C:\Users\Ann\Downloads\QuarvelLauncher.exe)",
       R"(C:\Users\Ann\Quarvel\Quarvel Launcher.exe)", false},
      {R"(C:\x\..\Quarvel\a.exe)", "C:/Quarvel/A.EXE", true},
      {"C:\\Пользователи\\Аня\\Quarvel", "C:\\ПОЛЬЗОВАТЕЛИ\\аня\\quarvel", true},
      {"C:\\Ёж\\ΣΊΣΥΦΟΣ", "C:\\ёж\\σίσυφος", true},
      {"C:\\Σ", "C:\\ς", true},   // final sigma folds to sigma
      {"C:\\ſ", "C:\\S", true},   // long s folds to s
      {"C:\\ı", "C:\\I", false},  // dotless i has no simple folding
      {"C:\\a\\b", "C:\\a\\b\\c", false},
      {"C:\\\xFF", "C:\\\xFF", true},           // not UTF-8: exact bytes
      {"C:\\\xFF\x61", "C:\\\xFF\x41", false},  // "a" and "A" after a stray byte
  };
  for (const auto& c : cases) EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " | " << c.b;
}

}  // namespace
}  // namespace net
