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
  // leaves the window.
  RateLimiter(int maxFailures, Clock::duration window) : max_(maxFailures), window_(window) {}

  // False while `key` is blocked. Blocked attempts are not counted: a lock-out ends `window` after
  // the failures that caused it, whatever an attacker keeps sending.
  bool allowed(const std::string& key, Clock::time_point now);

  void recordFailure(const std::string& key, Clock::time_point now);

  // Forgets the failures of `key` (after a successful login).
  void reset(const std::string& key);

  // Thread-safe. Memory stays bounded by the keys that failed within one window: expired keys are
  // dropped as the table grows.

 private:
  void prune(Clock::time_point now);

  const int max_;
  const Clock::duration window_;
  std::mutex mu_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
  size_t pruneAt_ = 1024;
};

}  // namespace server
