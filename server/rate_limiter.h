// Counts failed login attempts per key (a nickname, an address) in a sliding window, so passwords
// cannot be guessed at wire speed.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // A key with `maxFailures` failures inside the last `window` is blocked until the oldest of them
  // leaves the window. `maxFailures` 0 (or less) blocks every key: a limit of 0 allows nothing.
  RateLimiter(int maxFailures, Clock::duration window) : max_(maxFailures), window_(window) {}

  // False while `key` is blocked. Blocked attempts are not counted: a lock-out ends `window` after
  // the failures that caused it, whatever an attacker keeps sending.
  bool allowed(const std::string& key, Clock::time_point now);

  void recordFailure(const std::string& key, Clock::time_point now);

  // allowed() and recordFailure() in one step: when `key` is not blocked, counts this attempt as
  // a failure at `now` right away and returns true. Attempts running at the same time thus use up
  // the limit as they start, not only once their (slow) check has failed. An attempt that turns
  // out not to fail gives its count back with forgive().
  bool tryAttempt(const std::string& key, Clock::time_point now);

  // Takes back one failure of `key` counted at `at` by tryAttempt(); nothing if it has gone.
  void forgive(const std::string& key, Clock::time_point at);

  // Forgets the failures of `key` (after a successful login).
  void reset(const std::string& key);

  // Thread-safe. Memory stays bounded by the keys that failed within one window: expired keys are
  // dropped as the table grows.

 private:
  bool allowedLocked(const std::string& key, Clock::time_point now);
  void recordLocked(const std::string& key, Clock::time_point now);
  void prune(Clock::time_point now);

  const int max_;
  const Clock::duration window_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
  size_t pruneAt_ = 1024;
};

}  // namespace server
