// The Play workflow with an update key set: the same loopback servers and stand-in game as
// play_test.cpp, with the game's release statements made at run time by a throwaway BCrypt key.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "base/win/handles.h"
#include "launcher/main/play.h"
#include "launcher/main/state.h"
#include "launcher/main/testing/login_server.h"
#include "launcher/main/testing/play_helpers.h"
#include "launcher/net/file_version.h"
#include "launcher/net/server_api.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/signer.h"
#include "launcher/net/testing/standin_game.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using launcher::testing::CountingLoginServer;
using launcher::testing::errorText;
using launcher::testing::freshLoopbackHost;
using launcher::testing::RecordingWindow;
using launcher::testing::shortOptions;
using launcher::testing::statusJson;
using net::testing::GameInstall;
using net::testing::readBytes;
using net::testing::replyFail;
using net::testing::ScriptedServer;

class PlaySignedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetState();
    ASSERT_TRUE(signer_.ok());
    ASSERT_TRUE(http_.ok());
    login_ = std::make_unique<CountingLoginServer>(replyFail(""), host_);
    ASSERT_TRUE(login_->ok());
    cfg.Addr = login_->addr();
  }

  PlayOptions options() const {
    PlayOptions o = shortOptions();
    o.updateKey = signer_.publicKey();
    return o;
  }

  // The server offers `game` and serves `sig` beside it (nullopt: no .sig, 404).
  void offer(const std::string& game, const std::optional<std::string>& sig) {
    http_.route("/status", net::testing::ok(statusJson(net::bytesVersion(game))));
    http_.route("/files/Quarvel.exe", net::testing::ok(game));
    if (sig) http_.route("/files/Quarvel.exe.sig", net::testing::ok(*sig));
  }

  std::string statement(const std::string& game, uint64_t release,
                        net::ReleaseRole role = net::ReleaseRole::Game) const {
    return *signer_.statement(role, release, game);
  }

  // Nothing was started: a game wrongly started would have written its record by now.
  void expectNothingStarted() {
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(install_.hasRecord());
  }

  net::testing::TestSigner signer_;
  RecordingWindow window_;
  GameInstall install_;
  std::string host_ = freshLoopbackHost();
  ScriptedServer http_{host_, net::kHttpPort};
  std::unique_ptr<CountingLoginServer> login_;
};

TEST_F(PlaySignedTest, SignedDownloadIsCheckedPlacedAndStarted) {
  const std::string game = net::testing::standInBytes();
  net::testing::writeBytes(install_.gamePath(), "an old game");
  offer(game, statement(game, 12));

  EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", options())), "<ok>");
  EXPECT_EQ(readBytes(install_.gamePath()), game);
  EXPECT_EQ(readBytes(install_.installDir() + L"\\releases.json"),
            "{\"game\":12,\"launcher\":0}\n");
  EXPECT_FALSE(net::testing::exists(install_.gamePath() + L".new"));
  ASSERT_TRUE(install_.waitRecord().is_object());
  // The statement first and once: it bounds the download and checks the file before the start.
  // (This server offers neither a patch from the installed game nor a compressed file.)
  EXPECT_EQ(http_.requests(),
            (std::vector<std::string>{
                "/status", "/files/Quarvel.exe.sig",
                "/files/Quarvel.exe.from-" + net::bytesVersion("an old game") + ".zst",
                "/files/Quarvel.exe.zst", "/files/Quarvel.exe"}));
}

TEST_F(PlaySignedTest, RefusedDownloadLeavesTheOldGameAndStartsNothing) {
  const std::string game = net::testing::standInBytes();
  std::string tampered = game;
  tampered[tampered.size() / 2] ^= 1;
  const std::string badSig = "не удалось скачать игру: подпись файла не прошла проверку";
  const struct {
    const char* name;
    std::string served;
    std::optional<std::string> sig;
    std::string shown;
  } cases[] = {
      {"tampered game", tampered, statement(game, 12), badSig},
      {"the launcher's statement", game, statement(game, 12, net::ReleaseRole::Launcher), badSig},
      {"an older release than accepted", game, statement(game, 9),
       "не удалось скачать игру: сервер предлагает более старый выпуск, чем уже установленный"},
      {"a bare file signature", game, *signer_.sign(game), badSig},
      {"no statement served", game, std::nullopt, badSig},
      {"empty statement", game, std::string(), badSig},
  };
  for (const auto& c : cases) {
    http_.route("/files/Quarvel.exe.sig", net::testing::reply(404, ""));  // offer may replace it
    net::testing::writeBytes(install_.gamePath(), "an old game");
    net::testing::writeBytes(install_.installDir() + L"\\releases.json", "{\"game\":10}");
    offer(c.served, c.sig);
    EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", options())), c.shown) << c.name;
    EXPECT_EQ(readBytes(install_.gamePath()), "an old game") << c.name;
    EXPECT_FALSE(net::testing::exists(install_.gamePath() + L".new")) << c.name;
    EXPECT_EQ(readBytes(install_.installDir() + L"\\releases.json"), "{\"game\":10}") << c.name;
    expectNothingStarted();
  }
}

// A server on the network path announces a game far beyond the signed size (or no length) and
// streams for as long as it is read: Play shows the refusal, nothing starts, and the launcher took
// no more than the signed size.
TEST_F(PlaySignedTest, AnEndlessGameDownloadStopsAtTheSignedSize) {
  const std::string game = net::testing::standInBytes();
  const uint64_t limit = 64 << 20;  // the attacker's stream, bounded so the test ends
  for (const auto& c : net::testing::kFloodLengths) {
    SCOPED_TRACE(c.name);
    net::testing::writeBytes(install_.gamePath(), "an old game");
    auto sent = std::make_shared<std::atomic<uint64_t>>(0);
    offer(game, statement(game, 12));
    http_.route("/files/Quarvel.exe", net::testing::flood(c.announced, limit, sent));
    EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", options())),
              "не удалось скачать игру: подпись файла не прошла проверку");
    EXPECT_EQ(readBytes(install_.gamePath()), "an old game");
    EXPECT_LT(sent->load(), game.size() + (16u << 20));
    for (const wchar_t* leftover : {L".new", L".new.part"}) {
      EXPECT_LE(readBytes(install_.gamePath() + leftover).size(), game.size()) << leftover;
    }
    expectNothingStarted();
  }
}

// The build's lowest game release holds on a fresh install too (no releases.json).
TEST_F(PlaySignedTest, AFreshInstallTakesNoGameBelowTheBuildsFloor) {
  const std::string game = net::testing::standInBytes();
  PlayOptions o = options();
  o.minGameRelease = 3;
  offer(game, statement(game, 2));
  EXPECT_EQ(
      errorText(prepare(window_, "Alex", "abcd", o)),
      "не удалось скачать игру: сервер предлагает более старый выпуск, чем уже установленный");
  EXPECT_FALSE(net::testing::exists(install_.gamePath()));
  expectNothingStarted();

  offer(game, statement(game, 3));
  EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", o)), "<ok>");
  EXPECT_EQ(readBytes(install_.gamePath()), game);
  ASSERT_TRUE(install_.waitRecord().is_object());
}

// releases.json held by another program (which shares only its deletion): Play refuses to check
// against an unknown record, so a replay of an older release is not taken, and the record keeps
// its numbers.
TEST_F(PlaySignedTest, AnUnreadableReleaseRecordRefusesTheCheckAndKeepsItsNumbers) {
  const std::string game = net::testing::standInBytes();
  const std::wstring record = install_.installDir() + L"\\releases.json";
  net::testing::writeBytes(install_.gamePath(), "an old game");
  net::testing::writeBytes(record, "{\"game\":12}");
  offer(game, statement(game, 9));
  {
    quarvel::UniqueHandle held(CreateFileW(record.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", options())),
              "не удалось скачать игру: не удалось прочитать releases.json (его держит другая "
              "программа?), попробуй ещё раз");
  }
  EXPECT_EQ(readBytes(install_.gamePath()), "an old game");
  EXPECT_EQ(readBytes(record), "{\"game\":12}");
  expectNothingStarted();
}

TEST_F(PlaySignedTest, InstalledGameReplacedOnDiskIsNotStarted) {
  // The game on disk has the offered version, but is not the file the key signed.
  install_.putStandIn();
  const std::string game = readBytes(install_.gamePath());
  http_.route("/status", net::testing::ok(statusJson(net::bytesVersion(game))));
  http_.route("/files/Quarvel.exe.sig", net::testing::ok(statement(game + "x", 12)));

  EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", options())),
            "игра не запустилась: подпись файла не прошла проверку");
  EXPECT_EQ(readBytes(install_.gamePath()), game);
  expectNothingStarted();
}

TEST_F(PlaySignedTest, InstalledGameOfAnOlderReleaseThanAcceptedIsNotStarted) {
  // A replay of the release before: its file and its valid statement, after 12 was accepted.
  install_.putStandIn();
  const std::string game = readBytes(install_.gamePath());
  net::testing::writeBytes(install_.installDir() + L"\\releases.json", "{\"game\":12}");
  http_.route("/status", net::testing::ok(statusJson(net::bytesVersion(game))));
  http_.route("/files/Quarvel.exe.sig", net::testing::ok(statement(game, 11)));

  EXPECT_EQ(errorText(prepare(window_, "Alex", "abcd", options())),
            "игра не запустилась: сервер предлагает более старый выпуск, чем уже установленный");
  expectNothingStarted();
}

}  // namespace
}  // namespace launcher
