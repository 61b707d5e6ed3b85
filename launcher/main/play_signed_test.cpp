// The Play workflow with an update key set: the same loopback servers and stand-in game as
// play_test.cpp, with the game signed at run time by a throwaway BCrypt key.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "launcher/main/play.h"
#include "launcher/main/play_test_state.h"
#include "launcher/main/state.h"
#include "launcher/net/file_version.h"
#include "launcher/net/server_api.h"
#include "launcher/net/testing/login_server.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/signer.h"
#include "launcher/net/testing/standin_game.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using net::testing::GameInstall;
using net::testing::LoginServer;
using net::testing::readBytes;
using net::testing::replyFail;
using net::testing::ScriptedServer;

// Loopback addresses apart from play_test.cpp's, so the fixed ports never meet a socket of theirs.
std::string ownLoopbackHost() {
  static int counter = 0;
  const DWORD pid = GetCurrentProcessId();
  return "127." + std::to_string(100 + (pid >> 2) % 150) + "." + std::to_string((pid >> 10) % 250) +
         "." + std::to_string(200 + ++counter);
}

std::string statusJson(const std::string& version) {
  return R"({"Online":1,"Players":["Alex"],"Version":")" + version + R"(","Launcher":""})";
}

std::string errorText(const quarvel::Result<void>& r) { return r.ok() ? "<ok>" : r.error().text; }

class PlaySignedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetRecorded();
    ASSERT_TRUE(signer_.ok());
    ASSERT_TRUE(http_.ok());
    login_ = std::make_unique<LoginServer>(replyFail(""), host_);
    ASSERT_TRUE(login_->ok());
    cfg.Addr = login_->addr();
  }

  PlayOptions options() const {
    static const net::HttpClient client(
        net::HttpLimits{.resolve = 3s, .connect = 3s, .send = 5s, .stall = 5s});
    PlayOptions o;
    o.login.dial = 3s;
    o.login.write = 1s;
    o.login.read = 1s;
    o.http = &client;
    o.updateKey = signer_.publicKey();
    return o;
  }

  // The server offers `game` and serves `sig` beside it (nullopt: no .sig, 404).
  void offer(const std::string& game, const std::optional<std::string>& sig) {
    http_.route("/status", net::testing::ok(statusJson(net::bytesVersion(game))));
    http_.route("/files/Quarvel.exe", net::testing::ok(game));
    if (sig) http_.route("/files/Quarvel.exe.sig", net::testing::ok(*sig));
  }

  // Nothing was started: a game wrongly started would have written its record by now.
  void expectNothingStarted() {
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(install_.hasRecord());
  }

  net::testing::TestSigner signer_;
  GameInstall install_;
  std::string host_ = ownLoopbackHost();
  ScriptedServer http_{host_, net::kHttpPort};
  std::unique_ptr<LoginServer> login_;
};

TEST_F(PlaySignedTest, SignedDownloadIsCheckedPlacedAndStarted) {
  const std::string game = net::testing::standInBytes();
  net::testing::writeBytes(install_.gamePath(), "an old game");
  offer(game, *signer_.sign(game));

  EXPECT_EQ(errorText(prepare("Alex", "abcd", options())), "<ok>");
  EXPECT_EQ(readBytes(install_.gamePath()), game);
  EXPECT_FALSE(net::testing::exists(install_.gamePath() + L".new"));
  ASSERT_TRUE(install_.waitRecord().is_object());
  // Checked once as downloaded and once more right before the start.
  EXPECT_EQ(http_.requests(),
            (std::vector<std::string>{"/status", "/files/Quarvel.exe", "/files/Quarvel.exe.sig",
                                      "/files/Quarvel.exe.sig"}));
}

TEST_F(PlaySignedTest, RefusedDownloadLeavesTheOldGameAndStartsNothing) {
  const std::string game = net::testing::standInBytes();
  std::string tampered = game;
  tampered[tampered.size() / 2] ^= 1;
  const struct {
    const char* name;
    std::string served;
    std::optional<std::string> sig;
  } cases[] = {
      {"tampered game", tampered, *signer_.sign(game)},
      {"no signature served", game, std::nullopt},
      {"empty signature", game, std::string()},
  };
  for (const auto& c : cases) {
    http_.route("/files/Quarvel.exe.sig", net::testing::reply(404, ""));  // offer may replace it
    login_.reset();  // the login server answers one login: a fresh one per case
    login_ = std::make_unique<LoginServer>(replyFail(""), host_);
    ASSERT_TRUE(login_->ok());
    cfg.Addr = login_->addr();
    net::testing::writeBytes(install_.gamePath(), "an old game");
    offer(c.served, c.sig);
    EXPECT_EQ(errorText(prepare("Alex", "abcd", options())),
              "не удалось скачать игру: подпись файла не прошла проверку")
        << c.name;
    EXPECT_EQ(readBytes(install_.gamePath()), "an old game") << c.name;
    EXPECT_FALSE(net::testing::exists(install_.gamePath() + L".new")) << c.name;
    expectNothingStarted();
  }
}

TEST_F(PlaySignedTest, InstalledGameReplacedOnDiskIsNotStarted) {
  // The game on disk has the offered version, but is not the file the key signed.
  install_.putStandIn();
  const std::string game = readBytes(install_.gamePath());
  http_.route("/status", net::testing::ok(statusJson(net::bytesVersion(game))));
  http_.route("/files/Quarvel.exe.sig", net::testing::ok(*signer_.sign(game + "x")));

  EXPECT_EQ(errorText(prepare("Alex", "abcd", options())),
            "игра не запустилась: подпись файла не прошла проверку");
  EXPECT_EQ(readBytes(install_.gamePath()), game);
  expectNothingStarted();
}

}  // namespace
}  // namespace launcher
