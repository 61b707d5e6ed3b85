// The HTTP side: GET /status and GET /files/NAME.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "server/file_version.h"
#include "server/online_list.h"

namespace httplib {
class Server;
}

namespace server {

// Accepted connections that may wait for a free worker; further ones wait in the kernel's
// listen queue, holding no descriptor of ours.
inline constexpr int kHttpQueuedConnections = 64;

// The /status body: {"Online":N,"Players":[...],"Version":"...","Launcher":"..."}.
std::string statusJson(VersionCache& versions, OnlineList& online);

class HttpServer {
 public:
  // Binds `host`:`port` (0 picks a free port) and serves on a thread of its own with a bounded
  // pool of `workers` connection threads and at most kHttpQueuedConnections accepted connections
  // waiting for them. Each request is logged as one line.
  static quarvel::Result<std::unique_ptr<HttpServer>> start(const std::string& host, int port,
                                                            const std::string& dir,
                                                            const std::string& onlineFile,
                                                            int workers = 16);
  ~HttpServer();  // stops and joins

  int port() const { return port_; }
  VersionCache& versions() { return versions_; }

  // Stops accepting and waits for the serving thread. Idempotent; any thread but the pool's.
  void stop();

 private:
  HttpServer(const std::string& dir, const std::string& onlineFile);
  void routes();

  std::string dir_;
  VersionCache versions_;
  OnlineList online_;
  std::unique_ptr<httplib::Server> http_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace server
