// The password checks waiting for a worker, bounded by how long a new one would wait and served
// fairly across client keys (IPv4 address or IPv6 /64).
//
// A flood of logins from a few addresses must not delay a real player's past the launcher's
// reply deadline. So the first check of a key that had none in the last minute goes ahead of
// every other (those come first come first served among themselves), and the workers take the
// other queued checks round-robin over the keys (one from each key in turn): a player's login
// waits for the checks running and those of other newcomers, never for what a flooding address
// queued. And a check that would still wait longer than `maxWait` is not queued at all; the
// caller answers "busy" at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/metrics.h"

namespace server {

class HashQueue {
 public:
  // One check; returns true when it computed a password hash (only those teach the queue how
  // long a hash takes). Must not throw.
  using Job = std::function<bool()>;

  // `workers` threads (at least one). `hashTime` is the first estimate of one hash's time on a
  // worker, until hashes have been timed. `metrics` (may be null, else outliving the queue) gets
  // each check's wait in the queue.
  HashQueue(int workers, std::chrono::milliseconds maxWait, std::chrono::microseconds hashTime,
            Metrics* metrics = nullptr);
  ~HashQueue();  // join()
  HashQueue(const HashQueue&) = delete;
  HashQueue& operator=(const HashQueue&) = delete;

  // Queues `job` for client `key` unless its estimated wait is over maxWait: the checks ahead of
  // it (a newcomer's: the newcomers' before it; otherwise those in the round-robin, all of its
  // own key's and of every other key's at most as many plus one), plus those running, each taking
  // the estimated hash time, shared by the workers. A check with nothing ahead of it is always
  // queued. False when not queued (`job` is dropped unrun).
  // `estimate` (when given) receives the estimated wait. Any thread.
  bool tryPush(const std::string& key, Job job, std::chrono::milliseconds* estimate = nullptr);

  // The current estimate of one hash's time on a worker (the wall time of recent hashes).
  std::chrono::microseconds hashTime() const;

  // Runs every check still queued, then ends the workers and joins them. Idempotent; not from a
  // worker. Nothing may be pushed after it began.
  void join();

 private:
  void work();

  struct Queued {
    Job job;
    std::chrono::steady_clock::time_point since;
  };

  const int workers_;
  const std::chrono::milliseconds maxWait_;
  Metrics* const metrics_;

  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::map<std::string, std::deque<Queued>> queued_;  // by key; keys with nothing queued are erased
  std::deque<std::string> newcomers_;  // keys whose first check in a while is queued, served first
  std::deque<std::string> turn_;       // the other keys with checks queued, in round-robin order
  // When each key's last check began, to tell newcomers; swept of entries older than a minute as
  // it grows.
  std::map<std::string, std::chrono::steady_clock::time_point> lastServed_;
  size_t sweepAt_ = 1024;
  size_t total_ = 0;  // checks queued
  int running_ = 0;
  double hashMicros_;  // moving average of hash times
  bool done_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace server
