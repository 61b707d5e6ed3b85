#include "launcher/net/testing/login_server.h"

#include <chrono>

#include "proto/text.h"

namespace net::testing {

using namespace std::chrono_literals;

LoginServer::LoginServer(Script script, const std::string& host, int port) {
  auto l = proto::TcpListener::Listen(host + ":" + std::to_string(port));
  if (!l) return;
  listener_ = std::move(*l);
  addr_ = host + ":" + std::to_string(listener_.port());
  thread_ = std::thread([this, script = std::move(script)] {
    auto s = listener_.Accept(std::chrono::steady_clock::now() + 20s);
    if (!s) return;
    proto::ConnOptions o;
    o.read = 20s;
    auto conn = proto::NewConn(std::move(*s), o);
    got_ = conn->Recv(login_).ok();
    if (got_ && script) script(*conn);
    (void)conn->Close();
  });
}

LoginServer::~LoginServer() {
  listener_.Close();  // a client that never came: Accept ends now
  if (thread_.joinable()) thread_.join();
}

std::string LoginServer::login() {
  listener_.Close();
  if (thread_.joinable()) thread_.join();
  return got_ ? proto::text::msgJson(login_) : "<nothing>";
}

LoginServer::Script replyFail(std::string fail) {
  return [fail = std::move(fail)](proto::Conn& c) {
    proto::Msg reply;
    reply.Fail = fail;
    (void)c.Send(reply);  // a client that refuses the reply may have gone already
  };
}

}  // namespace net::testing
