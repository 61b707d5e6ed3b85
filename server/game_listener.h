// The login check over the message stream: per connection, one Msg in, one Msg out, close.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "server/login.h"
#include "server/tcp_stream.h"

namespace server {

struct GameListenerOptions {
  int workers = 16;  // connections served at once; a slow client holds one worker only
  // Accepted connections waiting for a worker; beyond that they are dropped.
  size_t maxQueued = 256;
  std::chrono::milliseconds read{5000};   // for the whole request, definitions included
  std::chrono::milliseconds write{5000};  // for the whole reply
  uint64_t maxMessage = 4096;  // one message of the stream; a launcher's login is far smaller
  uint64_t maxStream = 65536;  // all bytes read from one connection
};

// Reply text for a message that is not a login request.
inline constexpr const char* kFailNoLogin = "Ожидался запрос входа";

class GameListener {
 public:
  // Listens on `host`:`port` (0: a free port) and answers logins with `decider`, which must
  // outlive the listener. One accept thread and `workers` connection threads.
  static quarvel::Result<std::unique_ptr<GameListener>> start(const std::string& host, int port,
                                                              LoginDecider& decider,
                                                              GameListenerOptions options = {});
  ~GameListener();  // stops and joins

  int port() const { return socket_.port(); }

  // Stops accepting, drops connections still queued, lets the ones being served finish (each is
  // bounded by the read and write limits) and joins every thread. Idempotent; not from a worker.
  void stop();

 private:
  GameListener(TcpServerSocket socket, LoginDecider& decider, GameListenerOptions options);
  void acceptLoop();
  void workerLoop();
  void serve(UniqueFd fd);

  TcpServerSocket socket_;
  LoginDecider& decider_;
  GameListenerOptions options_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<UniqueFd> queue_;
  std::thread acceptThread_;
  std::vector<std::thread> workers_;
};

}  // namespace server
