// Trust that lasts (the owner's places kept in the database for 30 days, never refused by the
// nickname's cap, counted apart from their address), IPv6 limits in two steps, and the server's
// budget of new players: each against the decision, and the lock-out and the budget against the
// real server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "server/login.h"
#include "server/password_hash.h"
#include "server/server.h"
#include "server/testing/login_client.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

using namespace std::chrono_literals;
using Clock = LoginDecider::Clock;
using testing::loginFrom;

class TrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_.hashIterations = 1000;
    policy_.failuresPerNick = 1000;
    policy_.failuresPerAddress = 1000;
    policy_.hashesPerAddress = 1000;
    policy_.newPlayersPerAddress = 1000;
    policy_.newPlayersPerServer = 1000;
    policy_.failuresPerNickTotal = 4;
    restart();
  }
  // A new store and decider on the same file, as after the server restarted.
  void restart() {
    decider_.reset();
    store_.reset();
    auto s = PlayerStore::open(db());
    ASSERT_TRUE(s) << s.error().text;
    store_ = std::move(*s);
    decider_ = std::make_unique<LoginDecider>(*store_, policy_);
  }
  std::string db() const { return (dir_.path() / "players.db").string(); }
  LoginDecision login(const std::string& nick, const std::string& pass, const std::string& addr) {
    return decider_->decide({nick, pass, 10, true}, addr, now_);
  }
  // Wrong passwords for `nick` from `n` stranger addresses, one each, until the cap.
  void strangersGuess(const std::string& nick, int n, const std::string& net = "10.66.") {
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(login(nick, "guess", net + std::to_string(i) + ".1").fail, kFailWrongPass) << i;
    }
  }

  testing::TempDir dir_;
  LoginPolicy policy_;
  std::unique_ptr<PlayerStore> store_;
  std::unique_ptr<LoginDecider> decider_;
  Clock::time_point now_ = Clock::now();
};

TEST(TrustPrefix, IPv4BySlash24IPv6BySlash48) {
  EXPECT_EQ(trustPrefix("192.0.2.7"), "192.0.2.0/24");
  EXPECT_EQ(trustPrefix("::ffff:192.0.2.7"), "192.0.2.0/24");
  EXPECT_EQ(trustPrefix("2001:db8:1:2:3::4"), "2001:db8:1::/48");
  EXPECT_EQ(wideKey("2001:db8:1:2:3::4"), "2001:db8:1::/48");
  EXPECT_EQ(wideKey("192.0.2.7"), "");
  EXPECT_EQ(addressPrefix("2001:db8:1:2:3::4"), "2001:db8:1:2::/64");
}

// The owner's place is kept in the database: after a restart, strangers who reach the
// nickname's cap still do not lock out the owner, from the address of the last login or from
// another of the same /24; a place of another /24 is refused.
TEST_F(TrustTest, TrustOutlivesARestartAndCoversTheSameSlash24) {
  ASSERT_EQ(login("Owner", "right", "10.0.0.1").outcome, "accepted: new player");
  restart();
  strangersGuess("Owner", policy_.failuresPerNickTotal);
  EXPECT_EQ(login("Owner", "right", "10.9.9.9"),
            (LoginDecision{kFailTooMany, "refused: nickname cap of all addresses"}));
  EXPECT_EQ(login("Owner", "right", "10.0.0.1").fail, "");
  EXPECT_EQ(login("Owner", "right", "10.0.0.200").fail, "");  // the provider's next address
  EXPECT_EQ(login("Owner", "right", "10.0.1.1").fail, kFailTooMany);
  // Wrong passwords from a trusted place count in its own limits only, not in the cap.
  EXPECT_EQ(login("Owner", "typo", "10.0.0.1").fail, kFailWrongPass);
  EXPECT_EQ(login("Owner", "right", "10.0.0.1").fail, "");
}

// Trust is kept 30 days after the last accepted login from the place, no longer.
TEST_F(TrustTest, TrustLastsThirtyDays) {
  EXPECT_EQ(policy_.trustedFor, std::chrono::seconds(30 * 86400));
  ASSERT_EQ(login("Owner", "right", "10.0.0.1").fail, "");
  now_ += std::chrono::hours(24 * 29);
  strangersGuess("Owner", policy_.failuresPerNickTotal);
  EXPECT_EQ(login("Owner", "right", "10.0.0.1").fail, "");  // day 29, and trusted anew
  now_ += std::chrono::hours(24 * 30);                      // 30 days after that login
  strangersGuess("Owner", policy_.failuresPerNickTotal, "10.67.");
  EXPECT_EQ(login("Owner", "right", "10.0.0.1").fail, kFailTooMany);
  // The database forgets it too.
  auto rows = store_->trustedSince(0);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].nick, "Owner");
  EXPECT_EQ((*rows)[0].prefix, "10.0.0.0/24");
}

// A trust another server recorded in the shared database counts, though this one never saw
// the login.
TEST_F(TrustTest, ATrustRecordedByAnotherServerCounts) {
  ASSERT_EQ(login("Owner", "right", "10.0.0.1").fail, "");
  auto other = PlayerStore::open(db());
  ASSERT_TRUE(other);
  const int64_t nowWall = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  ASSERT_TRUE((*other)->trust("Owner", "10.44.0.0/24", nowWall));
  strangersGuess("Owner", policy_.failuresPerNickTotal);
  EXPECT_EQ(login("Owner", "right", "10.44.0.9").fail, "");
  EXPECT_EQ(login("Owner", "right", "10.45.0.9").fail, kFailTooMany);
}

// A stranger behind the owner's shared address uses up the address's hashes and wrong
// passwords with other nicknames; the owner, trusted there, logs in on a count of their own.
TEST_F(TrustTest, AttemptsFromATrustedPlaceAreCountedApartFromTheAddress) {
  policy_.hashesPerAddress = 4;
  policy_.failuresPerAddress = 3;
  restart();
  ASSERT_EQ(login("Other", "pw", "10.8.0.1").fail, "");
  ASSERT_EQ(login("Owner", "right", "10.0.0.1").fail, "");  // one hash of 10.0.0.1's four
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(login("Other", "guess" + std::to_string(i), "10.0.0.1").fail, kFailWrongPass);
  }
  EXPECT_EQ(login("Other", "guess", "10.0.0.1").outcome, "refused: address rate limit");
  EXPECT_EQ(login("Owner", "right", "10.0.0.1").fail, "");
  now_ += policy_.failureWindow;
  EXPECT_EQ(login("Other", "pw", "10.0.0.1").outcome, "refused: address hash budget");
  EXPECT_EQ(login("Owner", "right", "10.0.0.1").fail, "");
  // The owner's own count has its limits too: four hashes an hour here.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(login("Owner", "typo" + std::to_string(i), "10.0.0.1").fail, kFailWrongPass);
  }
  EXPECT_EQ(login("Owner", "right", "10.0.0.1").outcome, "refused: address hash budget");
}

// Every per-key limit applies per /64 and, four times larger, per /48: a site cannot multiply
// its budgets by its 65,536 /64s.
TEST_F(TrustTest, IPv6LimitsApplyPerSlash64AndFourTimesLargerPerSlash48) {
  policy_.newPlayersPerAddress = 2;
  policy_.failuresPerAddress = 2;
  policy_.failuresPerNickTotal = 1000;
  restart();
  int accepted = 0;
  for (int net = 0; net < 6; ++net) {
    for (int i = 0; i < 3; ++i) {
      const std::string addr = "2001:db8:1:" + std::to_string(net) + "::" + std::to_string(i + 1);
      const auto d = login("v6_" + std::to_string(net) + "_" + std::to_string(i), "pw", addr);
      if (d.fail.empty()) {
        ++accepted;
      } else {
        EXPECT_EQ(d.fail, kFailNewPlayers) << addr;
      }
    }
  }
  EXPECT_EQ(accepted, 4 * policy_.newPlayersPerAddress);         // 2 per /64 until the /48's 8
  EXPECT_EQ(login("v6_other", "pw", "2001:db8:2::1").fail, "");  // another /48
  // Wrong passwords: 2 per /64, 8 per /48.
  int wrong = 0;
  for (int net = 0; net < 6; ++net) {
    for (int i = 0; i < 3; ++i) {
      const auto d = login("v6_other", "bad",
                           "2001:db8:1:" + std::to_string(net) + "::" + std::to_string(i + 1));
      if (d.fail == kFailWrongPass) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 4 * policy_.failuresPerAddress);
}

// The whole server takes so many new players an hour; then a new nickname is refused with the
// server's text and nothing stored, while existing players log in as ever.
TEST_F(TrustTest, TheServerWideNewPlayerBudget) {
  policy_.newPlayersPerServer = 3;
  restart();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(login("new" + std::to_string(i), "pw", "10.1." + std::to_string(i) + ".1").outcome,
              "accepted: new player");
  }
  const auto refused = login("new3", "pw", "10.1.9.1");
  EXPECT_EQ(refused.fail, "Сервер сейчас не принимает новых игроков, попробуйте позже");
  EXPECT_EQ(refused.outcome, "refused: new player budget of the server");
  EXPECT_EQ(*store_->count(), 3);
  EXPECT_EQ(login("new0", "pw", "10.1.9.1").fail, "");
  EXPECT_EQ(login("new1", "bad", "10.1.9.1").fail, kFailWrongPass);
  // The refusal cost the address nothing: it signs up once the hour has passed.
  now_ += policy_.newPlayerWindow;
  EXPECT_EQ(login("new3", "pw", "10.1.9.1").outcome, "accepted: new player");
}

class TrustServerTest : public ::testing::Test {
 protected:
  void start(LoginPolicy p, int newPlayersPerHour = 100) {
    server_.reset();
    Options o;
    o.dir = files_.str();
    o.db = (data_.path() / "players.db").string();
    o.http.port = 0;
    o.game.port = 0;
    o.newPlayersPerHour = newPlayersPerHour;
    auto s = Server::start(o, p);
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }
  int port() const { return server_->gamePort(); }

  testing::TempDir files_;
  testing::TempDir data_;
  std::unique_ptr<Server> server_;
};

// Four addresses reach the nickname's cap with wrong passwords after a restart; the owner logs in
// from the address of the last login and from a neighbour of the same /24.
TEST_F(TrustServerTest, TheOwnerIsNotLockedOutAfterARestartNorFromANeighbourAddress) {
  LoginPolicy p;
  p.hashIterations = 1000;
  p.failuresPerNickTotal = 8;
  start(p);
  ASSERT_EQ(loginFrom(port(), "127.0.0.5", "Owner", "right"), "");
  start(p);  // a restart: a new process would read the same database
  for (int a = 1; a <= 4; ++a) {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(loginFrom(port(), ("127.0.6." + std::to_string(a)).c_str(), "Owner",
                          "guess" + std::to_string(i)),
                kFailWrongPass);
    }
  }
  EXPECT_EQ(loginFrom(port(), "127.0.7.1", "Owner", "right"), kFailTooMany);  // the cap holds
  EXPECT_EQ(loginFrom(port(), "127.0.0.6", "Owner", "right"), "");            // a neighbour
  EXPECT_EQ(loginFrom(port(), "127.0.0.5", "Owner", "right"), "");
}

// The owner is trusted in 127.0.9.0/24. A stranger in the same carrier pool guesses the owner's
// password from 8 other addresses of that /24, each until its own hash budget refuses it: the
// guesses that get a hash are the block's count (4 × 30 an hour), not 30 for every address (a
// full /24 would get some 7,600).
TEST_F(TrustServerTest, StrangersInTheOwnersSlash24ShareOneCountForTheNickname) {
  LoginPolicy p;
  p.hashIterations = 1000;
  p.failuresPerNick = 1000;  // only the hour's hash budget is left to stop the guesses
  p.failuresPerAddress = 1000;
  start(p);
  ASSERT_EQ(loginFrom(port(), "127.0.9.1", "Owner", "right"), "");
  int hashed = 0;
  for (int a = 2; a <= 9; ++a) {
    for (int i = 0; i < p.hashesPerAddress; ++i) {
      const std::string fail = loginFrom(port(), ("127.0.9." + std::to_string(a)).c_str(), "Owner",
                                         "guess" + std::to_string(i));
      if (fail == kFailWrongPass) {
        ++hashed;
      } else {
        EXPECT_EQ(fail, kFailAddressBudget);
      }
    }
  }
  EXPECT_EQ(hashed, p.hashesPerAddress * p.wideFactor);
  // Another nickname from the same addresses is counted by each address as ever.
  EXPECT_EQ(loginFrom(port(), "127.0.9.2", "Other", "pw"), "");
}

// Six sign-ups from three addresses under budgets of 0, 1 and 5: the budget's number are taken
// (0: none), the rest refused with the server's text, and a known player logs in whatever the
// budget.
TEST_F(TrustServerTest, TheServerWideNewPlayerBudgetRefusesNewNicknamesOnly) {
  for (const int budget : {0, 1, 5}) {
    SCOPED_TRACE("--new-players-per-hour " + std::to_string(budget));
    server_.reset();
    std::filesystem::remove_all(data_.path());
    std::filesystem::create_directories(data_.path());
    {
      auto store = PlayerStore::open((data_.path() / "players.db").string());
      ASSERT_TRUE(store);
      auto hash = hashPassword("pw", 1000);
      ASSERT_TRUE(hash);
      ASSERT_TRUE((*store)->addPlayer("Known", *hash));
    }
    LoginPolicy p;
    p.hashIterations = 1000;
    start(p, budget);
    int accepted = 0;
    for (int a = 1; a <= 3; ++a) {
      for (int i = 0; i < 2; ++i) {
        const std::string fail = loginFrom(port(), ("127.0.8." + std::to_string(a)).c_str(),
                                           "n" + std::to_string(a) + "_" + std::to_string(i), "pw");
        if (fail.empty()) {
          ++accepted;
        } else {
          EXPECT_EQ(fail, "Сервер сейчас не принимает новых игроков, попробуйте позже");
        }
      }
    }
    EXPECT_EQ(accepted, budget);
    EXPECT_EQ(loginFrom(port(), "127.0.8.9", "Known", "pw"), "");
    EXPECT_EQ(server_->metrics().logins(LoginOutcome::ServerNewPlayerBudget), 6 - budget);
    EXPECT_EQ(server_->metrics().logins(LoginOutcome::NewPlayer), budget);
  }
}

}  // namespace
}  // namespace server
