#include "server/login.h"

#include "proto/nick_rule.h"
#include "server/password_hash.h"

namespace server {

LoginDecider::LoginDecider(PlayerStore& store, LoginPolicy policy)
    : store_(store),
      policy_(policy),
      perNick_(policy.failuresPerNick, policy.failureWindow),
      perAddress_(policy.failuresPerAddress, policy.failureWindow) {}

LoginDecision LoginDecider::decide(const LoginRequest& req, const std::string& address,
                                   RateLimiter::Clock::time_point now) {
  if (req.version < policy_.minVersion) {
    return {kFailVersion, "refused: version " + std::to_string(req.version)};
  }
  if (!proto::matchesNickRule(req.nick)) return {kFailNick, "refused: nickname rule"};
  if (req.pass.empty()) return {kFailEmptyPass, "refused: empty password"};
  // Refused before the store is touched: a request to play must not create players here.
  if (!req.check) return {kFailCheckOnly, "refused: not a check"};

  const std::string nickKey = "nick:" + req.nick;
  const std::string addrKey = "addr:" + address;
  // Each attempt takes its place in both limits before the slow check and gives it back unless
  // the password turns out wrong, so guesses sent in parallel are limited like sequential ones.
  if (!perNick_.tryAttempt(nickKey, now)) return {kFailTooMany, "refused: nickname rate limit"};
  if (!perAddress_.tryAttempt(addrKey, now)) {
    perNick_.forgive(nickKey, now);
    return {kFailTooMany, "refused: address rate limit"};
  }
  const Checked c = checkPassword(req);
  if (c.verdict == Verdict::WrongPassword) return c.decision;
  perAddress_.forgive(addrKey, now);
  if (c.verdict == Verdict::Accepted) {
    perNick_.reset(nickKey);
  } else {
    perNick_.forgive(nickKey, now);
  }
  return c.decision;
}

LoginDecider::Checked LoginDecider::checkPassword(const LoginRequest& req) {
  const auto failed = [](const std::string& why) {
    return Checked{Verdict::Failed, {kFailServer, "error: " + why}};
  };
  const int iterations =
      policy_.hashIterations > 0 ? policy_.hashIterations : kDefaultPbkdf2Iterations;
  auto stored = store_.passwordHash(req.nick);
  if (!stored) return failed(stored.error().text);
  if (!stored->has_value()) {
    auto hash = hashPassword(req.pass, iterations);
    if (!hash) return failed(hash.error().text);
    auto added = store_.addPlayer(req.nick, *hash);
    if (!added) return failed(added.error().text);
    if (*added) return {Verdict::Accepted, {"", "accepted: new player"}};
    // Another connection created this player while we hashed: check against its password.
    stored = store_.passwordHash(req.nick);
    if (!stored) return failed(stored.error().text);
    if (!stored->has_value()) return failed("player vanished");
  }
  if (verifyPassword(req.pass, **stored)) return {Verdict::Accepted, {"", "accepted"}};
  return {Verdict::WrongPassword, {kFailWrongPass, "refused: wrong password"}};
}

}  // namespace server
