// The login check over the message stream: per connection, one Msg in, one Msg out, close.
//
// Connections live on the server's event loop (Boost.Asio), beside the HTTP side's: a client that
// trickles its bytes costs a socket and its buffer, never a thread. Once a whole login has arrived
// it is decoded and its cheap checks made on the loop, and its password checked on a small hash
// queue of the listener's own (HashQueue: bounded, fair across addresses), where
// the slow hash cannot hold up the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/login.h"
#include "server/metrics.h"

namespace server {

struct GameListenerOptions {
  int workers = 4;  // logins checked (password hashes computed) at once
  // A login whose check would wait longer than this behind those queued is answered kFailBusy at
  // once (see HashQueue).
  std::chrono::milliseconds maxQueueWait{3000};
  // Open connections from one client key (IPv4 address, IPv6 /64), from one IPv6 /48 (0: four
  // times perAddress), and in total: one over a key's or a /48's cap is closed at once; at the
  // total, a newcomer takes an idle place of a busier network, or key of its own network (see
  // Acceptor).
  int perAddress = 64;
  int perWide = 0;
  int total = 1024;
  PeerAs peerAs;  // tests only: see ConnectionCaps
  // How often refused, evicted, timed-out and otherwise failed connections are summed up in the
  // log (one line per client key).
  std::chrono::milliseconds summaryPeriod{60000};
  std::chrono::milliseconds read{5000};   // for the whole request, definitions included
  std::chrono::milliseconds write{5000};  // for the whole reply
  uint64_t maxMessage = 4096;  // one message of the stream; a launcher's login is far smaller
  uint64_t maxStream = 65536;  // all bytes read from one connection
};

// Reply text for a message that is not a login request.
inline constexpr const char* kFailNoLogin = "Ожидался запрос входа";

class EventLoop;

class GameListener {
 public:
  // Listens on `host`:`port` (0: a free port) on `loop` and answers logins with `decider`, both of
  // which must outlive the listener; the loop must run until stop() has returned. Checks run on
  // `workers` threads of the listener's own.
  // `metrics` (null: one of its own) counts logins, the hash queue's waits and connections.
  static quarvel::Result<std::unique_ptr<GameListener>> start(
      EventLoop& loop, const std::string& host, int port, LoginDecider& decider,
      GameListenerOptions options = {}, std::shared_ptr<Metrics> metrics = nullptr);
  // The same on an event loop of its own (one thread), stopped with the listener.
  static quarvel::Result<std::unique_ptr<GameListener>> start(const std::string& host, int port,
                                                              LoginDecider& decider,
                                                              GameListenerOptions options = {});
  ~GameListener();  // stop()

  int port() const;
  int connections() const;  // open right now; any thread
  // Login requests received whole and decided or queued for their check so far; any thread.
  int64_t loginsReceived() const;
  Metrics& metrics();
  // Writes the summary of failed connections now (tests).
  void flushLog();

  // Stops accepting, lets logins being checked finish (those still queued are dropped), closes
  // every connection and joins the checking threads, and an event loop of its own. Idempotent;
  // not from a loop or checking thread.
  void stop();

  struct Impl;

 private:
  explicit GameListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
