// Slow, idle and too many connections: they cost no worker, meet their deadlines and their caps
// (those on both ports), and everybody else is still answered meanwhile.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "proto/codec.h"
#include "proto/io.h"
#include "server/http_server.h"
#include "server/server.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::closedByPeer;
using testing::connectFrom;
using testing::headerValue;
using testing::rawGet;
using testing::sendAndReadAll;
using testing::TempDir;

// Runs `fn` on a thread of its own; true when it finished within `limit`. The thread is joined
// either way (the calls it makes are bounded by their own timeouts).
template <class Fn>
bool finishesWithin(std::chrono::milliseconds limit, Fn fn) {
  auto f = std::async(std::launch::async, fn);
  const bool done = f.wait_for(limit) == std::future_status::ready;
  f.wait();
  return done;
}

// Reads one answer (framed by its Content-Length) to a request already sent on `fd`. Returns its
// head, or "" when the connection ends first or 5 s pass.
std::string readAnswer(int fd) {
  std::string in;
  const auto deadline = Clock::now() + 5s;
  char buf[4096];
  for (;;) {
    if (const size_t end = in.find("\r\n\r\n"); end != std::string::npos) {
      std::string head = in.substr(0, end + 4);
      const long length = std::atol(headerValue(head, "Content-Length").c_str());
      if (in.size() >= head.size() + static_cast<size_t>(length)) return head;
    }
    pollfd p{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    in.append(buf, static_cast<size_t>(n));
  }
}

// Sends `request` on `fd` and reads the answer; its head, "" when there is none.
std::string ask(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return "";
  }
  return readAnswer(fd);
}

class HttpLimitsTest : public ::testing::Test {
 protected:
  void start(HttpLimits limits) {
    online_ = outside_.write("online.txt", "Alex\n");
    dir_.write("Quarvel.exe", std::string(3 << 20, 'q'));
    auto s = HttpServer::start("127.0.0.1", 0, dir_.str(), online_, limits);
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }

  // Polls until the server counts `n` open connections, at most 5 s.
  bool waitForConnections(int n) {
    for (int i = 0; i < 500 && server_->connections() != n; ++i) std::this_thread::sleep_for(10ms);
    return server_->connections() == n;
  }

  TempDir dir_;
  TempDir outside_;
  std::string online_;
  std::unique_ptr<HttpServer> server_;
};

// Nothing served takes a body: a request announcing one is answered 413 as soon as its head is
// in and the connection closed, the body never waited for, whether it comes whole, in part or
// not at all. The head limit is far beyond the test's wait, so only an answer that does not wait
// for the body arrives.
TEST_F(HttpLimitsTest, ARequestWithABodyIsRefusedWithoutReadingIt) {
  HttpLimits limits;
  limits.head = 600s;
  limits.idle = 600s;
  start(limits);
  const std::string head = "GET /status HTTP/1.1\r\nHost: x\r\n";
  const struct {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"64 KiB body", head + "Content-Length: 65536\r\n\r\n" + std::string(65536, 'b'), "413"},
      {"1 KiB of 64", head + "Content-Length: 65536\r\n\r\n" + std::string(1024, 'b'), "413"},
      {"length only", head + "Content-Length: 65536\r\n\r\n", "413"},
      {"over any limit", head + "Content-Length: 99999999999\r\n\r\n", "413"},
      {"chunks", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "413"},
      {"HEAD with a length", "HEAD /status HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\n",
       "413"},
      {"an empty body is none", head + "Content-Length: 0\r\nConnection: close\r\n\r\n", "200"},
  };
  for (const auto& c : cases) {
    // The limit only ends a test that would otherwise hang; the connection is closed by the server.
    const std::string reply = sendAndReadAll(server_->port(), c.request, 20s, /*halfClose=*/false);
    EXPECT_EQ(reply.substr(0, 13), std::string("HTTP/1.1 ") + c.status + " ") << c.what;
  }
  EXPECT_TRUE(waitForConnections(0));
}

// 200 clients that each send one byte of a never-ending request head per second. Meanwhile
// /status and a download are answered at once, and each slow client is closed at the head
// deadline, not kept as long as it keeps sending.
TEST_F(HttpLimitsTest, SlowDripClientsNeitherBlockOthersNorOutstayTheHeadDeadline) {
  HttpLimits limits;
  limits.head = 3s;
  limits.perAddress = 1000;
  start(limits);
  constexpr int kSlow = 200;
  const std::string head = "GET /status HTTP/1.1\r\nX-Slow: " + std::string(100, 'a');
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    const int fd = testing::connectLoopback(server_->port());
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  std::vector<bool> closed(kSlow, false);
  std::atomic<bool> dripping{true};
  // One byte per connection per second, until the server closes it or 12 s have passed.
  std::thread drip([&] {
    for (size_t pos = 0; pos < head.size() && pos < 12 && dripping; ++pos) {
      for (int i = 0; i < kSlow; ++i) {
        if (!closed[i] && ::send(slow[i], &head[pos], 1, MSG_NOSIGNAL) != 1) closed[i] = true;
      }
      std::this_thread::sleep_for(1s);
    }
  });
  ASSERT_TRUE(waitForConnections(kSlow));

  EXPECT_TRUE(finishesWithin(5s, [&] {
    const auto r = rawGet(server_->port(), "/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("\"Alex\""), std::string::npos);
  }));
  EXPECT_TRUE(finishesWithin(5s, [&] {
    const auto r = rawGet(server_->port(), "/files/Quarvel.exe");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), size_t{3} << 20);
  }));

  // Every slow client is closed although it is still sending: 3 s after its first byte, well
  // before the 12 s it would keep dripping.
  int closedCount = 0;
  for (int fd : slow) closedCount += closedByPeer(fd, 8s) ? 1 : 0;
  EXPECT_EQ(closedCount, kSlow);
  EXPECT_TRUE(waitForConnections(0));
  dripping = false;
  drip.join();
  for (int fd : slow) ::close(fd);
}

// A connection that never sends a byte, and one kept alive after its answer, are closed at the
// idle deadline.
TEST_F(HttpLimitsTest, IdleConnectionsAreClosedAtTheIdleDeadline) {
  HttpLimits limits;
  limits.idle = 1s;
  start(limits);
  const int silent = testing::connectLoopback(server_->port());
  ASSERT_GE(silent, 0);
  const int kept = testing::connectLoopback(server_->port());
  ASSERT_GE(kept, 0);
  const std::string req = "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(kept, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  EXPECT_TRUE(closedByPeer(silent, 5s));
  EXPECT_TRUE(closedByPeer(kept, 5s));  // skips the answer, then sees the close
  EXPECT_TRUE(waitForConnections(0));
  ::close(silent);
  ::close(kept);
}

// Clients that ask and never read: once the kernel holds all it can of the answers, the server
// waits for the client no longer than the write-stall limit, whatever it was sending (answers
// from memory to requests pipelined by the thousand, or a download), and then drops the
// connection.
TEST_F(HttpLimitsTest, AClientThatTakesNothingIsDroppedAtTheWriteStallLimit) {
  HttpLimits limits;
  limits.writeStall = 1s;
  limits.idle = 60s;  // so that only the write stall can end the connections below
  limits.head = 60s;
  limits.requestsPerConnection = 1 << 30;
  start(limits);
  // More than the kernel's socket buffers hold on both sides, in a few answers: a file, and a
  // /status body of some 50 KB.
  dir_.write("big.bin", std::string(32 << 20, 'b'));
  std::string players;
  for (int i = 0; i < 4000; ++i) players += "player" + std::to_string(i) + "\n";
  outside_.write("online.txt", players);
  std::string pipelined;
  while (pipelined.size() < 64 * 1024) pipelined += "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    bool repeat;  // sent again and again until the server stops reading
  };
  const Case cases[] = {
      {"answers from memory", pipelined, true},
      {"download", "GET /files/big.bin HTTP/1.1\r\nHost: x\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = testing::connectLoopback(server_->port());
    ASSERT_GE(fd, 0);
    auto lastSent = Clock::now();
    const auto until = lastSent + 10s;
    do {
      if (::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
        lastSent = Clock::now();
      } else {
        std::this_thread::sleep_for(10ms);
      }
    } while (c.repeat && Clock::now() - lastSent < 300ms && Clock::now() < until);
    EXPECT_TRUE(waitForConnections(0));
    EXPECT_EQ(rawGet(server_->port(), "/status").status, 200);
    ::close(fd);
  }
}

// A client holding exactly as many connections as its address may: whenever the server ends one,
// the connection the client makes the moment it sees the end is let in, round after round. With
// a last answer the client does not even wait for the close; the answer's "Connection: close" is
// enough, as it is for wrk and browsers.
TEST_F(HttpLimitsTest, AClientAtItsAddressCapIsLetInAgainTheMomentItSeesAConnectionEnd) {
  constexpr int kCap = 4;
  const std::string keep = "GET /status HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last = "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const struct {
    const char* why;
    int requestsPerConnection;
    std::chrono::milliseconds idle;
    const std::string* ending;  // the request answered last; none: the idle deadline ends it
  } cases[] = {
      {"the request limit", 2, 60s, &keep},
      {"the client's Connection: close", 1000, 60s, &last},
      {"the idle deadline", 1000, 500ms, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    HttpLimits limits;
    limits.perAddress = kCap;
    limits.requestsPerConnection = c.requestsPerConnection;
    limits.idle = c.idle;
    start(limits);
    std::vector<int> held;
    for (int i = 0; i < kCap; ++i) {
      held.push_back(connectFrom("127.0.0.1", server_->port()));
      ASSERT_NE(ask(held.back(), keep), "");
    }
    for (int round = 0; round < 5 * kCap; ++round) {
      int& fd = held[round % kCap];
      if (c.ending) {
        const std::string head = ask(fd, *c.ending);
        ASSERT_EQ(headerValue(head, "Connection"), "close") << "round " << round << ": " << head;
      } else {
        ASSERT_TRUE(closedByPeer(fd, 5s)) << "round " << round;
      }
      ::close(fd);
      fd = connectFrom("127.0.0.1", server_->port());
      ASSERT_GE(fd, 0);
      // A connection over the cap would be closed unanswered.
      ASSERT_NE(ask(fd, keep), "") << "round " << round << ": not let in";
    }
    for (int fd : held) ::close(fd);
  }
}

// The caps are the same code on both ports; each port counts its own connections. The whole
// server runs here, so both ports share its event loop.
enum class CappedPort { Http, Login };

class ConnectionCapsTest : public ::testing::TestWithParam<CappedPort> {
 protected:
  void SetUp() override {
    Options o;
    o.dir = files_.str();
    o.db = (data_.path() / "players.db").string();
    o.http.port = 0;
    o.game.port = 0;
    LoginPolicy policy;
    policy.hashIterations = 1000;
    GameListenerOptions game;
    HttpLimits http;
    // Nothing here may be closed for idling.
    game.read = 60s;
    http.idle = 60s;
    if (GetParam() == CappedPort::Http) {
      http.perAddress = 3;
      http.total = 5;
    } else {
      game.perAddress = 3;
      game.total = 5;
    }
    auto s = Server::start(o, policy, game, http);
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }

  int port(CappedPort p) const {
    return p == CappedPort::Http ? server_->httpPort() : server_->gamePort();
  }
  int port() const { return port(GetParam()); }
  int connections() {
    return GetParam() == CappedPort::Http ? server_->http().connections()
                                          : server_->game().connections();
  }
  // Polls until the capped port counts `n` open connections, at most 5 s.
  bool waitForConnections(int n) {
    for (int i = 0; i < 500 && connections() != n; ++i) std::this_thread::sleep_for(10ms);
    return connections() == n;
  }

  // One request from `source` on a connection of its own: true when `p` answers it in full (a
  // /status, or a login let in).
  bool served(CappedPort p, const char* source) {
    if (p == CappedPort::Http) {
      const std::string reply = sendAndReadAll(
          port(p), "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5s,
          /*halfClose=*/false, source);
      return reply.rfind("HTTP/1.1 200 ", 0) == 0;
    }
    proto::Msg login;
    login.Login = proto::Login{.Nick = "Capped", .Pass = "pw", .Version = 10, .Check = true};
    // The answer without a Fail: let in.
    return sendAndReadAll(port(p), encoded(login), 5s, /*halfClose=*/false, source) ==
           encoded(proto::Msg{});
  }

  static std::string encoded(const proto::Msg& m) {
    proto::StringWriter w;
    proto::StreamEncoder enc(w);
    EXPECT_TRUE(enc.Encode(m));
    return w.out;
  }

  TempDir files_;
  TempDir data_;
  std::unique_ptr<Server> server_;
};

// Connection number cap+1 from one address is closed at once while the first cap stay open;
// another address still gets in, up to the total cap; at the total, a third address takes the
// place of the busiest address's oldest idle connection, until it holds as many as the others;
// the other port is not counted.
TEST_P(ConnectionCapsTest, PerAddressAndTotalCapsCloseTheExcessAtOnce) {
  const CappedPort other = GetParam() == CappedPort::Http ? CappedPort::Login : CappedPort::Http;
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(connectFrom("127.0.0.1", port()));
  for (int fd : held) ASSERT_GE(fd, 0);
  ASSERT_TRUE(waitForConnections(3));

  const int excess = connectFrom("127.0.0.1", port());
  ASSERT_GE(excess, 0);
  EXPECT_TRUE(closedByPeer(excess, 5s));
  ::close(excess);
  for (int fd : held) EXPECT_FALSE(closedByPeer(fd, 100ms));
  EXPECT_TRUE(served(other, "127.0.0.1"));

  // Another address is served, and two more of its connections bring the total to the cap of 5.
  EXPECT_TRUE(served(GetParam(), "127.0.0.2"));
  ASSERT_TRUE(waitForConnections(3));
  for (int i = 0; i < 2; ++i) held.push_back(connectFrom("127.0.0.2", port()));
  ASSERT_TRUE(waitForConnections(5));
  const int third = connectFrom("127.0.0.3", port());
  ASSERT_GE(third, 0);
  EXPECT_TRUE(closedByPeer(held[0], 5s));  // 127.0.0.1's oldest
  EXPECT_FALSE(closedByPeer(third, 100ms));
  for (size_t i = 1; i < held.size(); ++i) EXPECT_FALSE(closedByPeer(held[i], 100ms));
  ASSERT_TRUE(waitForConnections(5));
  // Now 127.0.0.3 holds 1 and the others 2 each: taking one more would only move the excess.
  const int fourth = connectFrom("127.0.0.3", port());
  ASSERT_GE(fourth, 0);
  EXPECT_TRUE(closedByPeer(fourth, 5s));
  ::close(fourth);
  for (size_t i = 1; i < held.size(); ++i) EXPECT_FALSE(closedByPeer(held[i], 100ms));

  // Closing one frees its place.
  ::close(third);
  ASSERT_TRUE(waitForConnections(4));
  EXPECT_TRUE(served(GetParam(), "127.0.0.3"));
  ::close(held[0]);
  for (size_t i = 1; i < held.size(); ++i) ::close(held[i]);
  EXPECT_TRUE(waitForConnections(0));
}

INSTANTIATE_TEST_SUITE_P(BothPorts, ConnectionCapsTest,
                         ::testing::Values(CappedPort::Http, CappedPort::Login),
                         [](const auto& info) {
                           return info.param == CappedPort::Http ? "Http" : "Login";
                         });

}  // namespace
}  // namespace server
