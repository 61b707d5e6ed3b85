/*
 * Serves logins on one background thread: accept, read one message, store it, run the script,
 * close, then accept again. A test reads the results meanwhile through an atomic count and a
 * string under lastLock_.
 */
#include "launcher/main/testing/login_server.h"

#include <chrono>

#include "proto/text.h"

namespace launcher::testing {

using namespace std::chrono_literals;

CountingLoginServer::CountingLoginServer(Script script, const std::string& host, int port) {
  auto l = proto::TcpListener::Listen(host + ":" + std::to_string(port));
  // On failure addr_ stays empty, so ok() is false, and no thread starts, hence the destructor's
  // joinable() check.
  if (!l) return;
  listener_ = std::move(*l);
  addr_ = host + ":" + std::to_string(listener_.port());
  thread_ = std::thread([this, script = std::move(script)] { serve(script); });
}

CountingLoginServer::~CountingLoginServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string CountingLoginServer::lastLogin() const {
  std::lock_guard lock(lastLock_);
  return last_;
}

void CountingLoginServer::serve(const Script& script) {
  while (!stop_) {
    // Short accepts, so the destructor is never kept waiting for a client that does not come.
    auto s = listener_.Accept(std::chrono::steady_clock::now() + 100ms);
    if (!s) continue;
    proto::ConnOptions o;
    o.read = 20s;
    auto conn = proto::NewConn(std::move(*s), o);
    proto::Msg login;
    if (!conn->Recv(login)) continue;
    {
      std::lock_guard lock(lastLock_);
      last_ = proto::text::msgJson(login);
    }
    // Raised after last_ is stored: whoever sees the new count gets that login or a later one.
    ++logins_;
    if (script) script(*conn);
    (void)conn->Close();
  }
}

}  // namespace launcher::testing
