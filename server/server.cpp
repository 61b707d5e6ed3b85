#include "server/server.h"

#include <filesystem>
#include <system_error>

namespace server {

namespace fs = std::filesystem;

namespace {

// True when `a` and `b` name the same file, existing or not: the same path once links in it are
// resolved, or the same file reached through another name (a hard link).
bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
  const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
  if (!ec1 && !ec2 && ca == cb) return true;
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// Why writing the status file to `path` would destroy data, or "" when it would not. The writer
// moves a new file over PATH, which must not be the database or a file SQLite keeps beside it
// (the new file itself is created only where nothing is).
std::string statusFileClash(const std::string& path, const std::string& db) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return "is a folder";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string dbFile = db + suffix;
    if (sameFile(path, dbFile)) return "would overwrite the database file " + dbFile;
  }
  return "";
}

}  // namespace

quarvel::Result<std::unique_ptr<Server>> Server::start(const Options& options, LoginPolicy policy,
                                                       GameListenerOptions game,
                                                       HttpLimits httpLimits) {
  std::error_code ec;
  if (!fs::is_directory(options.dir, ec)) {
    return quarvel::Error{"--dir " + options.dir + ": not a folder"};
  }
  // The password hashes must never be downloadable: refuse a database file placed directly in
  // the offered folder (SQLite's -wal and -shm files would sit there too).
  fs::path dbDir = fs::absolute(options.db, ec).parent_path();
  if (fs::exists(dbDir, ec) && fs::equivalent(dbDir, options.dir, ec)) {
    return quarvel::Error{"--db " + options.db + " lies inside --dir; keep it elsewhere"};
  }
  if (!options.statusFile.empty()) {
    if (const std::string why = statusFileClash(options.statusFile, options.db); !why.empty()) {
      return quarvel::Error{"--status-file " + options.statusFile + ": " + why};
    }
  }
  policy.minVersion = options.minVersion;
  policy.newPlayersPerServer = options.newPlayersPerHour;
  httpLimits.metricsFrom = options.metricsFrom;

  std::unique_ptr<Server> s(new Server());
  s->metrics_ = std::make_shared<Metrics>();
  auto store = PlayerStore::open(options.db);
  if (!store) return store.error();
  s->store_ = std::move(*store);
  s->decider_ = std::make_unique<LoginDecider>(*s->store_, policy);
  s->loop_ = std::make_unique<EventLoop>(httpLimits.threads);
  // One status source for the HTTP side and the status file: each program is hashed once.
  auto status =
      std::make_shared<StatusSource>(options.dir, options.online, kSettle, options.hashObserver);
  status->setMetrics(s->metrics_);
  auto http = HttpServer::start(*s->loop_, options.http.host, options.http.port, status, httpLimits,
                                s->metrics_);
  if (!http) return http.error();
  s->http_ = std::move(*http);
  auto listener = GameListener::start(*s->loop_, options.game.host, options.game.port, *s->decider_,
                                      game, s->metrics_);
  if (!listener) return listener.error();
  s->game_ = std::move(*listener);
  if (!options.statusFile.empty()) {
    s->statusFile_ = StatusFile::start(options.statusFile, status, options.statusFilePeriod);
  }
  return s;
}

Server::~Server() { stop(); }

void Server::stop() {
  if (statusFile_) statusFile_->stop();
  if (game_) game_->stop();
  if (http_) http_->stop();
  if (loop_) loop_->stop();
}

}  // namespace server
