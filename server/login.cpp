#include "server/login.h"

#include "proto/nick_rule.h"
#include "server/password_hash.h"

namespace server {

namespace {

// Keys of the limiters. A nickname cannot hold '\n' (the nickname rule), so the pair is unique.
std::string nickAndKey(const std::string& nick, const std::string& key) {
  return nick + '\n' + key;
}

}  // namespace

LoginDecider::LoginDecider(PlayerStore& store, LoginPolicy policy)
    : store_(store),
      policy_(policy),
      perNick_(policy.failuresPerNick, policy.failureWindow),
      perNickTotal_(policy.failuresPerNickTotal, policy.nickCapWindow),
      perAddress_(policy.failuresPerAddress, policy.failureWindow),
      hashes_(policy.hashesPerAddress, policy.hashWindow),
      newPlayers_(policy.newPlayersPerAddress, policy.newPlayerWindow) {}

int LoginDecider::iterations() const {
  return policy_.hashIterations > 0 ? policy_.hashIterations : kDefaultPbkdf2Iterations;
}

std::variant<LoginDecision, PendingLogin> LoginDecider::begin(const LoginRequest& req,
                                                              const std::string& key,
                                                              Clock::time_point now) {
  if (req.version < policy_.minVersion) {
    return LoginDecision{kFailVersion, "refused: version " + std::to_string(req.version)};
  }
  if (!proto::matchesNickRule(req.nick)) return LoginDecision{kFailNick, "refused: nickname rule"};
  if (req.pass.empty()) return LoginDecision{kFailEmptyPass, "refused: empty password"};
  // Refused before the store is touched: a request to play must not create players here.
  if (!req.check) return LoginDecision{kFailCheckOnly, "refused: not a check"};

  PendingLogin p{req, key, now, false};
  const std::string nickKey = nickAndKey(req.nick, key);
  // Each attempt takes its place in the limits before the slow check; finish() gives back what
  // the outcome does not justify.
  if (!perNick_.tryAttempt(nickKey, now)) {
    return LoginDecision{kFailTooMany, "refused: nickname rate limit"};
  }
  if (!trusted(nickKey, now)) {
    if (!perNickTotal_.tryAttempt(req.nick, now)) {
      perNick_.forgive(nickKey, now);
      return LoginDecision{kFailTooMany, "refused: nickname cap of all addresses"};
    }
    p.nickCapCounted = true;
  }
  if (!perAddress_.tryAttempt(key, now)) {
    giveBackFailures(p);
    return LoginDecision{kFailTooMany, "refused: address rate limit"};
  }
  if (!hashes_.tryAttempt(key, now)) {
    giveBackFailures(p);
    perAddress_.forgive(key, now);
    return LoginDecision{kFailAddressBudget, "refused: address hash budget"};
  }
  return p;
}

void LoginDecider::giveBackFailures(const PendingLogin& p) {
  perNick_.forgive(nickAndKey(p.req.nick, p.key), p.at);
  if (p.nickCapCounted) perNickTotal_.forgive(p.req.nick, p.at);
}

void LoginDecider::abandon(const PendingLogin& p) {
  giveBackFailures(p);
  perAddress_.forgive(p.key, p.at);
  hashes_.forgive(p.key, p.at);
}

LoginDecision LoginDecider::finish(const PendingLogin& p, bool* hashed) {
  const Checked c = checkPassword(p);
  if (hashed) *hashed = c.hashed;
  switch (c.verdict) {
    case Verdict::WrongPassword:
      break;  // every count stays
    case Verdict::Accepted: {
      const std::string nickKey = nickAndKey(p.req.nick, p.key);
      if (p.nickCapCounted) perNickTotal_.forgive(p.req.nick, p.at);
      perNick_.reset(nickKey);
      perAddress_.forgive(p.key, p.at);
      trust(nickKey, p.at);
      break;
    }
    case Verdict::NewPlayerRefused:
      abandon(p);  // nothing was hashed
      break;
    case Verdict::Failed:
      giveBackFailures(p);
      perAddress_.forgive(p.key, p.at);
      if (!c.hashed) hashes_.forgive(p.key, p.at);
      break;
  }
  return c.decision;
}

LoginDecision LoginDecider::decide(const LoginRequest& req, const std::string& key,
                                   Clock::time_point now) {
  auto b = begin(req, key, now);
  if (auto* d = std::get_if<LoginDecision>(&b)) return *d;
  return finish(std::get<PendingLogin>(b));
}

LoginDecider::Checked LoginDecider::checkPassword(const PendingLogin& p) {
  const LoginRequest& req = p.req;
  bool hashed = false;
  const auto failed = [&](const std::string& why) {
    return Checked{Verdict::Failed, {kFailServer, "error: " + why}, hashed};
  };
  auto stored = store_.passwordHash(req.nick);
  if (!stored) return failed(stored.error().text);
  if (!stored->has_value()) {
    // Counted before the hash, so parallel sign-ups from one address cannot overrun the budget.
    if (!newPlayers_.tryAttempt(p.key, p.at)) {
      return {Verdict::NewPlayerRefused, {kFailNewPlayers, "refused: new player budget"}};
    }
    hashed = true;
    auto hash = hashPassword(req.pass, iterations());
    if (!hash) {
      newPlayers_.forgive(p.key, p.at);
      return failed(hash.error().text);
    }
    auto added = store_.addPlayer(req.nick, *hash);
    if (!added) {
      newPlayers_.forgive(p.key, p.at);
      return failed(added.error().text);
    }
    if (*added) return {Verdict::Accepted, {"", "accepted: new player"}, true};
    // Another connection created this player while we hashed: no row of ours, and the password
    // is checked against the one stored.
    newPlayers_.forgive(p.key, p.at);
    stored = store_.passwordHash(req.nick);
    if (!stored) return failed(stored.error().text);
    if (!stored->has_value()) return failed("player vanished");
  }
  hashed = true;
  if (verifyPassword(req.pass, **stored)) return {Verdict::Accepted, {"", "accepted"}, true};
  return {Verdict::WrongPassword, {kFailWrongPass, "refused: wrong password"}, true};
}

bool LoginDecider::trusted(const std::string& nickKey, Clock::time_point now) {
  std::lock_guard lock(trustMu_);
  auto it = trusted_.find(nickKey);
  return it != trusted_.end() && now - it->second < policy_.trustedFor;
}

void LoginDecider::trust(const std::string& nickKey, Clock::time_point now) {
  std::lock_guard lock(trustMu_);
  trusted_[nickKey] = now;
  if (trusted_.size() < trustPruneAt_) return;
  for (auto it = trusted_.begin(); it != trusted_.end();) {
    it = now - it->second >= policy_.trustedFor ? trusted_.erase(it) : std::next(it);
  }
  trustPruneAt_ = std::max<size_t>(1024, trusted_.size() * 2);
}

}  // namespace server
