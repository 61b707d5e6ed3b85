// SHA-256 of a download on a thread of its own, so the reads from the network never wait for it.
// Windows only.
//
// The hashing thread reads back what the download has written to its .part file (from the system's
// file cache, through a handle and a 64 KiB buffer of its own), following the count of bytes
// written that the downloading thread hands it: the download's own buffer is never shared. Used by
// one downloading thread; the hashing thread is this object's own.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "launcher/net/sha256.h"

namespace net {

class HashWorker {
 public:
  // Opens `part` (already created by the download, which writes it) for reading and starts the
  // thread; without a thread (no resources) the bytes are hashed in finish().
  explicit HashWorker(const std::wstring& part);
  // Stops and joins the thread.
  ~HashWorker();
  HashWorker(const HashWorker&) = delete;
  HashWorker& operator=(const HashWorker&) = delete;

  // The file now holds `total` bytes from its start. Never waits for the hashing.
  void written(uint64_t total);
  // The digest of the first `total` bytes of the file, once the thread has read them. Call once.
  quarvel::Result<quarvel::Sha256Digest> finish(uint64_t total);

 private:
  void run();
  // Hashes the file from `hashed_` up to `upTo`; false on a read error (kept in error_).
  bool hashUpTo(uint64_t upTo);

  std::wstring part_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  Sha256Hasher hasher_;
  uint64_t hashed_ = 0;  // the hashing thread's own
  std::mutex mu_;
  std::condition_variable changed_;
  uint64_t written_ = 0;    // under mu_
  uint64_t announced_ = 0;  // the downloading thread's: the last count handed over
  bool done_ = false;       // under mu_: no more bytes come
  std::optional<quarvel::Error> error_;
  std::thread thread_;
};

}  // namespace net
