#include "proto/conn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "proto/testing/test_stream.h"
#include "proto/text.h"

namespace proto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quarvel::ErrorKind;

ConnOptions shortOptions() {
  ConnOptions o;
  o.dial = 2000ms;
  o.write = 300ms;
  o.read = 300ms;
  return o;
}

Msg loginMsg() {
  Msg m;
  m.Login = Login{.Nick = "Alex", .Pass = "secret", .Version = 10, .Check = true};
  return m;
}

// A Msg of roughly `bytes` encoded bytes, to overflow socket buffers.
Msg bigMsg(size_t bytes, const std::string& owner) {
  Msg m;
  m.Welcome.emplace();
  size_t n = bytes / (owner.size() + 8);
  m.Welcome->Edits.resize(n, Edit{.World = 1, .Owner = owner, .X = 1, .Y = 2, .Z = 3, .B = 4});
  return m;
}

struct Loopback {
  TcpListener l;
  std::string addr;
  Loopback() {
    auto r = TcpListener::Listen("127.0.0.1:0");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    if (r.ok()) l = std::move(*r);
    addr = "127.0.0.1:" + std::to_string(l.port());
  }
  Socket accept() {
    auto s = l.Accept(Clock::now() + 10s);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text);
    return s.ok() ? std::move(*s) : Socket();
  }
  // The client's Conn (null if Dial failed) and the listener's end of it, driven by the test.
  struct Dialed {
    std::unique_ptr<Conn> conn;
    Socket peer;
  };
  Dialed dial(const ConnOptions& o) {
    Dialed d;
    auto c = Dial(addr, o);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().text);
    if (!c.ok()) return d;
    d.conn = std::move(*c);
    d.peer = accept();
    return d;
  }
};

TEST(Conn, LoginExchangeOverLoopback) {
  Loopback lb;
  std::jthread server([&] {
    auto c = NewConn(lb.accept(), shortOptions());
    Msg in;
    auto r = c->Recv(in);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    EXPECT_EQ(text::msgJson(in), text::msgJson(loginMsg()));
    Msg reply;
    reply.Fail = "x";
    EXPECT_TRUE(c->Send(reply).ok());
    Msg none;
    auto end = c->Recv(none);  // the client closes after its one reply
    EXPECT_FALSE(end.ok());
    if (!end.ok()) {
      EXPECT_TRUE(isEndOfStream(end.error())) << end.error().text;
    }
    (void)c->Close();
  });
  auto c = Dial(lb.addr, shortOptions());
  ASSERT_TRUE(c.ok()) << c.error().text;
  ASSERT_TRUE((*c)->Send(loginMsg()).ok());
  Msg reply;
  auto r = (*c)->Recv(reply);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(reply.Fail, "x");
  EXPECT_TRUE((*c)->Close().ok());
}

TEST(Conn, SilentServerMakesRecvTimeOutAtTheDeadline) {
  Loopback lb;
  auto d = lb.dial(shortOptions());  // accepted, never answers
  ASSERT_TRUE(d.conn);
  auto start = Clock::now();
  Msg m;
  auto r = d.conn->Recv(m);
  auto elapsed = Clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isTimeout(r.error())) << r.error().text;
  EXPECT_GE(elapsed, 300ms);
}

TEST(Conn, ServerThatStopsReadingMakesSendTimeOut) {
  Loopback lb;
  auto d = lb.dial(shortOptions());  // the peer never reads
  ASSERT_TRUE(d.conn);
  Msg big = bigMsg(24 << 20, std::string(56, 'o'));
  auto start = Clock::now();
  auto r = d.conn->Send(big);
  auto elapsed = Clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isTimeout(r.error())) << r.error().text;
  EXPECT_GE(elapsed, 300ms);
  // The writer keeps its error: the next Send fails at once with the same text.
  auto again = d.conn->Send(loginMsg());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, r.error().text);
}

TEST(Conn, ConcurrentSendsProduceWholeMessagesDefinedOnce) {
  Loopback lb;
  ConnOptions o = shortOptions();
  o.write = 20s;
  auto d = lb.dial(o);
  ASSERT_TRUE(d.conn);
  Conn* c = d.conn.get();
  Socket& peer = d.peer;
  // Each message spans many buffer spills, so unserialised senders would interleave.
  Msg a = bigMsg(200 << 10, "aaaa"), b = bigMsg(200 << 10, "bbbb");
  std::jthread ta([&] { EXPECT_TRUE(c->Send(a).ok()); });
  std::jthread tb([&] { EXPECT_TRUE(c->Send(b).ok()); });
  // Read everything the client sends until it closes its side.
  std::string raw;
  std::jthread reader([&] {
    peer.SetReadDeadline(Clock::now() + 20s);
    uint8_t buf[65536];
    for (;;) {
      auto k = peer.Read(buf, sizeof buf);
      if (!k.ok() || *k == 0) break;
      raw.append(reinterpret_cast<char*>(buf), *k);
    }
  });
  ta.join();
  tb.join();
  (void)c->Close();
  reader.join();

  auto [lines, err] = testing::dumpAll(raw);
  EXPECT_EQ(err, "");
  int types = 0, values = 0;
  for (const std::string& line : lines) {
    if (line.rfind("type ", 0) == 0) {
      ++types;
      EXPECT_EQ(values, 0) << "a definition after a value";
    } else {
      ++values;
    }
  }
  EXPECT_EQ(types, 29);
  EXPECT_EQ(values, 2);
  MemoryReader r2(raw);
  StreamDecoder dec2(r2);
  Msg m1, m2;
  ASSERT_TRUE(dec2.Decode(m1).ok());
  ASSERT_TRUE(dec2.Decode(m2).ok());
  std::string ja = text::msgJson(a), jb = text::msgJson(b);
  std::string j1 = text::msgJson(m1), j2 = text::msgJson(m2);
  EXPECT_TRUE((j1 == ja && j2 == jb) || (j1 == jb && j2 == ja));
}

// A stream whose writes fail, counting the attempts.
class FailingStream : public Stream {
 public:
  std::atomic<int> writes{0};
  quarvel::Result<size_t> Read(uint8_t*, size_t) override { return size_t{0}; }
  quarvel::Result<void> Write(const uint8_t*, size_t) override {
    ++writes;
    return quarvel::Error{"write: connection reset"};
  }
  void SetReadDeadline(Deadline) override {}
  void SetWriteDeadline(Deadline) override {}
  quarvel::Result<void> Close() override { return {}; }
};

TEST(Conn, FailedSendMakesTheNextFailWithoutWriting) {
  auto owned = std::make_unique<FailingStream>();
  FailingStream* s = owned.get();
  auto c = NewConn(std::unique_ptr<Stream>(std::move(owned)));
  auto first = c->Send(loginMsg());
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text, "write: connection reset");
  int after = s->writes.load();
  EXPECT_EQ(after, 1);  // the whole first message left in one write at the flush
  auto second = c->Send(loginMsg());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, first.error().text);
  EXPECT_EQ(s->writes.load(), after);
}

TEST(Conn, CloseFromAnotherThreadEndsABlockedRecv) {
  Loopback lb;
  ConnOptions o = shortOptions();
  o.read = 20s;
  auto d = lb.dial(o);
  ASSERT_TRUE(d.conn);
  Conn* c = d.conn.get();
  auto recv = std::async(std::launch::async, [c] {
    Msg m;
    return c->Recv(m);
  });
  std::this_thread::sleep_for(100ms);  // let Recv block first (it must end either way)
  (void)c->Close();
  // Promptly means well before the 20 s read limit; 5 s leaves room for a loaded machine.
  ASSERT_EQ(recv.wait_for(5s), std::future_status::ready) << "Recv still blocked after Close";
  auto r = recv.get();
  ASSERT_FALSE(r.ok());
  // Closed, or a clean end if the close landed between Recv's checks and its read.
  EXPECT_TRUE(r.error().is(ErrorKind::Closed) || isEndOfStream(r.error())) << r.error().text;
}

TEST(Conn, DialFailures) {
  uint16_t port;
  {
    Loopback lb;
    port = lb.l.port();
  }  // closed again: nothing listens there now
  struct Case {
    std::string addr;
    ErrorKind kind;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(port), ErrorKind::Unreachable},  // refused
      {"no-such-host.invalid:25590", ErrorKind::Unreachable},         // does not resolve
      {"127.0.0.1", ErrorKind::Other},                                // no port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    auto r = Dial(c.addr, shortOptions());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().text;
  }
}

TEST(Conn, DefaultLimitsAreThoseOfTheLauncher) {
  ConnOptions o;
  EXPECT_EQ(o.dial, 8s);
  EXPECT_EQ(o.write, 10s);
  EXPECT_EQ(o.read, 30s);
}

}  // namespace
}  // namespace proto
