/*
 * Keeps a hash count and a pending flag under one mutex; observer callbacks update them, and a
 * waiting test wakes to check the flag again.
 */
#include "server/testing/hash_counter.h"

namespace server::testing {

int HashCounter::count() const {
  std::lock_guard lock(mu_);
  return hashes_;
}

bool HashCounter::waitUntilHashed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return drained_.wait_for(lock, limit, [this] { return !pending_; });
}

void HashCounter::hashed() {
  std::lock_guard lock(mu_);
  ++hashes_;
}

void HashCounter::pending(bool changesLeft) {
  {
    std::lock_guard lock(mu_);
    pending_ = changesLeft;
  }
  drained_.notify_all();
}

}  // namespace server::testing
