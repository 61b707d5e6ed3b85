// File versions as the launcher computes them: the first 8 bytes of the content's SHA-256, as 16
// lowercase hex characters; empty when there is no file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/served_files.h"

namespace server {

// Version of the content behind `fd`, read from offset 0 to the end in 64 KiB chunks (never whole
// in memory). A read error ends the digest at the bytes read so far, as the launcher does.
std::string fileVersionOfFd(int fd);

// Told what a VersionCache's hashing does, as it happens (tests count hashes and wait for the
// queue of changes to drain). Called with the cache's lock held, from its hashing thread or from
// a caller of versionNow() or version(): must be quick and must not call the cache.
class HashObserver {
 public:
  virtual ~HashObserver() = default;
  // A file's content was read and hashed (whether or not its version could be kept).
  virtual void hashed() = 0;
  // Whether some file has a change that is not hashed yet; told whenever that turns.
  virtual void pending(bool changesLeft) = 0;
};

// How long a file that keeps changing must keep one identity before it is hashed again.
inline constexpr std::chrono::milliseconds kSettle{1000};

// Versions of the offered files, each hashed once per identity (FileStamp) on a thread of the
// cache's own, so that hashing a large program never holds up whoever asks (the event loop).
// Until a changed file's hash is ready its last complete version is answered. A file that keeps
// changing (being rewritten in place) is hashed again only once it has kept one identity for
// `settle`; a file that changes once is hashed at once. Thread-safe. `observer` (may be null)
// must outlive the cache.
class VersionCache {
 public:
  explicit VersionCache(std::string dir, std::chrono::milliseconds settle = kSettle,
                        HashObserver* observer = nullptr);
  ~VersionCache();  // stops the hashing thread (a hash under way is finished first)
  VersionCache(const VersionCache&) = delete;
  VersionCache& operator=(const VersionCache&) = delete;

  struct Lookup {
    std::string version;
    bool current = true;  // false: the file has changed and `version` is its last complete one
  };
  // Version of `dir`/`name` whose identity is now `stamp` (nullopt: not a servable regular file,
  // version ""). Never hashes on the calling thread: an identity not hashed yet is queued for the
  // hashing thread and the last complete version is answered meanwhile.
  Lookup version(const std::string& name, const std::optional<FileStamp>& stamp);

  // The version of `dir`/`name` as it is now, hashed on the calling thread if it is not known
  // (for the very first /status body, before anything is served).
  std::string versionNow(const std::string& name);

  // Grows by one whenever a hash completes and a new version becomes current.
  uint64_t generation() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::optional<FileStamp> stamp;  // of `version`, the last complete one
    std::string version;
    std::optional<FileStamp> wanted;  // seen and not hashed yet
    Clock::time_point wantedSince;    // when `wanted` (or the identity before it) was first seen
    bool unsettled = false;           // it changed again before its hash was done
    bool hashing = false;
  };
  void run();
  // The name to hash next, or "" (then `next` is when to look again).
  std::string pick(Clock::time_point now, Clock::time_point& next);
  // Tells the observer whether a change is left to hash, when that has turned. Under mu_.
  void reportLocked();

  const std::string dir_;
  const std::chrono::milliseconds settle_;
  HashObserver* const observer_;
  mutable std::mutex mu_;
  std::condition_variable wake_;  // the hashing thread: something to do, or stop
  std::map<std::string, Entry> entries_;
  uint64_t generation_ = 0;
  bool reportedPending_ = false;  // what the observer was last told
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace server
