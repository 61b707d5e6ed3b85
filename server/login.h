// The login decision: what the server answers to one login request. Pure of networking, so the
// rules are tested without sockets; the game listener feeds it what arrived on a connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>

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
struct LoginPolicy {
  int64_t minVersion = 10;
  int hashIterations = 0;  // 0: the default of password_hash.h
  // Wrong passwords for one nickname from one client key (IPv4 address or IPv6 /64), and from one
  // client key for any nicknames, within `failureWindow`: a guesser is slowed down without
  // anybody else being locked out.
  int failuresPerNick = 5;
  int failuresPerAddress = 20;
  std::chrono::seconds failureWindow{60};
  // Wrong passwords for one nickname from all addresses together within `nickCapWindow`: only a
  // distributed attack reaches it. A client key that logged in as that nickname within
  // `trustedFor` is never refused by this cap (the owner keeps playing while strangers guess).
  int failuresPerNickTotal = 100;
  std::chrono::seconds nickCapWindow{3600};
  std::chrono::seconds trustedFor{86400};
  // Attempts that cost a password hash (successes and new players included) per client key
  // within `hashWindow`; an honest player logs in a few times an hour.
  int hashesPerAddress = 30;
  std::chrono::seconds hashWindow{3600};
  // New players per client key within `newPlayerWindow`: each is a permanent database row.
  int newPlayersPerAddress = 3;
  std::chrono::seconds newPlayerWindow{3600};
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
// The password checks queued ahead would take too long (see HashQueue).
inline constexpr const char* kFailBusy = "Сервер занят, попробуйте ещё раз через минуту";

// A login that passed every check before the password and now needs the store and the hash. It
// holds places in the limits, which finish() settles and abandon() gives back.
struct PendingLogin {
  LoginRequest req;
  std::string key;  // the client key (addressPrefix())
  std::chrono::steady_clock::time_point at;
  bool nickCapCounted = false;  // counted against failuresPerNickTotal (a key not trusted)
};

class LoginDecider {
 public:
  using Clock = RateLimiter::Clock;

  LoginDecider(PlayerStore& store, LoginPolicy policy);

  // The checks that need neither the store nor a hash, in order: version, nickname rule, empty
  // password, check-only, then the limits of `key` (the client's addressPrefix()): wrong
  // passwords per (nickname, key), the nickname's cap over all keys (unless `key` is trusted for
  // it), wrong passwords per key, hash attempts per key. Returns the decision, or the login to
  // pass on to finish() (or abandon()). Each limit counts the attempt from the moment it starts,
  // so guesses sent in parallel are limited like sequential ones. Cheap and thread-safe: meant
  // for the event loop.
  std::variant<LoginDecision, PendingLogin> begin(const LoginRequest& req, const std::string& key,
                                                  Clock::time_point now);

  // The store and the slow hash: an unknown nickname becomes a player with this password (within
  // the key's new-player budget; over it nothing is hashed), a known one needs the matching
  // password. Settles the counts begin() took: a success gives back the wrong-password counts and
  // trusts `key` for the nickname for `trustedFor`. Thread-safe; no lock is held while hashing.
  // `hashed` (when given) says whether a hash was computed.
  LoginDecision finish(const PendingLogin& p, bool* hashed = nullptr);

  // No check will be made (the server is busy or stopping): gives back everything begin() took.
  void abandon(const PendingLogin& p);

  // begin() then finish(): the whole decision on the calling thread.
  LoginDecision decide(const LoginRequest& req, const std::string& key, Clock::time_point now);

  // PBKDF2 iterations of a new password hash.
  int iterations() const;

 private:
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
  bool trusted(const std::string& nickKey, Clock::time_point now);
  void trust(const std::string& nickKey, Clock::time_point now);

  PlayerStore& store_;
  LoginPolicy policy_;
  RateLimiter perNick_;       // by nickname and key
  RateLimiter perNickTotal_;  // by nickname
  RateLimiter perAddress_;    // by key
  RateLimiter hashes_;        // by key
  RateLimiter newPlayers_;    // by key

  std::mutex trustMu_;
  // (nickname, key) → the last successful login; entries older than trustedFor are swept as the
  // table grows, so it holds at most the successes of one day (themselves within hash budgets).
  std::unordered_map<std::string, Clock::time_point> trusted_;
  size_t trustPruneAt_ = 1024;
};

}  // namespace server
