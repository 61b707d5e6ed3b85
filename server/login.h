// The login decision: what the server answers to one login request. Pure of networking, so the
// rules are tested without sockets; the game listener feeds it what arrived on a connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

#include "proto/msg.h"
#include "server/address_prefix.h"
#include "server/metrics.h"
#include "server/player_store.h"
#include "server/rate_limiter.h"

namespace server {

// The fields of the login record that the decision reads.
struct LoginRequest {
  std::string nick;
  std::string pass;
  int64_t version = 0;
  bool check = false;
};

// Every number here is stated in server/README.md; keep the two in step.
//
// Every per-key limit counts by the client's key (IPv4 address, IPv6 /64) and, for an IPv6
// client, once more by its /48 with `wideFactor` times the number (see address_prefix.h).
struct LoginPolicy {
  int64_t minVersion = proto::kLoginVersion;
  int hashIterations = 0;  // 0: the default of password_hash.h
  // Wrong passwords for one nickname from one client key, and from one client key for any
  // nicknames, within `failureWindow`: a guesser is slowed down without anybody else being
  // locked out.
  int failuresPerNick = 5;
  int failuresPerAddress = 20;
  std::chrono::seconds failureWindow{60};
  // Wrong passwords for one nickname from all addresses together within `nickCapWindow`: only a
  // distributed attack reaches it. A trust prefix (IPv4 /24, IPv6 /48) that logged in as that
  // nickname within `trustedFor` is never refused by this cap, and its wrong passwords are not
  // counted in it (the owner keeps playing while strangers guess). Trust is kept in the player
  // database, so it outlives a restart.
  int failuresPerNickTotal = 100;
  std::chrono::seconds nickCapWindow{3600};
  std::chrono::seconds trustedFor{30 * 86400};
  // Attempts that cost a password hash (successes and new players included) per client key
  // within `hashWindow`; an honest player logs in a few times an hour. The attempts for a
  // nickname from a prefix trusted for it, and their wrong passwords, are counted apart from the
  // key's other attempts (per nickname and key), so a stranger behind the owner's shared address
  // cannot use up the owner's tries with other nicknames; and once more per nickname and trusted
  // prefix (an IPv4 /24 as well as an IPv6 /48, `wideFactor` times larger), so the addresses of
  // the owner's carrier pool together get no more guesses than one IPv6 site.
  int hashesPerAddress = 30;
  std::chrono::seconds hashWindow{3600};
  // New players per client key within `newPlayerWindow`: each is a permanent database row.
  int newPlayersPerAddress = 3;
  std::chrono::seconds newPlayerWindow{3600};
  // New players of the whole server within `newPlayerWindow`; over it a new nickname is refused
  // with kFailServerNewPlayers and nothing is hashed, while existing players log in as ever.
  int newPlayersPerServer = 100;
  // Every per-key limit applies again to an IPv6 client's /48, this many times larger.
  int wideFactor = 4;
};

struct LoginDecision {
  std::string fail;     // the reply's Fail text; empty accepts
  std::string outcome;  // short English summary for the log line (never the password)
  bool operator==(const LoginDecision&) const = default;
};

// Reply texts, shown to the player by the launcher.
inline constexpr const char* kFailVersion = "Версия лаунчера устарела: обновите лаунчер";
inline constexpr const char* kFailNick = "Недопустимый ник: от 3 до 16 букв, цифр, знаков _ и -";
inline constexpr const char* kFailEmptyPass = "Введите пароль";
inline constexpr const char* kFailWrongPass = "Неверный пароль";
inline constexpr const char* kFailTooMany =
    "Слишком много неудачных попыток входа, подождите минуту";
inline constexpr const char* kFailCheckOnly =
    "Этот сервер только проверяет ник и пароль, игра на нём не запускается";
inline constexpr const char* kFailServer = "Ошибка сервера, попробуйте позже";
// The hash budget of the client's address is used up.
inline constexpr const char* kFailAddressBudget =
    "Слишком много попыток входа с этого адреса, попробуйте позже";
// The new-player budget of the client's address is used up.
inline constexpr const char* kFailNewPlayers =
    "Слишком много новых игроков с этого адреса, попробуйте через час";
// The new-player budget of the whole server is used up.
inline constexpr const char* kFailServerNewPlayers =
    "Сервер сейчас не принимает новых игроков, попробуйте позже";
// The password checks queued ahead would take too long (see HashQueue).
inline constexpr const char* kFailBusy = "Сервер занят, попробуйте ещё раз через минуту";

// How /metrics counts a decision (from its reply text and summary).
LoginOutcome outcomeOf(const LoginDecision& d);

// A login that passed every check before the password and now needs the store and the hash. It
// holds places in the limits, which finish() settles and abandon() gives back.
struct PendingLogin {
  LoginRequest req;
  ClientKeys who;
  // What the per-key limits counted this attempt by: the key and /48, or, for a nickname
  // trusted from this place, the nickname with the key and with the trust prefix.
  std::string bucket, wideBucket;
  std::chrono::steady_clock::time_point at;
  bool trusted = false;         // the client's trust prefix logged in as this nickname lately
  bool nickCapCounted = false;  // counted against failuresPerNickTotal (not trusted)
};

class LoginDecider {
 public:
  using Clock = RateLimiter::Clock;

  // Loads the trust kept in `store` (failures are logged; the decider then starts without it).
  LoginDecider(PlayerStore& store, LoginPolicy policy);

  // The checks that need neither the store nor a hash, in order: version, nickname rule, empty
  // password, check-only, then the limits of the client at `address` (its key and /48): wrong
  // passwords per (nickname, key), the nickname's cap over all keys (unless the client's prefix
  // is trusted for it), wrong passwords per key, hash attempts per key. Returns the decision, or
  // the login to pass on to finish() (or abandon()). Each limit counts the attempt from the
  // moment it starts, so guesses sent in parallel are limited like sequential ones. Cheap and
  // thread-safe: meant for the event loop (the store is read only when the nickname's cap would
  // refuse, for a trust another server recorded).
  std::variant<LoginDecision, PendingLogin> begin(const LoginRequest& req,
                                                  const std::string& address,
                                                  Clock::time_point now);

  // The store and the slow hash: an unknown nickname becomes a player with this password (within
  // the key's and the server's new-player budgets; over them nothing is hashed), a known one
  // needs the matching password. Settles the counts begin() took: a success gives back the
  // wrong-password counts and trusts the client's prefix for the nickname (kept in the store).
  // Thread-safe; no lock is held while hashing. `hashed` (when given) says whether a hash was
  // computed.
  LoginDecision finish(const PendingLogin& p, bool* hashed = nullptr);

  // No check will be made (the server is busy or stopping): gives back everything begin() took.
  void abandon(const PendingLogin& p);

  // begin() then finish(): the whole decision on the calling thread.
  LoginDecision decide(const LoginRequest& req, const std::string& address, Clock::time_point now);

  // PBKDF2 iterations of a new password hash.
  int iterations() const;

 private:
  // A per-key limit and its second step for an IPv6 client's /48.
  class TwoStep {
   public:
    TwoStep(int max, Clock::duration window, int factor)
        : narrow_(max, window), wide_(max * factor, window) {}
    bool tryAttempt(const std::string& key, const std::string& wide, Clock::time_point now);
    void forgive(const std::string& key, const std::string& wide, Clock::time_point at);
    // Forgets the key's count; the /48 gives back only the attempt at `at`.
    void reset(const std::string& key, const std::string& wide, Clock::time_point at);

   private:
    RateLimiter narrow_, wide_;
  };

  // What the store's check found; finish() treats each differently against the limits.
  enum class Verdict { Accepted, WrongPassword, Failed, NewPlayerRefused };
  struct Checked {
    Verdict verdict;
    LoginDecision decision;
    bool hashed = false;
  };
  // The store's part of finish(): create the player or compare the password.
  Checked checkPassword(const PendingLogin& p);
  void giveBackFailures(const PendingLogin& p);
  // Seconds since the epoch at steady time `t` (trust is kept in wall time, across restarts).
  int64_t wallSeconds(Clock::time_point t) const;
  bool trusted(const std::string& nick, const std::string& prefix, Clock::time_point now);
  bool trustedInStore(const std::string& nick, const std::string& prefix, Clock::time_point now);
  void trust(const std::string& nick, const std::string& prefix, Clock::time_point now);

  PlayerStore& store_;
  LoginPolicy policy_;
  const Clock::time_point steadyBase_;
  const int64_t wallBase_;
  TwoStep perNick_;               // by nickname and key
  RateLimiter perNickTotal_;      // by nickname
  TwoStep perAddress_;            // by bucket
  TwoStep hashes_;                // by bucket
  TwoStep newPlayers_;            // by key
  RateLimiter serverNewPlayers_;  // one key for the whole server

  std::mutex trustMu_;
  // (nickname, trust prefix) → the last accepted login, in seconds since the epoch: what the
  // store holds, loaded at start and kept up to date. Entries older than trustedFor are swept as
  // the table grows.
  std::unordered_map<std::string, int64_t> trusted_;
  size_t trustPruneAt_ = 1024;
  uint64_t trustWrites_ = 0;
  std::string lastStoreError_;  // logged once per distinct text
};

}  // namespace server
