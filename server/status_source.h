// The /status body, built once and kept while nothing it is made of changes. The HTTP side and
// the status file writer share one, so each program file is hashed once for both.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/file_version.h"
#include "server/online_list.h"
#include "server/served_files.h"

namespace server {

// The /status body: {"Online":N,"Players":[...],"Version":"...","Launcher":"..."}.
std::string statusJson(const std::vector<std::string>& players, const std::string& version,
                       const std::string& launcher);

class StatusSource {
 public:
  // `dir` holds the offered programs; `onlineFile` is the game server's list (empty: none). The
  // first body is built here, hashing the programs on the calling thread, so that whoever
  // serves it next never waits for a hash. `settle`: see VersionCache.
  StatusSource(std::string dir, std::string onlineFile,
               std::chrono::milliseconds settle = std::chrono::milliseconds(1000));
  StatusSource(const StatusSource&) = delete;
  StatusSource& operator=(const StatusSource&) = delete;

  // The body as the files are now, never waiting for a hash. The last one built is answered again
  // while the identities of the two programs (not following a link: a link is not offered) and
  // of the online list (following one, as it is read) are what they were when it was built and
  // no hash has completed since: three stat calls instead of opening and checking every file.
  // A changed program keeps its last complete version in the body until its hash (on the
  // VersionCache's thread) is done; the online list is read at once. Thread-safe.
  std::string body();

  const std::string& dir() const { return dir_; }
  // The hashes behind the versions (tests count them).
  VersionCache& versions() { return versions_; }
  // How many times the body was built rather than reused (tests count them).
  int builds() const;

 private:
  // What the body depends on; nullopt for a file that is missing or cannot be served.
  struct Stamps {
    std::optional<FileStamp> game, launcher, online;
    bool operator==(const Stamps&) const = default;
  };
  Stamps look() const;

  const std::string dir_;
  const std::string onlineFile_;
  // The programs' paths, made once: look() runs on every request.
  const std::string gamePath_, launcherPath_;
  VersionCache versions_;
  OnlineList online_;

  mutable std::mutex mu_;
  std::optional<Stamps> stamps_;  // those of body_; nullopt before the first build
  uint64_t generation_ = 0;       // versions_.generation() when body_ was built
  std::string body_;
  int builds_ = 0;
};

}  // namespace server
