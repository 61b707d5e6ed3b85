// The whole reference server: the player store, the HTTP side and the login listener, started and
// stopped together. main() runs one; the tests run it in-process on free ports.
#pragma once

#include <memory>

#include "base/result.h"
#include "server/event_loop.h"
#include "server/game_listener.h"
#include "server/http_server.h"
#include "server/login.h"
#include "server/options.h"
#include "server/player_store.h"
#include "server/status_file.h"

namespace server {

class Server {
 public:
  // Checks the options (DIR must be a folder, the database must not sit inside it where /files/
  // could offer it), opens the store and starts both listeners on one event loop (`http.threads`
  // threads). Ports 0 pick free ones. The options' minimum version and new-player budget replace
  // those of `policy`, and their /metrics addresses those of `http`.
  static quarvel::Result<std::unique_ptr<Server>> start(const Options& options,
                                                        LoginPolicy policy = {},
                                                        GameListenerOptions game = {},
                                                        HttpLimits http = {});
  ~Server();

  int httpPort() const { return http_->port(); }
  int gamePort() const { return game_->port(); }
  HttpServer& http() { return *http_; }
  GameListener& game() { return *game_; }
  Metrics& metrics() { return *metrics_; }

  // Stops both listeners, then the loop, and waits for every thread. Idempotent.
  void stop();

 private:
  Server() = default;
  std::shared_ptr<Metrics> metrics_;
  std::unique_ptr<PlayerStore> store_;
  std::unique_ptr<LoginDecider> decider_;
  std::unique_ptr<EventLoop> loop_;  // outlives both listeners
  std::unique_ptr<HttpServer> http_;
  std::unique_ptr<GameListener> game_;
  std::unique_ptr<StatusFile> statusFile_;  // only with --status-file
};

}  // namespace server
