/*
 * Decides a login in two phases around the slow password hash. begin() runs the cheap checks and
 * takes a place in several rate limiters. finish() then asks the store, hashes, and keeps or
 * returns each place according to the verdict. The PendingLogin passed between them records which
 * keys were counted and at what time, so it must reach either finish() or abandon(), and only
 * once. An accepted login also marks the client's prefix as trusted for that nickname, in a map
 * guarded by trustMu_ and in the store, and this changes how later begin() calls count it.
 */
#include "server/login.h"

#include <algorithm>

#include "proto/nick_rule.h"
#include "server/log.h"
#include "server/password_hash.h"

namespace server {

namespace {

// Keys of the limiters. A nickname cannot hold '\n' (the nickname rule), nor can an address, so
// each pair is unique and never equal to a key alone.
std::string pairKey(const std::string& nick, const std::string& key) {
  // An empty key stays empty instead of becoming the nickname plus '\n': TwoStep takes an empty
  // wide key to mean there is no second step, and a bare nickname key would pool unrelated
  // clients.
  return key.empty() ? std::string() : nick + '\n' + key;
}

// The store's old trusts are swept after this many new ones.
constexpr uint64_t kTrustSweepEvery = 1024;

}  // namespace

LoginOutcome outcomeOf(const LoginDecision& d) {
  const std::string& f = d.fail;
  if (f.empty()) {
    // This literal has to match the summary written by checkPassword() exactly; if they drift
    // apart, new players are counted as ordinary accepted logins.
    return d.outcome == "accepted: new player" ? LoginOutcome::NewPlayer : LoginOutcome::Accepted;
  }
  if (f == kFailWrongPass) return LoginOutcome::WrongPassword;
  if (f == kFailTooMany) return LoginOutcome::TooManyFailures;
  if (f == kFailAddressBudget) return LoginOutcome::AddressBudget;
  if (f == kFailNewPlayers) return LoginOutcome::NewPlayerBudget;
  if (f == kFailServerNewPlayers) return LoginOutcome::ServerNewPlayerBudget;
  if (f == kFailBusy) return LoginOutcome::Busy;
  if (f == kFailServer) return LoginOutcome::Error;
  // The version, nickname, empty password and check-only refusals end here, as does any reply text
  // not listed above.
  return LoginOutcome::Invalid;
}

// Both steps must admit the attempt. When the wide one refuses, the narrow place is returned, so a
// refusal leaves no count behind and callers have nothing to undo.
bool LoginDecider::TwoStep::tryAttempt(const std::string& key, const std::string& wide,
                                       Clock::time_point now) {
  if (!narrow_.tryAttempt(key, now)) return false;
  if (!wide.empty() && !wide_.tryAttempt(wide, now)) {
    narrow_.forgive(key, now);
    return false;
  }
  return true;
}

void LoginDecider::TwoStep::forgive(const std::string& key, const std::string& wide,
                                    Clock::time_point at) {
  narrow_.forgive(key, at);
  if (!wide.empty()) wide_.forgive(wide, at);
}

// The wide key is shared by other clients of the same block, so one client's success must not wipe
// out their failures.
void LoginDecider::TwoStep::reset(const std::string& key, const std::string& wide,
                                  Clock::time_point at) {
  narrow_.reset(key);
  if (!wide.empty()) wide_.forgive(wide, at);
}

LoginDecider::LoginDecider(PlayerStore& store, LoginPolicy policy)
    : store_(store),
      policy_(policy),
      steadyBase_(Clock::now()),
      wallBase_(std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count()),
      perNick_(policy.failuresPerNick, policy.failureWindow, policy.wideFactor),
      perNickTotal_(policy.failuresPerNickTotal, policy.nickCapWindow),
      perAddress_(policy.failuresPerAddress, policy.failureWindow, policy.wideFactor),
      hashes_(policy.hashesPerAddress, policy.hashWindow, policy.wideFactor),
      newPlayers_(policy.newPlayersPerAddress, policy.newPlayerWindow, policy.wideFactor),
      serverNewPlayers_(policy.newPlayersPerServer, policy.newPlayerWindow) {
  // With trustedFor at 30 days (2592000 s) and a start at 1700000000, trust recorded before
  // 1697408000 is dropped.
  const int64_t since = wallBase_ - policy_.trustedFor.count();
  if (auto swept = store_.forgetTrustBefore(since); !swept) {
    logLine("login: old trust not swept from the database: " + logText(swept.error().text));
  }
  auto rows = store_.trustedSince(since);
  if (!rows) {
    logLine("login: trust not loaded from the database: " + logText(rows.error().text));
    // The map stays empty, yet trustedInStore() can still find a stored trust once a nickname's
    // cap is full.
    return;
  }
  for (const auto& r : *rows) trusted_[pairKey(r.nick, r.prefix)] = r.lastLogin;
  // Pruning walks the whole map, so it waits until the size doubles: 3000 loaded entries give a
  // threshold of 6000, 100 give the minimum of 1024.
  trustPruneAt_ = std::max<size_t>(1024, trusted_.size() * 2);
}

int LoginDecider::iterations() const {
  return policy_.hashIterations > 0 ? policy_.hashIterations : kDefaultPbkdf2Iterations;
}

// Wall time is derived from the steady clock, so adjusting the system clock while the server runs
// does not shift trust ages. A time 90.7 s after a base of 1000 gives 1090.
int64_t LoginDecider::wallSeconds(Clock::time_point t) const {
  return wallBase_ + std::chrono::duration_cast<std::chrono::seconds>(t - steadyBase_).count();
}

// Refusals before the first limiter cost the client no count. From there on, each refusal must
// return the places taken by the steps before it.
std::variant<LoginDecision, PendingLogin> LoginDecider::begin(const LoginRequest& req,
                                                              const std::string& address,
                                                              Clock::time_point now) {
  if (req.version < policy_.minVersion) {
    return LoginDecision{kFailVersion, "refused: version " + std::to_string(req.version)};
  }
  if (!proto::matchesNickRule(req.nick)) return LoginDecision{kFailNick, "refused: nickname rule"};
  if (req.pass.empty()) return LoginDecision{kFailEmptyPass, "refused: empty password"};
  // Refused before the store is touched: a request to play must not create players here.
  if (!req.check) return LoginDecision{kFailCheckOnly, "refused: not a check"};

  PendingLogin p;
  p.req = req;
  p.who = clientKeys(address);
  p.at = now;
  p.trusted = trusted(req.nick, p.who.trust, now);
  // Each attempt takes its place in the limits before the slow check; finish() gives back what
  // the outcome does not justify.
  if (!perNick_.tryAttempt(pairKey(req.nick, p.who.key), pairKey(req.nick, p.who.wide), now)) {
    return LoginDecision{kFailTooMany, "refused: nickname rate limit"};
  }
  if (!p.trusted) {
    if (perNickTotal_.tryAttempt(req.nick, now)) {
      // Remembered so that later give-backs touch the nickname's cap only if this attempt was
      // counted there.
      p.nickCapCounted = true;
    } else if (trustedInStore(req.nick, p.who.trust, now)) {
      p.trusted = true;  // another server (or process) recorded it
    } else {
      perNick_.forgive(pairKey(req.nick, p.who.key), pairKey(req.nick, p.who.wide), now);
      return LoginDecision{kFailTooMany, "refused: nickname cap of all addresses"};
    }
  }
  // A trusted attempt's second step is the nickname in the whole trusted block (an IPv4 /24 too):
  // strangers spread over the owner's carrier pool share one count rather than one each.
  p.bucket = p.trusted ? pairKey(req.nick, p.who.key) : p.who.key;
  // With the default policy, a trusted nickname gets 20 failures per key and 80 across its trust
  // prefix, and 30 and 120 hash attempts.
  p.wideBucket = p.trusted ? pairKey(req.nick, p.who.trust) : p.who.wide;
  if (!perAddress_.tryAttempt(p.bucket, p.wideBucket, now)) {
    giveBackFailures(p);
    return LoginDecision{kFailTooMany, "refused: address rate limit"};
  }
  if (!hashes_.tryAttempt(p.bucket, p.wideBucket, now)) {
    giveBackFailures(p);
    perAddress_.forgive(p.bucket, p.wideBucket, now);
    return LoginDecision{kFailAddressBudget, "refused: address hash budget"};
  }
  return p;
}

// Covers the nickname counts alone, because begin() also calls it when perAddress_ has refused and
// holds no place to return.
void LoginDecider::giveBackFailures(const PendingLogin& p) {
  perNick_.forgive(pairKey(p.req.nick, p.who.key), pairKey(p.req.nick, p.who.wide), p.at);
  if (p.nickCapCounted) perNickTotal_.forgive(p.req.nick, p.at);
}

void LoginDecider::abandon(const PendingLogin& p) {
  giveBackFailures(p);
  perAddress_.forgive(p.bucket, p.wideBucket, p.at);
  hashes_.forgive(p.bucket, p.wideBucket, p.at);
}

LoginDecision LoginDecider::finish(const PendingLogin& p, bool* hashed) {
  const Checked c = checkPassword(p);
  if (hashed) *hashed = c.hashed;
  switch (c.verdict) {
    case Verdict::WrongPassword:
      break;  // every count stays
    case Verdict::Accepted:
      // Suppose four wrong passwords precede this success. perNick_ drops from 5 to 0 for the key,
      // while the nickname's cap and the address count lose just this attempt and keep the 4
      // failures. The hash count stays at 5, since successes use up that budget too.
      if (p.nickCapCounted) perNickTotal_.forgive(p.req.nick, p.at);
      perNick_.reset(pairKey(p.req.nick, p.who.key), pairKey(p.req.nick, p.who.wide), p.at);
      perAddress_.forgive(p.bucket, p.wideBucket, p.at);
      trust(p.req.nick, p.who.trust, p.at);
      break;
    case Verdict::NewPlayerRefused:
      abandon(p);  // nothing was hashed
      break;
    case Verdict::Failed:
      giveBackFailures(p);
      perAddress_.forgive(p.bucket, p.wideBucket, p.at);
      // An error before hashing costs the client nothing; once a hash was started, its place in
      // the budget stays taken.
      if (!c.hashed) hashes_.forgive(p.bucket, p.wideBucket, p.at);
      break;
  }
  return c.decision;
}

LoginDecision LoginDecider::decide(const LoginRequest& req, const std::string& address,
                                   Clock::time_point now) {
  auto b = begin(req, address, now);
  if (auto* d = std::get_if<LoginDecision>(&b)) return *d;
  return finish(std::get<PendingLogin>(b));
}

LoginDecider::Checked LoginDecider::checkPassword(const PendingLogin& p) {
  const LoginRequest& req = p.req;
  bool hashed = false;
  // Captures `hashed` by reference, so each error reports whether hashing had begun at the moment
  // of the failure.
  const auto failed = [&](const std::string& why) {
    return Checked{Verdict::Failed, {kFailServer, "error: " + why}, hashed};
  };
  auto stored = store_.passwordHash(req.nick);
  if (!stored) return failed(stored.error().text);
  if (!stored->has_value()) {
    // Counted before the hash, so parallel sign-ups cannot overrun either budget.
    if (!newPlayers_.tryAttempt(p.who.key, p.who.wide, p.at)) {
      return {Verdict::NewPlayerRefused, {kFailNewPlayers, "refused: new player budget"}};
    }
    if (!serverNewPlayers_.tryAttempt("", p.at)) {
      newPlayers_.forgive(p.who.key, p.who.wide, p.at);
      return {Verdict::NewPlayerRefused,
              {kFailServerNewPlayers, "refused: new player budget of the server"}};
    }
    // The new-player counts stand for rows actually added, so each path below that adds none has
    // to call this.
    const auto giveBack = [&] {
      newPlayers_.forgive(p.who.key, p.who.wide, p.at);
      serverNewPlayers_.forgive("", p.at);
    };
    hashed = true;
    auto hash = hashPassword(req.pass, iterations());
    if (!hash) {
      giveBack();
      return failed(hash.error().text);
    }
    auto added = store_.addPlayer(req.nick, *hash);
    if (!added) {
      giveBack();
      return failed(added.error().text);
    }
    if (*added) return {Verdict::Accepted, {"", "accepted: new player"}, true};
    // Another connection created this player while we hashed: no row of ours, and the password
    // is checked against the one stored.
    giveBack();
    stored = store_.passwordHash(req.nick);
    if (!stored) return failed(stored.error().text);
    if (!stored->has_value()) return failed("player vanished");
  }
  // On both paths to this point `stored` has been checked to hold a hash, which the double
  // dereference relies on.
  hashed = true;
  if (verifyPassword(req.pass, **stored)) return {Verdict::Accepted, {"", "accepted"}, true};
  return {Verdict::WrongPassword, {kFailWrongPass, "refused: wrong password"}, true};
}

// Looks in memory only, which keeps begin() off the database. The bound is strict: a login exactly
// trustedFor seconds old no longer counts.
bool LoginDecider::trusted(const std::string& nick, const std::string& prefix,
                           Clock::time_point now) {
  const int64_t wall = wallSeconds(now);
  std::lock_guard lock(trustMu_);
  auto it = trusted_.find(pairKey(nick, prefix));
  return it != trusted_.end() && wall - it->second < policy_.trustedFor.count();
}

bool LoginDecider::trustedInStore(const std::string& nick, const std::string& prefix,
                                  Clock::time_point now) {
  auto at = store_.trustedAt(nick, prefix);
  // A store error and a missing row both mean not trusted, so the refusal by the nickname's cap
  // stands.
  if (!at || !at->has_value()) return false;
  const int64_t wall = wallSeconds(now);
  if (wall - **at >= policy_.trustedFor.count()) return false;
  std::lock_guard lock(trustMu_);
  int64_t& known = trusted_[pairKey(nick, prefix)];
  // The store was read without the lock, so trust() may have written a newer time meanwhile;
  // taking the maximum keeps it. A new entry starts at 0.
  known = std::max(known, **at);
  return true;
}

// The lock is released during the database calls, so a slow store does not hold up trusted() on
// the event loop.
void LoginDecider::trust(const std::string& nick, const std::string& prefix,
                         Clock::time_point now) {
  const int64_t wall = wallSeconds(now);
  bool sweep = false;
  {
    std::lock_guard lock(trustMu_);
    int64_t& known = trusted_[pairKey(nick, prefix)];
    known = std::max(known, wall);
    if (trusted_.size() >= trustPruneAt_) {
      for (auto it = trusted_.begin(); it != trusted_.end();) {
        // erase() returns the following iterator, so the loop never advances one that was just
        // invalidated.
        it = wall - it->second >= policy_.trustedFor.count() ? trusted_.erase(it) : std::next(it);
      }
      trustPruneAt_ = std::max<size_t>(1024, trusted_.size() * 2);
    }
    sweep = ++trustWrites_ % kTrustSweepEvery == 0;
  }
  auto r = store_.trust(nick, prefix, wall);
  if (r && sweep) {
    if (auto swept = store_.forgetTrustBefore(wall - policy_.trustedFor.count()); !swept) {
      // A failed sweep is passed on as the result, so it shares the logging below with a failed
      // write.
      r = quarvel::Error{swept.error().text};
    }
  }
  std::lock_guard lock(trustMu_);
  // A lasting database failure gives the same text at each login; comparing it with the last one
  // logged keeps it from filling the log.
  if (!r && r.error().text != lastStoreError_) {
    lastStoreError_ = r.error().text;
    logLine("login: trust not kept in the database: " + logText(lastStoreError_));
  }
}

}  // namespace server
