// The /status body, built once and kept while nothing it is made of changes. The HTTP side and
// the status file writer share one, so each program file is hashed once for both.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/file_version.h"
#include "server/metrics.h"
#include "server/offered_folder.h"
#include "server/online_list.h"
#include "server/served_files.h"

namespace server {

// The /status body: {"Online":N,"Players":[...],"Version":"...","Launcher":"..."}.
std::string statusJson(const std::vector<std::string>& players, const std::string& version,
                       const std::string& launcher);

class StatusSource {
 public:
  // `dir` holds the offered programs (a folder, or a link to a published generation); `onlineFile`
  // is the game server's list (empty: none). The first body is built here, hashing the programs
  // that no publish manifest describes on the calling thread, so that whoever serves it next
  // never waits for a hash. `settle` and `observer`: see VersionCache.
  StatusSource(std::string dir, std::string onlineFile, std::chrono::milliseconds settle = kSettle,
               HashObserver* observer = nullptr);
  StatusSource(const StatusSource&) = delete;
  StatusSource& operator=(const StatusSource&) = delete;

  // The body as the files are now, never waiting for a hash. The generation of the folder is
  // resolved once (OfferedFolder), and the body made from it alone. The last one built is
  // answered again while the generation, the identities of the two programs in it (not following
  // a link: a link is not offered) and of the online list (following one, as it is read) are what
  // they were when it was built and no hash has completed since: four stat calls instead of
  // opening and checking every file. A program the generation's publish manifest describes takes
  // its version from there, so a publish shows at once; any other changed program keeps its last
  // complete version in the body until its hash (on the VersionCache's thread) is done. The
  // online list is read at once. Thread-safe.
  std::string body();

  // The generation the folder shows now (GET /files/ opens its files from it). A switch to a new
  // one is counted in the metrics.
  std::shared_ptr<const Generation> generation();

  // Where publishes are counted (may stay null). Set before the source is shared.
  void setMetrics(std::shared_ptr<Metrics> metrics) { metrics_ = std::move(metrics); }
  bool hasMetrics() const { return metrics_ != nullptr; }

  const std::string& dir() const { return dir_; }
  // How many times the body was built rather than reused (tests count them).
  int builds() const;

 private:
  // What the body depends on; nullopt for a file that is missing or cannot be served.
  struct Stamps {
    uint64_t generation = 0;
    std::optional<FileStamp> game, launcher, online;
    bool operator==(const Stamps&) const = default;
  };
  Stamps look(const Generation& g) const;
  std::string versionOf(const Generation& g, const char* name, const std::optional<FileStamp>& s);
  void countSwitches();

  const std::string dir_;
  const std::string onlineFile_;
  OfferedFolder folder_;
  VersionCache versions_;
  OnlineList online_;
  std::shared_ptr<Metrics> metrics_;

  mutable std::mutex mu_;
  std::optional<Stamps> stamps_;  // those of body_; nullopt before the first build
  uint64_t hashes_ = 0;           // versions_.generation() when body_ was built
  int64_t switchesCounted_ = 0;   // folder switches passed on to metrics_
  std::string body_;
  int builds_ = 0;
};

}  // namespace server
