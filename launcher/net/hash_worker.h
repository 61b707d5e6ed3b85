// SHA-256 of a download on a thread of its own, so the next piece is read from the network while
// the last one is hashed. Windows only.
//
// The download's one buffer is used in two halves that take turns: the downloading thread fills
// and writes one half, hands it over (add), and may then fill the other; before it fills a half
// again it waits until that half is hashed (reuse). The hasher holds no copy of the bytes. Used by
// one downloading thread; the hashing thread is this object's own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "launcher/net/sha256.h"

namespace net {

class HashWorker {
 public:
  // Starts the thread; without one (no resources), add() hashes on the caller's thread.
  HashWorker();
  // Stops and joins the thread (after the work handed over is done).
  ~HashWorker();
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  // Waits until the bytes at `p`, if handed over earlier, are hashed: `p` may then be refilled.
  void reuse(const char* p);
  // Hands over `n` bytes at `p` (left untouched until reuse(p) or finish() returns). Waits while
  // an earlier piece is still waiting for the thread.
  void add(const char* p, size_t n);
  // The digest of every piece handed over. Call once.
  quarvel::Result<quarvel::Sha256Digest> finish();

 private:
  void run();

  Sha256Hasher hasher_;
  std::mutex mu_;
  std::condition_variable changed_;
  const char* waiting_ = nullptr;  // handed over, not yet taken by the thread
  size_t waitingSize_ = 0;
  const char* hashing_ = nullptr;  // being hashed now
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace net
