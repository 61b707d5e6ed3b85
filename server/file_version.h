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

// Versions of the offered files, each hashed once per identity (FileStamp) on a thread of the
// cache's own, so that hashing a large program never holds up whoever asks (the event loop).
// Until a changed file's hash is ready its last complete version is answered. A file that keeps
// changing (being rewritten in place) is hashed again only once it has kept one identity for
// `settle`; a file that changes once is hashed at once. Thread-safe.
class VersionCache {
 public:
  explicit VersionCache(std::string dir,
                        std::chrono::milliseconds settle = std::chrono::milliseconds(1000));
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

  // How many times a file was actually hashed (lets tests see that the cache is used).
  int hashCount() const;

  // Tests: waits until no file has a change that is not hashed yet, at most `limit`. True when
  // nothing is left.
  bool waitUntilHashed(std::chrono::milliseconds limit);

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

  const std::string dir_;
  const std::chrono::milliseconds settle_;
  mutable std::mutex mu_;
  std::condition_variable wake_;    // the hashing thread: something to do, or stop
  std::condition_variable hashed_;  // waitUntilHashed()
  std::map<std::string, Entry> entries_;
  uint64_t generation_ = 0;
  int hashes_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace server
