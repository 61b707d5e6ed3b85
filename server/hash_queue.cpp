#include "server/hash_queue.h"

#include <algorithm>

#include "server/log.h"

namespace server {

namespace {
// A key with no check begun for this long is a newcomer again.
constexpr auto kNewcomerAfter = std::chrono::seconds(60);
}  // namespace

HashQueue::HashQueue(int workers, std::chrono::milliseconds maxWait,
                     std::chrono::microseconds hashTime, Metrics* metrics)
    : workers_(std::max(1, workers)),
      maxWait_(maxWait),
      metrics_(metrics),
      hashMicros_(static_cast<double>(hashTime.count())) {
  for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
}

HashQueue::~HashQueue() { join(); }

bool HashQueue::tryPush(const std::string& key, Job job, std::chrono::milliseconds* estimate) {
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock lock(mu_);
  auto it = queued_.find(key);
  const size_t own = it == queued_.end() ? 0 : it->second.size();
  const auto last = lastServed_.find(key);
  const bool newcomer =
      own == 0 && (last == lastServed_.end() || now - last->second >= kNewcomerAfter);
  size_t ahead = 0;
  if (newcomer) {
    ahead = newcomers_.size();  // one check each
  } else {
    // Round-robin: before this check come all of its key's queued ones and, of every other key,
    // as many as that (one per round) plus one (the round this check is in).
    ahead = own;
    for (const auto& [k, jobs] : queued_) {
      if (k != key) ahead += std::min(jobs.size(), own + 1);
    }
  }
  const double waitMicros =
      static_cast<double>(ahead + static_cast<size_t>(running_)) * hashMicros_ / workers_;
  const auto wait = std::chrono::milliseconds(static_cast<int64_t>(waitMicros / 1000));
  if (estimate) *estimate = wait;
  if (done_) return false;
  if (ahead > 0 && wait > maxWait_) return false;
  if (it == queued_.end()) {
    it = queued_.emplace(key, std::deque<Queued>()).first;
    (newcomer ? newcomers_ : turn_).push_back(key);
  }
  it->second.push_back(Queued{std::move(job), now});
  ++total_;
  lock.unlock();
  ready_.notify_one();
  return true;
}

std::chrono::microseconds HashQueue::hashTime() const {
  std::lock_guard lock(mu_);
  return std::chrono::microseconds(static_cast<int64_t>(hashMicros_));
}

void HashQueue::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ready_.wait(lock, [this] { return total_ > 0 || done_; });
    if (total_ == 0) return;  // done_, and nothing left to run
    std::deque<std::string>& from = newcomers_.empty() ? turn_ : newcomers_;
    const std::string key = std::move(from.front());
    from.pop_front();
    const auto now = std::chrono::steady_clock::now();
    lastServed_[key] = now;
    if (lastServed_.size() >= sweepAt_) {
      for (auto s = lastServed_.begin(); s != lastServed_.end();) {
        s = now - s->second >= kNewcomerAfter ? lastServed_.erase(s) : std::next(s);
      }
      sweepAt_ = std::max<size_t>(1024, lastServed_.size() * 2);
    }
    auto it = queued_.find(key);
    Job job = std::move(it->second.front().job);
    const auto waited = now - it->second.front().since;
    it->second.pop_front();
    --total_;
    if (it->second.empty()) {
      queued_.erase(it);
    } else {
      turn_.push_back(key);  // its next check after one of every other key's, newcomers first
    }
    ++running_;
    lock.unlock();
    if (metrics_) {
      metrics_->hashQueueWait(std::chrono::duration_cast<std::chrono::microseconds>(waited));
    }
    const auto start = std::chrono::steady_clock::now();
    bool hashed = false;
    try {
      hashed = job();
    } catch (...) {
      logLine("login: a password check failed unexpectedly");
    }
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    job = nullptr;  // what it holds (a connection) goes before the lock is taken
    lock.lock();
    --running_;
    if (hashed) hashMicros_ = 0.8 * hashMicros_ + 0.2 * micros;
  }
}

void HashQueue::join() {
  {
    std::lock_guard lock(mu_);
    if (done_ && threads_.empty()) return;
    done_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace server
