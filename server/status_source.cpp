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

std::string statusJson(VersionCache& versions, OnlineList& online) {
  const std::vector<std::string> players = online.players();
  // Keys in the record's field order, for people reading the body.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Online"] = static_cast<int64_t>(players.size());
  j["Players"] = nlohmann::ordered_json::array();
  for (const auto& p : players) j["Players"].push_back(p);
  j["Version"] = versions.version(kGame);
  j["Launcher"] = versions.version(kLauncher);
  // A name in the online file that is not UTF-8 would make dump() throw: its bad bytes are
  // replaced instead.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

StatusSource::StatusSource(std::string dir, std::string onlineFile)
    : dir_(std::move(dir)),
      onlineFile_(std::move(onlineFile)),
      versions_(dir_),
      online_(onlineFile_) {}

StatusSource::Stamps StatusSource::look() const {
  Stamps s;
  struct stat st {};
  // The names are servable by construction; a link or a FIFO is not offered, so it counts as
  // missing here as it does in VersionCache.
  s.game = regularStamp(::lstat((dir_ + "/" + kGame).c_str(), &st), st);
  s.launcher = regularStamp(::lstat((dir_ + "/" + kLauncher).c_str(), &st), st);
  if (!onlineFile_.empty()) s.online = regularStamp(::stat(onlineFile_.c_str(), &st), st);
  return s;
}

std::string StatusSource::body() {
  const Stamps before = look();
  {
    std::lock_guard lock(mu_);
    if (stamps_ == before) return body_;
  }
  std::string b = statusJson(versions_, online_);
  // Stamps taken before the build are older than or as old as what it read, so a change during
  // the build shows at the next call. A file that changed during the build may have been read
  // half old, half new: answer it this once but keep nothing.
  const Stamps after = look();
  std::lock_guard lock(mu_);
  ++builds_;
  if (after == before) {
    stamps_ = before;
    body_ = b;
  }
  return b;
}

int StatusSource::builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

}  // namespace server
