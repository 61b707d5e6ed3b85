// Which command lines are the Apps list's uninstall: only the switch, alone or with the quiet
// switch; anything else starts the launcher as always.
#include "launcher/main/uninstall_command.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace launcher {
namespace {

TEST(UninstallRequestTest, OnlyTheSwitchAloneOrWithQuietIsAnUninstall) {
  const struct {
    std::vector<std::wstring> args;
    std::optional<bool> quiet;  // none: not an uninstall
  } cases[] = {
      {{}, std::nullopt},
      {{L"/uninstall"}, false},
      {{L"/uninstall", L"/quiet"}, true},
      {{L"/UnInstall", L"/QUIET"}, true},
      {{L"/quiet"}, std::nullopt},
      {{L"/quiet", L"/uninstall"}, std::nullopt},
      {{L"/uninstall", L"/quiet", L"/quiet"}, std::nullopt},
      {{L"/uninstall", L"C:\\Users"}, std::nullopt},
      {{L"uninstall"}, std::nullopt},
      {{L"/uninstall "}, std::nullopt},
      {{L"-uninstall"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::wstring shown;
    for (const auto& a : c.args) shown += L"[" + a + L"]";
    SCOPED_TRACE(std::string(shown.begin(), shown.end()));
    const auto r = uninstallRequest(c.args);
    ASSERT_EQ(r.has_value(), c.quiet.has_value());
    if (r) {
      EXPECT_EQ(r->quiet, *c.quiet);
    }
  }
}

// A command line without arguments is not parsed at all (parsing loads the shell's DLL); which
// lines have arguments agrees with the system's own parser.
TEST(UninstallRequestTest, ArgumentsAfterTheProgramNameAsTheSystemSplitsThem) {
  const struct {
    const wchar_t* line;
    bool arguments;
  } cases[] = {
      {L"launcher.exe", false},
      {L"launcher.exe   ", false},
      {L"\"C:\\Program Files\\launcher.exe\"", false},
      {L"\"C:\\Program Files\\launcher.exe\" \t ", false},
      {L"\"C:\\Program Files\\launcher.exe", false},  // the quote never closes
      {L"launcher.exe /uninstall", true},
      {L"launcher.exe\t/uninstall", true},
      {L"\"C:\\Program Files\\launcher.exe\" /uninstall /quiet", true},
      {L"\"C:\\Program Files\\launcher.exe\"/uninstall", true},
      {L"C:\\Program Files\\launcher.exe", true},  // unquoted: "Files\launcher.exe" is one
      {L"launcher.exe \"\"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
    EXPECT_EQ(hasArguments(c.line), c.arguments);
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(c.line, &n);
    ASSERT_NE(argv, nullptr);
    LocalFree(argv);
    EXPECT_EQ(n > 1, c.arguments) << "the system splits it otherwise";
  }
  EXPECT_FALSE(hasArguments(L""));
  EXPECT_FALSE(hasArguments(nullptr));
}

}  // namespace
}  // namespace launcher
