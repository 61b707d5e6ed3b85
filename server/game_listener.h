// The login check over the message stream: per connection, one Msg in, one Msg out, close.
//
// Connections live on an event loop (Boost.Asio): a client that trickles its bytes costs a socket
// and its buffer, never a thread. Once a whole login has arrived it is decoded on the loop and its
// password checked on a small pool, where the slow hash cannot hold up the loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/login.h"

namespace server {

struct GameListenerOptions {
  int workers = 4;  // logins checked (password hashes computed) at once
  // Open connections; one more is closed at once.
  int maxOpen = 1024;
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
  // outlive the listener. One loop thread and `workers` checking threads.
  static quarvel::Result<std::unique_ptr<GameListener>> start(const std::string& host, int port,
                                                              LoginDecider& decider,
                                                              GameListenerOptions options = {});
  ~GameListener();  // stops and joins

  int port() const;
  int connections() const;  // open right now; any thread

  // Stops accepting, lets logins being checked finish, closes every connection and joins every
  // thread. Idempotent; not from the listener's own threads.
  void stop();

  struct Impl;

 private:
  explicit GameListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
