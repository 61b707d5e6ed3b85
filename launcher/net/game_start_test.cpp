#include "launcher/net/game_start.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "base/win/win32.h"
#include "launcher/net/file_version.h"
#include "launcher/net/play_text.h"
#include "launcher/net/process.h"
#include "launcher/net/testing/standin_game.h"

namespace net {
namespace {

using testing::GameInstall;
using testing::ScopedEnv;

// Starts the game and waits for it, then gives the stand-in's record.
nlohmann::json startAndRecord(const GameInstall& install, const std::string& addr,
                              const std::string& nick, const std::string& pass) {
  auto process = startGameProcess(addr, nick, pass);
  EXPECT_TRUE(process.ok()) << (process.ok() ? "" : process.error().text);
  if (!process.ok()) return nullptr;
  EXPECT_EQ(WaitForSingleObject(process->get(), 30000), WAIT_OBJECT_0);
  // Starting at 1 makes a failed exit code query fail the check below; a game still running after
  // 30 seconds reports 259 and fails it too.
  DWORD code = 1;
  GetExitCodeProcess(process->get(), &code);
  EXPECT_EQ(code, 0u);
  return install.waitRecord();
}

TEST(StartGame, ArgumentsFolderAndPasswordArriveExactly) {
  GameInstall install;
  install.putStandIn();
  struct Case {
    std::string addr, nick, pass;
  } cases[] = {
      {"play.example.org", "Ёжик_42", "пароль"},
      {"127.0.0.1:25600", "Alex", "a b \"c\" d\\"},
      {"host with space\\\"", "-max", "\\\\ \t"},  // awkward as it gets: still one argument each
  };
  for (const auto& c : cases) {
    // Without this, a case whose game wrote nothing could be compared with the previous case's
    // record.
    DeleteFileW(install.recordPath().c_str());
    const auto r = startAndRecord(install, c.addr, c.nick, c.pass);
    ASSERT_TRUE(r.is_object()) << c.addr;
    EXPECT_EQ(r["args"], nlohmann::json({"-connect", c.addr, "-nick", c.nick, "-max"}));
    EXPECT_EQ(r["cwd"], quarvel::narrow(install.installDir()));
    EXPECT_EQ(r["passVersion"], bytesVersion(c.pass)) << "the password's value did not arrive";
    EXPECT_EQ(r["passNames"], nlohmann::json({"QUARVEL_PASS"}));
  }
}

TEST(StartGame, PasswordVariableInAnyCaseIsReplacedNotDuplicated) {
  GameInstall install;
  install.putStandIn();
  ScopedEnv lower(L"quarvel_pass", L"stale one");
  const auto r = startAndRecord(install, "h", "Alex", "fresh");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["passNames"], nlohmann::json({"QUARVEL_PASS"}));
  EXPECT_EQ(r["passVersion"], bytesVersion("fresh"));
  // The launcher's own environment keeps its value.
  wchar_t buf[32];
  // Lookup ignores case, so this finds the lower-case entry; the result is the length of "stale
  // one" without its terminating zero, 5 + 1 + 3 = 9.
  EXPECT_EQ(GetEnvironmentVariableW(L"QUARVEL_PASS", buf, 32), 9u);
}

TEST(StartGame, BlockIsSortedByNameWithoutRegardToCase) {
  ScopedEnv a(L"aaa_quarvel_first", L"1");
  ScopedEnv b(L"Quarvel_Pass", L"old");
  auto env = gameEnvironment("pw");
  ASSERT_TRUE(env.ok());
  std::vector<std::wstring> names;
  for (const wchar_t* e = env->c_str(); *e; e += wcslen(e) + 1) {
    std::wstring_view entry(e);
    // The search starts at index 1 because Windows keeps per-drive folders in entries that begin
    // with an equals sign: "=C:=C:\dir" gives the name "=C:".
    names.emplace_back(entry.substr(0, entry.find(L'=', 1)));
  }
  for (size_t i = 1; i < names.size(); ++i) {
    EXPECT_LE(CompareStringOrdinal(names[i - 1].c_str(), -1, names[i].c_str(), -1, TRUE),
              CSTR_EQUAL)
        << quarvel::narrow(names[i - 1]) << " before " << quarvel::narrow(names[i]);
  }
  // std::count compares exactly, so one line shows that the new entry was added and the next that
  // the old spelling is gone.
  EXPECT_EQ(std::count(names.begin(), names.end(), L"QUARVEL_PASS"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Quarvel_Pass"), 0);
  // One zero ends the last entry and one ends the block.
  EXPECT_EQ(env->substr(env->size() - 2), std::wstring(2, L'\0'));
}

// The game gets the null device as its standard streams and none of the launcher's handles,
// even one made inheritable (as a careless library might leave a socket or file).
TEST(StartGame, InheritsOnlyTheNullDevice) {
  GameInstall install;
  install.putStandIn();
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  quarvel::UniqueHandle probe(CreateEventW(&sa, TRUE, FALSE, nullptr));
  ASSERT_TRUE(probe.valid());
  // An inherited handle keeps its numeric value in the child, so the number is enough to look for
  // it there.
  const auto value = std::to_wstring(reinterpret_cast<uintptr_t>(probe.get()));
  ScopedEnv env(L"QUARVEL_STANDIN_PROBE", value.c_str());
  const auto r = startAndRecord(install, "h", "Alex", "abcd");
  ASSERT_TRUE(r.is_object());
  EXPECT_EQ(r["stdio"], nlohmann::json({"char", "char", "char"}));
  EXPECT_EQ(r["probeInherited"], false);
}

TEST(StartGame, MissingGameIsNotFound) {
  GameInstall install;  // no game in it
  auto r = startGame("h", "Alex", "abcd");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(startFailureText(r.error()), "файл игры не найден") << r.error().text;
}

TEST(StartProcess, ZeroInsideAnArgumentIsRefused) {
  GameInstall install;
  install.putStandIn();
  ProcessLaunch launch;
  launch.program = install.gamePath();
  // The explicit length 10 (4 + 1 + 5) keeps the zero and the text after it. A command line ends
  // at its first zero, so passing this on would lose "-max" too.
  launch.args = {L"-connect", std::wstring(L"host\0-evil", 10), L"-max"};
  auto r = startProcess(launch);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(install.hasRecord());
}

}  // namespace
}  // namespace net
