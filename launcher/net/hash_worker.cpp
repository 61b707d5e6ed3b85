#include "launcher/net/hash_worker.h"

#include <system_error>

namespace net {

HashWorker::HashWorker() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: add() hashes in place.
  }
}

HashWorker::~HashWorker() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HashWorker::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return waiting_ != nullptr || stop_; });
    if (!waiting_) return;  // stopping, with nothing left to hash
    hashing_ = waiting_;
    const size_t n = waitingSize_;
    waiting_ = nullptr;
    changed_.notify_all();
    lock.unlock();
    hasher_.add(hashing_, n);
    lock.lock();
    hashing_ = nullptr;
    changed_.notify_all();
  }
}

void HashWorker::reuse(const char* p) {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return waiting_ != p && hashing_ != p; });
}

void HashWorker::add(const char* p, size_t n) {
  if (!thread_.joinable()) {
    hasher_.add(p, n);
    return;
  }
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return waiting_ == nullptr; });
    waiting_ = p;
    waitingSize_ = n;
  }
  changed_.notify_all();
}

quarvel::Result<quarvel::Sha256Digest> HashWorker::finish() {
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return waiting_ == nullptr && hashing_ == nullptr; });
  }
  return hasher_.finish();
}

}  // namespace net
