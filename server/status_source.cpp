#include "server/status_source.h"

#include <fcntl.h>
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
                           std::chrono::milliseconds settle, HashObserver* observer)
    : dir_(std::move(dir)),
      onlineFile_(std::move(onlineFile)),
      folder_(dir_),
      versions_(dir_, settle, observer),
      online_(onlineFile_) {
  // The first body, hashed here: later ones never wait for a hash.
  const auto g = folder_.current();
  const Stamps before = look(*g);
  const auto now = [&](const char* name, const std::optional<FileStamp>& s) {
    if (auto v = g->publishedVersion(name, s)) return *v;
    return versions_.versionNow(name);
  };
  body_ = statusJson(online_.players(), now(kGame, before.game), now(kLauncher, before.launcher));
  builds_ = 1;
  if (look(*folder_.current()) == before) {
    stamps_ = before;
    // Nothing is queued for the hashing thread yet, so this counts exactly the hashes above.
    hashes_ = versions_.generation();
  }
}

StatusSource::Stamps StatusSource::look(const Generation& g) const {
  Stamps s;
  s.generation = g.serial;
  struct stat st {};
  // The names are servable by construction; a link or a FIFO is not offered, so it counts as
  // missing here as it does in VersionCache.
  if (g.dir.valid()) {
    s.game = regularStamp(::fstatat(g.dir.get(), kGame, &st, AT_SYMLINK_NOFOLLOW), st);
    s.launcher = regularStamp(::fstatat(g.dir.get(), kLauncher, &st, AT_SYMLINK_NOFOLLOW), st);
  }
  if (!onlineFile_.empty()) s.online = regularStamp(::stat(onlineFile_.c_str(), &st), st);
  return s;
}

std::string StatusSource::versionOf(const Generation& g, const char* name,
                                    const std::optional<FileStamp>& s) {
  if (auto v = g.publishedVersion(name, s)) return *v;
  return versions_.version(name, s).version;
}

void StatusSource::countSwitches() {
  if (!metrics_) return;
  const int64_t seen = folder_.switches();
  std::lock_guard lock(mu_);
  for (; switchesCounted_ < seen; ++switchesCounted_) metrics_->published();
}

std::shared_ptr<const Generation> StatusSource::generation() {
  auto g = folder_.current();
  countSwitches();
  return g;
}

std::string StatusSource::body() {
  const auto g = generation();
  const Stamps before = look(*g);
  // Read before the versions: a hash that completes during the build shows at the next call.
  const uint64_t hashes = versions_.generation();
  {
    std::lock_guard lock(mu_);
    if (stamps_ == before && hashes_ == hashes) return body_;
  }
  std::string b = statusJson(online_.players(), versionOf(*g, kGame, before.game),
                             versionOf(*g, kLauncher, before.launcher));
  // Stamps taken before the build are older than or as old as what it read, so a change during
  // the build shows at the next call. The online list may have been read half old, half new:
  // answer it this once but keep nothing.
  const Stamps after = look(*g);
  std::lock_guard lock(mu_);
  ++builds_;
  if (after == before) {
    stamps_ = before;
    hashes_ = hashes;
    body_ = b;
  }
  return b;
}

int StatusSource::builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

}  // namespace server
