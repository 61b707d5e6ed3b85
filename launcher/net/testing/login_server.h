// A login server on loopback for tests: serves one connection, reads the login into a Msg and then
// does what the test's script says (reply, close, stay silent). Portable (proto's sockets), so it
// runs natively and inside a Windows test under Wine. Everything it waits for is bounded, so a
// failing test never hangs.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "proto/conn.h"

namespace net::testing {

class LoginServer {
 public:
  // Runs on the server's thread with the connection, after the login was read.
  using Script = std::function<void(proto::Conn&)>;

  // Runs on the server's thread with the bare socket, after the login was read: for a server that
  // writes bytes no encoder would.
  struct RawScript {
    std::function<void(proto::Socket&)> run;
  };

  // Listens on host:port (0: any free port). Check ok() afterwards.
  explicit LoginServer(Script script, const std::string& host = "127.0.0.1", int port = 0);
  explicit LoginServer(RawScript script, const std::string& host = "127.0.0.1", int port = 0);
  // Waits for the server's thread (at most its accept and read limits).
  ~LoginServer();
  LoginServer(const LoginServer&) = delete;
  LoginServer& operator=(const LoginServer&) = delete;

  bool ok() const { return !addr_.empty(); }
  // "host:port".
  const std::string& addr() const { return addr_; }
  // The login that arrived, as JSON ("<nothing>" when none did). Waits for the server's thread.
  std::string login();

 private:
  proto::TcpListener listener_;
  std::string addr_;
  proto::Msg login_;
  bool got_ = false;
  void start(Script script, RawScript raw, const std::string& host, int port);
  std::thread thread_;
};

// Replies with a Msg whose Fail is `fail` (empty accepts).
LoginServer::Script replyFail(std::string fail);

}  // namespace net::testing
