// The login decision: what the server answers to one login request. Pure of networking, so the
// rules are tested without sockets; the game listener feeds it what arrived on a connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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

struct LoginPolicy {
  int64_t minVersion = 10;
  int hashIterations = 0;  // 0: the default of password_hash.h
  int failuresPerNick = 5;
  int failuresPerAddress = 20;
  std::chrono::seconds failureWindow{60};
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

class LoginDecider {
 public:
  LoginDecider(PlayerStore& store, LoginPolicy policy);

  // Decides `req` from the peer at `address` (no port: limits apply per host). Order: version,
  // nickname rule, empty password, check-only, rate limits, then the player store: an unknown
  // nickname creates the player with this password, a known one needs the matching password.
  // Wrong passwords count against both the nickname and the address, from the moment the attempt
  // starts (concurrent guesses cannot overrun a limit). Thread-safe; the slow hash
  // runs without any lock held, so concurrent logins proceed in parallel.
  LoginDecision decide(const LoginRequest& req, const std::string& address,
                       RateLimiter::Clock::time_point now);

 private:
  // What the store's check found; decide() treats each differently against the limits.
  enum class Verdict { Accepted, WrongPassword, Failed };
  struct Checked {
    Verdict verdict;
    LoginDecision decision;
  };
  // The store's part of decide(): create the player or compare the password. No limits.
  Checked checkPassword(const LoginRequest& req);

  PlayerStore& store_;
  LoginPolicy policy_;
  RateLimiter perNick_;
  RateLimiter perAddress_;
};

}  // namespace server
