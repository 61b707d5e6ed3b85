#include "server/status_source.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace server {

namespace {

constexpr const char* kGame = "Quarvel.exe";
constexpr const char* kLauncher = "QuarvelLauncher.exe";

std::optional<FileStamp> regularStamp(int rc, const struct stat& st) {
  if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return stampOf(st);
}

}  // namespace

std::string statusJson(const std::vector<std::string>& players, const std::string& version,
                       const std::string& launcher) {
  // Keys in the record's field order, for people reading the body.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Online"] = static_cast<int64_t>(players.size());
  j["Players"] = nlohmann::ordered_json::array();
  for (const auto& p : players) j["Players"].push_back(p);
  j["Version"] = version;
  j["Launcher"] = launcher;
  // A name in the online file that is not UTF-8 would make dump() throw: its bad bytes are
  // replaced instead.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

StatusSource::StatusSource(std::string dir, std::string onlineFile,
                           std::chrono::milliseconds settle)
    : dir_(std::move(dir)),
      onlineFile_(std::move(onlineFile)),
      gamePath_(dir_ + "/" + kGame),
      launcherPath_(dir_ + "/" + kLauncher),
      versions_(dir_, settle),
      online_(onlineFile_) {
  // The first body, hashed here: later ones never wait for a hash.
  const Stamps before = look();
  body_ =
      statusJson(online_.players(), versions_.versionNow(kGame), versions_.versionNow(kLauncher));
  builds_ = 1;
  if (look() == before) {
    stamps_ = before;
    // Nothing is queued for the hashing thread yet, so this counts exactly the hashes above.
    generation_ = versions_.generation();
  }
}

StatusSource::Stamps StatusSource::look() const {
  Stamps s;
  struct stat st {};
  // The names are servable by construction; a link or a FIFO is not offered, so it counts as
  // missing here as it does in VersionCache.
  s.game = regularStamp(::lstat(gamePath_.c_str(), &st), st);
  s.launcher = regularStamp(::lstat(launcherPath_.c_str(), &st), st);
  if (!onlineFile_.empty()) s.online = regularStamp(::stat(onlineFile_.c_str(), &st), st);
  return s;
}

std::string StatusSource::body() {
  const Stamps before = look();
  // Read before the versions: a hash that completes during the build shows at the next call.
  const uint64_t generation = versions_.generation();
  {
    std::lock_guard lock(mu_);
    if (stamps_ == before && generation_ == generation) return body_;
  }
  std::string b = statusJson(online_.players(), versions_.version(kGame, before.game).version,
                             versions_.version(kLauncher, before.launcher).version);
  // Stamps taken before the build are older than or as old as what it read, so a change during
  // the build shows at the next call. The online list may have been read half old, half new:
  // answer it this once but keep nothing.
  const Stamps after = look();
  std::lock_guard lock(mu_);
  ++builds_;
  if (after == before) {
    stamps_ = before;
    generation_ = generation;
    body_ = b;
  }
  return b;
}

int StatusSource::builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

}  // namespace server
