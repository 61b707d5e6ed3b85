#include "launcher/net/login_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "launcher/net/server_api.h"
#include "launcher/net/testing/login_server.h"
#include "proto/testing/allocation_meter.h"
#include "proto/testing/test_stream.h"
#include "proto/text.h"

namespace net {
namespace {

using namespace std::chrono_literals;

using testing::LoginServer;
using testing::replyFail;

proto::ConnOptions shortDeadlines() {
  proto::ConnOptions o = loginConnOptions();
  o.dial = 2s;
  o.write = 500ms;
  o.read = 500ms;
  return o;
}

std::string errorText(const quarvel::Result<void>& r) { return r.ok() ? "<ok>" : r.error().text; }

TEST(CheckLogin, SendsOneLoginAndAcceptsAnEmptyFail) {
  LoginServer server(replyFail(""));
  EXPECT_EQ(errorText(checkLogin(server.addr(), "Ёжик_42", "пароль пробел", shortDeadlines())),
            "<ok>");
  proto::Msg want;
  want.Login =
      proto::Login{.Nick = "Ёжик_42", .Pass = "пароль пробел", .Version = 10, .Check = true};
  EXPECT_EQ(server.login(), proto::text::msgJson(want));
}

TEST(CheckLogin, RefusalsAndBrokenConnections) {
  struct Case {
    const char* name;
    LoginServer::Script script;
    const char* want;
  } cases[] = {
      {"version refusal", replyFail("Версия"), "лаунчер устарел, скачай новый"},
      {"version named inside", replyFail("Старая Версия лаунчера: 9"),
       "лаунчер устарел, скачай новый"},
      {"lower-case is another refusal", replyFail("версия"), "версия"},
      {"other refusal unchanged", replyFail("Неверный пароль"), "Неверный пароль"},
      {"closes after the login", [](proto::Conn&) {}, "сервер оборвал связь"},
      {"never answers", [](proto::Conn&) { std::this_thread::sleep_for(1500ms); },
       "сервер оборвал связь"},
      {"reply over the bound", replyFail(std::string(kMaxLoginReply + 1, 'x')),
       "сервер оборвал связь"},
  };
  for (auto& c : cases) {
    LoginServer server(c.script);
    EXPECT_EQ(errorText(checkLogin(server.addr(), "Alex", "abcd", shortDeadlines())), c.want)
        << c.name;
  }
}

TEST(CheckLogin, LongReplyWithinTheBoundIsRead) {
  const std::string fail(kMaxLoginReply / 2, 'x');
  LoginServer server(replyFail(fail));
  EXPECT_EQ(errorText(checkLogin(server.addr(), "Alex", "abcd", shortDeadlines())), fail);
}

// A hostile server streams definitions of long-named records ahead of a reply that never comes,
// each message within the 1 MiB message bound. The check stops once the whole reply passes
// kMaxLoginReply, long before the server is done, holding at most a few MiB meanwhile (bounded by
// message only, it read all 48 MiB and kept every name).
TEST(CheckLogin, StreamOfDefinitionsStopsAtTheReplyBound) {
  // 192 definitions of 256 KiB, each of its own type id, built before anything is measured.
  std::vector<std::string> defs;
  for (int id = 64; defs.size() < 192; ++id)
    defs.push_back(proto::testing::RecordDef(id, std::string(256 << 10, 'n'), {}));
  std::atomic<size_t> written{0};
  LoginServer server(LoginServer::RawScript{[&](proto::Socket& s) {
    s.SetWriteDeadline(std::chrono::steady_clock::now() + 10s);
    for (const auto& d : defs) {
      if (!s.Write(reinterpret_cast<const uint8_t*>(d.data()), d.size())) break;
      written += d.size();
    }
  }});
  uint64_t peak;
  quarvel::Result<void> r;
  {
    proto::testing::AllocationMeter meter;
    r = checkLogin(server.addr(), "Alex", "abcd", shortDeadlines());
    peak = meter.peak();
  }
  EXPECT_EQ(errorText(r), "сервер оборвал связь");
  (void)server.login();  // the server has stopped writing
  EXPECT_LT(written, 24u << 20) << "the client read on";
  EXPECT_LE(peak, 4u << 20);
  std::printf("server wrote %zu bytes before the client closed; client held at most %.2f MiB\n",
              written.load(), peak / double(1 << 20));
}

TEST(CheckLogin, NoServer) {
  std::string addr;
  {
    auto l = proto::TcpListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.ok());
    addr = "127.0.0.1:" + std::to_string(l->port());
  }  // closed: nothing listens there now
  EXPECT_EQ(errorText(checkLogin(addr, "Alex", "abcd", shortDeadlines())), "сервер не отвечает");
  EXPECT_EQ(errorText(checkLogin("no-such-host.invalid", "Alex", "abcd", shortDeadlines())),
            "сервер не отвечает");
}

// An address without a port logs in on 25590; a loopback address of its own keeps the test
// clear of anything else listening on that port.
TEST(CheckLogin, AddressWithoutPortUsesTheMessagePort) {
  LoginServer server(replyFail("порт верный"), "127.83.19.7", kMessagePort);
  ASSERT_EQ(server.addr(), "127.83.19.7:25590");
  EXPECT_EQ(errorText(checkLogin("127.83.19.7", "Alex", "abcd", shortDeadlines())), "порт верный");
}

}  // namespace
}  // namespace net
