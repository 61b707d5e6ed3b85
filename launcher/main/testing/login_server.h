// The login server of the Play tests, on loopback: answers every connection in turn, each with the
// test's script after reading its login, and counts the logins. Portable (proto's sockets); used
// inside the Windows tests under Wine. Everything it waits for is bounded, so a failing test
// never hangs.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "launcher/net/testing/login_server.h"
#include "proto/conn.h"

namespace launcher::testing {

class CountingLoginServer {
 public:
  // What to do with one connection whose login was read (net::testing::replyFail makes the
  // usual one). Runs on the server's thread, one connection after the other.
  using Script = net::testing::LoginServer::Script;

  // Listens on host:port (0: any free port). Check ok() afterwards.
  explicit CountingLoginServer(Script script, const std::string& host, int port = 0);
  // Stops accepting, then waits for the connection in hand (at most its script and read limit).
  ~CountingLoginServer();
  CountingLoginServer(const CountingLoginServer&) = delete;
  CountingLoginServer& operator=(const CountingLoginServer&) = delete;

  bool ok() const { return !addr_.empty(); }
  // "host:port".
  const std::string& addr() const { return addr_; }
  // How many logins arrived so far (connections that sent none are not counted).
  int logins() const { return logins_; }
  // The last login that arrived, as JSON; "<nothing>" when none did.
  std::string lastLogin() const;

 private:
  void serve(const Script& script);

  proto::TcpListener listener_;
  std::string addr_;
  std::atomic<bool> stop_{false};
  std::atomic<int> logins_{0};
  mutable std::mutex lastLock_;
  std::string last_ = "<nothing>";
  std::thread thread_;
};

}  // namespace launcher::testing
