// The password checks waiting for a worker, bounded by how long a new one would wait and served
// fairly across client keys (IPv4 address or IPv6 /64).
//
// A flood of logins from a few addresses must not delay a real player's past the launcher's
// reply deadline. So the workers take the queued checks round-robin over the keys (one from
// each key in turn, not first come first served): a player's login waits for about one check per
// busy key, however many each of them queued. And a check that would still wait longer than
// `maxWait` is not queued at all; the caller answers "busy" at once.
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

namespace server {

class HashQueue {
 public:
  // One check; returns true when it computed a password hash (only those teach the queue how
  // long a hash takes). Must not throw.
  using Job = std::function<bool()>;

  // `workers` threads (at least one). `hashTime` is the first estimate of one hash's time on a
  // worker, until hashes have been timed.
  HashQueue(int workers, std::chrono::milliseconds maxWait, std::chrono::microseconds hashTime);
  ~HashQueue();  // join()
  HashQueue(const HashQueue&) = delete;
  HashQueue& operator=(const HashQueue&) = delete;

  // Queues `job` for client `key` unless its estimated wait is over maxWait: the checks ahead of
  // it in the round-robin (all of its own key's, at most as many plus one of each other key's),
  // plus those running, each taking the estimated hash time, shared by the workers. A check
  // with nothing ahead of it is always queued. False when not queued (`job` is dropped unrun).
  // `estimate` (when given) receives the estimated wait. Any thread.
  bool tryPush(const std::string& key, Job job, std::chrono::milliseconds* estimate = nullptr);

  // The current estimate of one hash's time on a worker (the wall time of recent hashes).
  std::chrono::microseconds hashTime() const;

  // Runs every check still queued, then ends the workers and joins them. Idempotent; not from a
  // worker. Nothing may be pushed after it began.
  void join();

 private:
  void work();

  const int workers_;
  const std::chrono::milliseconds maxWait_;

  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::map<std::string, std::deque<Job>> queued_;  // by key; keys with nothing queued are erased
  std::deque<std::string> turn_;                   // keys with checks queued, in round-robin order
  size_t total_ = 0;                               // checks queued
  int running_ = 0;
  double hashMicros_;  // moving average of hash times
  bool done_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace server
