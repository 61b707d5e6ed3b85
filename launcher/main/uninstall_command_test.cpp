// Which command lines are the Apps list's uninstall: only the switch, alone or with the quiet
// switch; anything else starts the launcher as always.
#include "launcher/main/uninstall_command.h"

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

}  // namespace
}  // namespace launcher
