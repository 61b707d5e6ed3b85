#include "server/login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <variant>

#include "server/testing/test_util.h"

namespace server {
namespace {

using Clock = RateLimiter::Clock;
using std::chrono::seconds;

TEST(RateLimiter, BlocksAfterTheLimitUntilTheWindowPasses) {
  RateLimiter rl(3, seconds(60));
  const auto t0 = Clock::time_point() + seconds(1000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(rl.allowed("k", t0 + seconds(i)));
    rl.recordFailure("k", t0 + seconds(i));
  }
  EXPECT_FALSE(rl.allowed("k", t0 + seconds(3)));
  EXPECT_TRUE(rl.allowed("other", t0 + seconds(3)));
  EXPECT_FALSE(rl.allowed("k", t0 + seconds(59)));
  EXPECT_TRUE(rl.allowed("k", t0 + seconds(60)));  // the first failure left the window
  rl.recordFailure("k", t0 + seconds(60));
  EXPECT_FALSE(rl.allowed("k", t0 + seconds(60)));
  rl.reset("k");
  EXPECT_TRUE(rl.allowed("k", t0 + seconds(60)));
  // A limit of 0 allows nothing, from the first attempt on.
  RateLimiter none(0, seconds(60));
  EXPECT_FALSE(none.allowed("k", t0));
  EXPECT_FALSE(none.tryAttempt("k", t0));
}

class LoginDeciderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = PlayerStore::open((dir_.path() / "players.db").string());
    ASSERT_TRUE(s) << s.error().text;
    store_ = std::move(*s);
    LoginPolicy p;
    p.hashIterations = 1000;
    p.failuresPerNick = 3;
    p.failuresPerAddress = 5;
    p.hashesPerAddress = 1000;
    p.newPlayersPerAddress = 1000;
    policy_ = p;
    decider_ = std::make_unique<LoginDecider>(*store_, p);
  }

  void setPolicy(const LoginPolicy& p) {
    policy_ = p;
    decider_ = std::make_unique<LoginDecider>(*store_, p);
  }

  LoginDecision login(const std::string& nick, const std::string& pass, int64_t version = 10,
                      bool check = true, const std::string& addr = "10.0.0.1") {
    return decider_->decide({nick, pass, version, check}, addr, now_);
  }

  testing::TempDir dir_;
  std::unique_ptr<PlayerStore> store_;
  LoginPolicy policy_;
  std::unique_ptr<LoginDecider> decider_;
  Clock::time_point now_ = Clock::time_point() + seconds(5000);
};

TEST_F(LoginDeciderTest, RefusalsComeBeforeTheStoreIsTouched) {
  const struct {
    LoginRequest req;
    std::string fail;
  } cases[] = {
      {{"Alex", "pw", 9, true}, kFailVersion},  {{"Alex", "pw", -1, true}, kFailVersion},
      {{"Al", "pw", 10, true}, kFailNick},      {{"Al ex", "pw", 10, true}, kFailNick},
      {{"Alex\n", "pw", 10, true}, kFailNick},  {{"", "", 10, true}, kFailNick},
      {{"Alex", "", 10, true}, kFailEmptyPass}, {{"Alex", "pw", 10, false}, kFailCheckOnly},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decider_->decide(c.req, "10.0.0.1", now_).fail, c.fail) << c.req.nick;
  }
  EXPECT_EQ(*store_->count(), 0);
  EXPECT_NE(std::string(kFailVersion).find("Версия"), std::string::npos);
}

TEST_F(LoginDeciderTest, FirstLoginCreatesThePlayerThenThePasswordMustMatch) {
  EXPECT_EQ(login("Жора", "secret"), (LoginDecision{"", "accepted: new player"}));
  EXPECT_EQ(login("Жора", "secret"), (LoginDecision{"", "accepted"}));
  EXPECT_EQ(login("Жора", "Secret").fail, kFailWrongPass);
  EXPECT_EQ(login("жора", "other").outcome, "accepted: new player");  // nicknames are exact
  EXPECT_EQ(*store_->count(), 2);
  const auto stored = store_->passwordHash("Жора");
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_EQ((*stored)->find("secret"), std::string::npos);
}

TEST_F(LoginDeciderTest, PlayersPersistInTheFile) {
  EXPECT_EQ(login("Alex", "pw").fail, "");
  store_.reset();
  decider_.reset();
  SetUp();
  EXPECT_EQ(login("Alex", "pw").outcome, "accepted");
  EXPECT_EQ(login("Alex", "nope").fail, kFailWrongPass);
}

TEST_F(LoginDeciderTest, WrongPasswordsAreLimitedPerNicknameAndAddress) {
  ASSERT_EQ(login("Alex", "right").fail, "");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(login("Alex", "guess" + std::to_string(i), 10, true, "10.6.6.6").fail,
              kFailWrongPass);
  }
  // Even the right password waits there: the limiter answers before any check.
  EXPECT_EQ(login("Alex", "right", 10, true, "10.6.6.6").fail, kFailTooMany);
  // The guesser's address alone is held up: the owner, elsewhere, plays on.
  EXPECT_EQ(login("Alex", "right", 10, true, "10.9.9.9").fail, "");
  EXPECT_EQ(login("Other", "pw", 10, true, "10.6.6.6").fail, "");
  now_ += seconds(61);
  EXPECT_EQ(login("Alex", "right", 10, true, "10.6.6.6").fail, "");
}

// Lock-out by strangers: many addresses guessing one nickname reach the nickname's cap, which then
// refuses every address but those its owner logged in from within the last day.
TEST_F(LoginDeciderTest, TheNicknameCapStopsADistributedAttackButNotTheOwner) {
  LoginPolicy p = policy_;
  p.failuresPerNickTotal = 6;
  p.trustedFor = seconds(600);
  p.nickCapWindow = seconds(3600);
  setPolicy(p);
  ASSERT_EQ(login("Alex", "right", 10, true, "10.0.0.1").fail, "");  // the owner's home
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(login("Alex", "guess", 10, true, "10.5.0." + std::to_string(i)).fail, kFailWrongPass);
  }
  EXPECT_EQ(login("Alex", "guess", 10, true, "10.5.1.1").outcome,
            "refused: nickname cap of all addresses");
  EXPECT_EQ(login("Alex", "right", 10, true, "10.5.1.2").fail, kFailTooMany);  // a new place
  EXPECT_EQ(login("Alex", "right", 10, true, "10.0.0.1").fail, "");  // home: never refused
  // Wrong passwords from home count in its own limit only, not in the cap.
  EXPECT_EQ(login("Alex", "typo", 10, true, "10.0.0.1").fail, kFailWrongPass);
  EXPECT_EQ(login("Alex", "right", 10, true, "10.0.0.1").fail, "");
  // A day later home is a stranger again until it logs in.
  now_ += p.trustedFor;
  EXPECT_EQ(login("Alex", "right", 10, true, "10.0.0.1").fail, kFailTooMany);
  now_ += p.nickCapWindow;
  EXPECT_EQ(login("Alex", "right", 10, true, "10.0.0.1").fail, "");
}

// Every attempt that costs a hash counts against its address, successes and new players too;
// new players have a smaller budget of their own, and over it nothing is hashed or stored.
TEST_F(LoginDeciderTest, HashesAndNewPlayersAreBudgetedPerAddress) {
  LoginPolicy p = policy_;
  p.hashesPerAddress = 6;
  p.newPlayersPerAddress = 2;
  setPolicy(p);
  bool hashed = true;
  const auto attempt = [&](const std::string& nick, const std::string& addr) {
    auto b = decider_->begin({nick, "pw", 10, true}, addr, now_);
    if (auto* d = std::get_if<LoginDecision>(&b)) {
      hashed = false;
      return *d;
    }
    return decider_->finish(std::get<PendingLogin>(b), &hashed);
  };
  // Players who signed up elsewhere: from 10.3.0.0/24 they are not trusted, so their logins
  // there count against the address.
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(attempt("known" + std::to_string(i), "10.8.0." + std::to_string(i)).outcome,
              "accepted: new player");
  }
  EXPECT_EQ(attempt("fresh1", "10.3.0.1").outcome, "accepted: new player");
  EXPECT_TRUE(hashed);
  EXPECT_EQ(attempt("fresh2", "10.3.0.1").outcome, "accepted: new player");
  EXPECT_EQ(attempt("fresh3", "10.3.0.1"),
            (LoginDecision{kFailNewPlayers, "refused: new player budget"}));
  EXPECT_FALSE(hashed);
  EXPECT_EQ(*store_->count(), 7);
  // Logins of known players go on until the hash budget: 2 used, 4 left (the refusal cost none).
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(attempt("known" + std::to_string(i), "10.3.0.1").fail, "");
  EXPECT_EQ(attempt("known5", "10.3.0.1"),
            (LoginDecision{kFailAddressBudget, "refused: address hash budget"}));
  EXPECT_FALSE(hashed);
  // Players logging in as themselves from a place they logged in from are counted apart.
  EXPECT_EQ(attempt("fresh1", "10.3.0.1").fail, "");
  EXPECT_EQ(attempt("known5", "10.3.0.2").fail, "");  // another address has its own
  EXPECT_EQ(attempt("fresh3", "10.3.0.2").outcome, "accepted: new player");
  now_ += p.hashWindow;
  EXPECT_EQ(attempt("fresh4", "10.3.0.1").outcome, "accepted: new player");
}

// A login given up before its check (the server is busy) costs its address nothing.
TEST_F(LoginDeciderTest, AnAbandonedLoginGivesBackWhatItTook) {
  LoginPolicy p = policy_;
  p.hashesPerAddress = 1;
  p.failuresPerNick = 1;
  setPolicy(p);
  for (int i = 0; i < 5; ++i) {
    auto b = decider_->begin({"Alex", "pw", 10, true}, "10.4.0.1", now_);
    ASSERT_TRUE(std::holds_alternative<PendingLogin>(b)) << i;
    decider_->abandon(std::get<PendingLogin>(b));
  }
  EXPECT_EQ(login("Alex", "pw", 10, true, "10.4.0.1").outcome, "accepted: new player");
}

TEST_F(LoginDeciderTest, WrongPasswordsAreLimitedPerAddress) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(login("user" + std::to_string(i), "pw").fail, "");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(login("user" + std::to_string(i), "bad", 10, true, "10.6.6.6").fail, kFailWrongPass);
  }
  EXPECT_EQ(login("user0", "pw", 10, true, "10.6.6.6").fail, kFailTooMany);
  EXPECT_EQ(login("user0", "pw", 10, true, "10.7.7.7").fail, "");
}

TEST_F(LoginDeciderTest, ConcurrentGuessesGetNoMoreTriesThanTheLimit) {
  ASSERT_EQ(login("Alex", "right").fail, "");
  // Guesses that arrive together must not all pass the limiter before the first of them has
  // failed: the slow hash gives them plenty of time to.
  LoginPolicy p = policy_;
  p.hashIterations = 20000;
  p.failuresPerNick = 3;
  p.failuresPerAddress = 1000;
  LoginDecider decider(*store_, p);
  constexpr int kGuesses = 12;
  std::latch ready(kGuesses);
  std::vector<std::string> fails(kGuesses);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kGuesses; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      fails[i] =
          decider.decide({"Alex", "guess" + std::to_string(i), 10, true}, "10.1.0.1", now_).fail;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(fails.begin(), fails.end(), kFailWrongPass), 3);
  EXPECT_EQ(std::count(fails.begin(), fails.end(), kFailTooMany), kGuesses - 3);
  // Successes and refusals before the check do not use up an address's tries.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(login("Other", "pw", 10, true, "10.2.0.1").fail, "");
  EXPECT_EQ(login("Other", "bad", 10, true, "10.2.0.1").fail, kFailWrongPass);
}

}  // namespace
}  // namespace server
