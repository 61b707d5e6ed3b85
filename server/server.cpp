#include "server/server.h"

#include <filesystem>
#include <system_error>

namespace server {

namespace fs = std::filesystem;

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
  policy.minVersion = options.minVersion;

  std::unique_ptr<Server> s(new Server());
  auto store = PlayerStore::open(options.db);
  if (!store) return store.error();
  s->store_ = std::move(*store);
  s->decider_ = std::make_unique<LoginDecider>(*s->store_, policy);
  s->loop_ = std::make_unique<EventLoop>(httpLimits.threads);
  auto http = HttpServer::start(*s->loop_, options.http.host, options.http.port, options.dir,
                                options.online, httpLimits);
  if (!http) return http.error();
  s->http_ = std::move(*http);
  auto listener =
      GameListener::start(*s->loop_, options.game.host, options.game.port, *s->decider_, game);
  if (!listener) return listener.error();
  s->game_ = std::move(*listener);
  if (!options.statusFile.empty()) {
    s->statusFile_ = StatusFile::start(options.statusFile, options.dir, options.online,
                                       options.statusFilePeriod);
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
