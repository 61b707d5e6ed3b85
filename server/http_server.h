// The HTTP side: GET /status and GET /files/NAME, on one event loop (Boost.Asio + Boost.Beast).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/address_prefix.h"
#include "server/address_ranges.h"
#include "server/metrics.h"
#include "server/status_source.h"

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
  // A download whose client takes less than `floorBytesPerSecond` on average over a window of
  // `floorWindow` (or less than what was left, when that is less) is dropped.
  int64_t floorBytesPerSecond = 1024;
  std::chrono::milliseconds floorWindow{30000};
  // Open connections from one client key (IPv4 address, IPv6 /64), from one IPv6 /48 (0: four
  // times perAddress), and in total: one over a key's or a /48's cap is closed at once; at the
  // total, a newcomer takes an idle place of a busier network, or key of its own network (see
  // Acceptor).
  int perAddress = 64;
  int perWide = 0;
  int total = 4096;
  PeerAs peerAs;  // tests only: see ConnectionCaps
  // How often refused, evicted and timed-out connections are summed up in the log.
  std::chrono::milliseconds summaryPeriod{60000};
  // Who may read GET /metrics.
  AddressRanges metricsFrom = AddressRanges::loopback();
  // Requests answered on one kept-alive connection; the last says it closes the connection.
  int requestsPerConnection = 1000;
  // Threads of the event loop the server makes for itself when it is given none (the whole
  // server's loop takes this too); the loop never blocks on a client.
  int threads = 1;
};

class EventLoop;

class HttpServer {
 public:
  // Binds `host`:`port` (0 picks a free port) and serves on `loop`, which must outlive the
  // server and run until stop() has returned: /status from `status`, /files/ from its folder.
  // Each request is logged as one line.
  // `metrics` (null: one of its own) counts what it does and is served as /metrics.
  static quarvel::Result<std::unique_ptr<HttpServer>> start(
      EventLoop& loop, const std::string& host, int port, std::shared_ptr<StatusSource> status,
      HttpLimits limits = {}, std::shared_ptr<Metrics> metrics = nullptr);
  // The same with a status source of its own for `dir` and `onlineFile`.
  static quarvel::Result<std::unique_ptr<HttpServer>> start(EventLoop& loop,
                                                            const std::string& host, int port,
                                                            const std::string& dir,
                                                            const std::string& onlineFile,
                                                            HttpLimits limits = {});
  // The same on an event loop of its own (`limits.threads` threads), stopped with the server.
  static quarvel::Result<std::unique_ptr<HttpServer>> start(const std::string& host, int port,
                                                            const std::string& dir,
                                                            const std::string& onlineFile,
                                                            HttpLimits limits = {});
  ~HttpServer();  // stop()

  int port() const;
  StatusSource& status();

  // Open connections right now (tests and the log read it). Any thread.
  int connections() const;
  Metrics& metrics();
  // Writes the summary of refused, evicted and timed-out connections now (tests).
  void flushLog();

  // Stops accepting, closes every connection and waits until they are gone; an event loop of its
  // own is stopped and its threads joined. Idempotent; not from a loop thread.
  void stop();

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
