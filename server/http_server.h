// The HTTP side: GET /status and GET /files/NAME, on one event loop (Boost.Asio + Boost.Beast).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/file_version.h"
#include "server/online_list.h"

namespace server {

// What one connection may cost. Idle and trickling connections hold a socket and a few kilobytes
// of buffers each, never a thread; these bound how many there are and how long they stay.
struct HttpLimits {
  // The whole request head (request line and headers), counted from its first byte.
  std::chrono::milliseconds head{10000};
  // A connection with no request under way (new or kept alive) waiting for its first byte.
  std::chrono::milliseconds idle{5000};
  // Sending an answer: the longest wait for the client to take more bytes.
  std::chrono::milliseconds writeStall{30000};
  // Open connections from one client address, and in total; one over is closed at once.
  int perAddress = 64;
  int total = 4096;
  int threads = 1;  // event loop threads; the loop never blocks on a client
};

// The /status body: {"Online":N,"Players":[...],"Version":"...","Launcher":"..."}.
std::string statusJson(VersionCache& versions, OnlineList& online);

class HttpServer {
 public:
  // Binds `host`:`port` (0 picks a free port) and serves on threads of its own. Each request is
  // logged as one line.
  static quarvel::Result<std::unique_ptr<HttpServer>> start(const std::string& host, int port,
                                                            const std::string& dir,
                                                            const std::string& onlineFile,
                                                            HttpLimits limits = {});
  ~HttpServer();  // stops and joins

  int port() const;
  VersionCache& versions();

  // Open connections right now (tests and the log read it). Any thread.
  int connections() const;

  // Stops accepting, closes every connection and joins the loop threads. Idempotent; any thread
  // but the loop's.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
