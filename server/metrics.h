// The server's counters, served as GET /metrics in the plain-text exposition format that
// Prometheus scrapes (version 0.0.4). Only aggregate figures: no label carries an address or a
// nickname, so the page stays small and reveals nobody. Every update is a relaxed atomic add:
// any thread, no lock, cheap enough for the event loop.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// What happens to the connections of one port.
struct PortMetrics {
  std::atomic<int64_t> open{0};      // holding a place now (gauge)
  std::atomic<int64_t> accepted{0};  // given a place
  std::atomic<int64_t> refused{0};   // closed at once over a cap
  std::atomic<int64_t> evicted{0};   // closed to make room for another address
  std::atomic<int64_t> timedOut{0};  // closed at a deadline (or below the download floor)
};

// How a login check ended, as /metrics labels it.
enum class LoginOutcome {
  Accepted,
  NewPlayer,
  WrongPassword,
  TooManyFailures,        // a wrong-password limit or the nickname's cap
  AddressBudget,          // the hash budget of the address
  NewPlayerBudget,        // the new-player budget of the address
  ServerNewPlayerBudget,  // the server-wide new-player budget
  Busy,                   // the hash queue's wait bound
  Invalid,                // version, nickname rule, empty password, not a check, no login
  Error,                  // the store or the hash failed
  Count_
};
std::string_view outcomeLabel(LoginOutcome o);

class Metrics {
 public:
  PortMetrics http;
  PortMetrics login;

  void loginAnswered(LoginOutcome o) {
    logins_[static_cast<size_t>(o)].fetch_add(1, std::memory_order_relaxed);
  }
  int64_t logins(LoginOutcome o) const {
    return logins_[static_cast<size_t>(o)].load(std::memory_order_relaxed);
  }
  // How long one password check waited in the hash queue for a worker.
  void hashQueueWait(std::chrono::microseconds wait);
  // One HTTP answer with its status code; `bytes` written for it (head and body) are added as
  // they go out with served().
  void httpAnswered(int status);
  void served(int64_t bytes) { bytesServed_.fetch_add(bytes, std::memory_order_relaxed); }
  int64_t bytesServed() const { return bytesServed_.load(std::memory_order_relaxed); }
  // The offered folder switched to a newly published generation.
  void published() { publishes_.fetch_add(1, std::memory_order_relaxed); }
  int64_t publishes() const { return publishes_.load(std::memory_order_relaxed); }

  // The whole page.
  std::string render() const;

  // Upper bounds of the hash-queue wait histogram, in seconds.
  static constexpr std::array<double, 10> kWaitBounds{0.005, 0.01, 0.025, 0.05, 0.1,
                                                      0.25,  0.5,  1,     2.5,  5};

 private:
  std::array<std::atomic<int64_t>, static_cast<size_t>(LoginOutcome::Count_)> logins_{};
  std::array<std::atomic<int64_t>, kWaitBounds.size() + 1> waitBuckets_{};  // last: +Inf
  std::atomic<int64_t> waitMicros_{0};
  std::atomic<int64_t> waitCount_{0};
  // 200, 400, 403, 404, other
  std::array<std::atomic<int64_t>, 5> httpAnswers_{};
  std::atomic<int64_t> bytesServed_{0};
  std::atomic<int64_t> publishes_{0};
};

// Content-Type of the page.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace server
