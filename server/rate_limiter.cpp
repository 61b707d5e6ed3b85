/*
 * Keeps the times of recent failures per key and judges from their count whether another attempt
 * may proceed. Public methods take mu_ once and call the Locked helpers and prune(), which need it
 * held because std::mutex is not recursive. Expiry reads each deque as oldest first, so callers
 * should pass times that do not go backwards.
 */
#include "server/rate_limiter.h"

#include <iterator>

namespace server {

bool RateLimiter::allowed(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  return allowedLocked(key, now);
}

bool RateLimiter::allowedLocked(const std::string& key, Clock::time_point now) {
  if (max_ <= 0) return false;
  auto it = failures_.find(key);
  if (it == failures_.end()) return true;
  auto& times = it->second;
  while (!times.empty() && now - times.front() >= window_) times.pop_front();
  if (times.empty()) {
    failures_.erase(it);
    return true;
  }
  // With max_ 3, two live failures still pass; a third blocks until the oldest is window_ old.
  return static_cast<int>(times.size()) < max_;
}

void RateLimiter::recordFailure(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  recordLocked(key, now);
}

bool RateLimiter::tryAttempt(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Checking and recording under one lock keeps two threads from both taking the last place.
  if (!allowedLocked(key, now)) return false;
  recordLocked(key, now);
  return true;
}

void RateLimiter::forgive(const std::string& key, Clock::time_point at) {
  std::lock_guard lock(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return;
  auto& times = it->second;
  for (auto t = times.rbegin(); t != times.rend(); ++t) {
    if (*t == at) {
      // A reverse iterator's base() is one past its element, hence next(). Only one of several
      // equal times goes.
      times.erase(std::next(t).base());
      break;
    }
  }
  if (times.empty()) failures_.erase(it);
}

void RateLimiter::recordLocked(const std::string& key, Clock::time_point now) {
  auto& times = failures_[key];
  times.push_back(now);
  while (static_cast<int>(times.size()) > max_) times.pop_front();
  // prune() may erase entries, so `times` is not used after it.
  if (failures_.size() >= pruneAt_) prune(now);
}

void RateLimiter::reset(const std::string& key) {
  std::lock_guard lock(mu_);
  failures_.erase(key);
}

void RateLimiter::prune(Clock::time_point now) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    // The newest time decides: once it has expired, so have the earlier ones.
    if (it->second.empty() || now - it->second.back() >= window_) {
      it = failures_.erase(it);
    } else {
      ++it;
    }
  }
  // Next sweep when the table has doubled over what is still live.
  pruneAt_ = std::max<size_t>(1024, failures_.size() * 2);
}

}  // namespace server
