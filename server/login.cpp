#include "server/login.h"

#include "launcher/net/nick_rule.h"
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
  if (!net::matchesNickRule(req.nick)) return {kFailNick, "refused: nickname rule"};
  if (req.pass.empty()) return {kFailEmptyPass, "refused: empty password"};
  // Refused before the store is touched: a request to play must not create players here.
  if (!req.check) return {kFailCheckOnly, "refused: not a check"};

  const std::string nickKey = "nick:" + req.nick;
  const std::string addrKey = "addr:" + address;
  if (!perNick_.allowed(nickKey, now)) return {kFailTooMany, "refused: nickname rate limit"};
  if (!perAddress_.allowed(addrKey, now)) return {kFailTooMany, "refused: address rate limit"};

  const int iterations =
      policy_.hashIterations > 0 ? policy_.hashIterations : kDefaultPbkdf2Iterations;
  auto stored = store_.passwordHash(req.nick);
  if (!stored) return {kFailServer, "error: " + stored.error().text};
  if (!stored->has_value()) {
    auto hash = hashPassword(req.pass, iterations);
    if (!hash) return {kFailServer, "error: " + hash.error().text};
    auto added = store_.addPlayer(req.nick, *hash);
    if (!added) return {kFailServer, "error: " + added.error().text};
    if (*added) return {"", "accepted: new player"};
    // Another connection created this player while we hashed: check against its password.
    stored = store_.passwordHash(req.nick);
    if (!stored) return {kFailServer, "error: " + stored.error().text};
    if (!stored->has_value()) return {kFailServer, "error: player vanished"};
  }
  if (verifyPassword(req.pass, **stored)) {
    perNick_.reset(nickKey);
    return {"", "accepted"};
  }
  perNick_.recordFailure(nickKey, now);
  perAddress_.recordFailure(addrKey, now);
  return {kFailWrongPass, "refused: wrong password"};
}

}  // namespace server
