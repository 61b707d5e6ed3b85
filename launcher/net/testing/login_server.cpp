#include "launcher/net/testing/login_server.h"

#include <chrono>

#include "proto/text.h"

namespace net::testing {

using namespace std::chrono_literals;

namespace {

// The socket the server thread keeps, lent to the Conn that reads the login, so a raw script can
// go on writing after it.
class LentSocket : public proto::Stream {
 public:
  explicit LentSocket(proto::Socket& s) : s_(s) {}
  quarvel::Result<size_t> Read(uint8_t* p, size_t n) override { return s_.Read(p, n); }
  quarvel::Result<void> Write(const uint8_t* p, size_t n) override { return s_.Write(p, n); }
  void SetReadDeadline(proto::Deadline d) override { s_.SetReadDeadline(d); }
  void SetWriteDeadline(proto::Deadline d) override { s_.SetWriteDeadline(d); }
  quarvel::Result<void> Close() override { return s_.Close(); }

 private:
  proto::Socket& s_;
};

}  // namespace

LoginServer::LoginServer(Script script, const std::string& host, int port) {
  start(std::move(script), {}, host, port);
}

LoginServer::LoginServer(RawScript script, const std::string& host, int port) {
  start({}, std::move(script), host, port);
}

void LoginServer::start(Script script, RawScript raw, const std::string& host, int port) {
  auto l = proto::TcpListener::Listen(host + ":" + std::to_string(port));
  if (!l) return;
  listener_ = std::move(*l);
  addr_ = host + ":" + std::to_string(listener_.port());
  thread_ = std::thread([this, script = std::move(script), raw = std::move(raw)] {
    auto s = listener_.Accept(std::chrono::steady_clock::now() + 20s);
    if (!s) return;
    proto::ConnOptions o;
    o.read = 20s;
    auto conn = proto::NewConn(std::make_unique<LentSocket>(*s), o);
    got_ = conn->Recv(login_).ok();
    if (got_ && script) script(*conn);
    if (got_ && raw.run) raw.run(*s);
    (void)s->Close();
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
