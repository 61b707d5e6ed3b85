// The socket layer's promises that Conn relies on: handles stay out of child processes,
// concurrent Accept calls keep their own deadlines, and a dial is not held by a silent address.
#include "proto/socket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "proto/socket_native.h"

namespace proto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quarvel::ErrorKind;

TEST(Socket, HandlesAreNotInherited) {
  auto l = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok()) << l.error().text;
  auto dialed = Socket::Connect("127.0.0.1:" + std::to_string(l->port()), Clock::now() + 5s);
  ASSERT_TRUE(dialed.ok()) << dialed.error().text;
  auto accepted = l->Accept(Clock::now() + 5s);
  ASSERT_TRUE(accepted.ok()) << accepted.error().text;
  EXPECT_FALSE(dialed->inheritable());
  EXPECT_FALSE(accepted->inheritable());
}

TEST(Socket, ConcurrentAcceptsKeepTheirOwnDeadlines) {
  auto l = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok()) << l.error().text;
  TcpListener& listener = *l;
  // A long wait first, then short ones on the same listener while it waits (several, so that
  // they come after it however late its thread gets going).
  std::promise<void> started;
  auto patient = std::async(std::launch::async, [&] {
    started.set_value();
    return listener.Accept(Clock::now() + 10s);
  });
  started.get_future().wait();
  for (int i = 0; i < 3; ++i) {
    auto hasty = listener.Accept(Clock::now() + 100ms);
    ASSERT_FALSE(hasty.ok());
    EXPECT_TRUE(hasty.error().is(ErrorKind::Timeout)) << hasty.error().text;
  }
  // The short deadlines have passed; the long wait must still be waiting, and take this one.
  auto client = Socket::Connect("127.0.0.1:" + std::to_string(listener.port()), Clock::now() + 5s);
  ASSERT_TRUE(client.ok()) << client.error().text;
  ASSERT_EQ(patient.wait_for(10s), std::future_status::ready);
  auto got = patient.get();
  EXPECT_TRUE(got.ok()) << got.error().text;
}

TEST(Socket, CloseEndsABlockedAcceptAsClosed) {
  auto l = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok()) << l.error().text;
  TcpListener& listener = *l;
  auto waiting =
      std::async(std::launch::async, [&] { return listener.Accept(Clock::now() + 20s); });
  std::this_thread::sleep_for(50ms);
  listener.Close();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "Accept still blocked after Close";
  auto r = waiting.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::Closed)) << r.error().text;
}

// A listener whose backlog is full: the system answers no further connection attempt, as a
// host behind a broken path would not. Returns the listener and the connections that fill it
// (kept open), or nothing where the system does not behave so.
struct SilentListener {
  TcpListener listener;
  std::vector<Socket> filling;
  std::string addr;
};
std::optional<SilentListener> silentListener(const std::string& ip) {
  auto l = TcpListener::Listen(ip + ":0", 1);
  if (!l) return std::nullopt;
  SilentListener s{std::move(*l), {}, ""};
  s.addr = ip + ":" + std::to_string(s.listener.port());
  for (int i = 0; i < 16; ++i) {
    auto c = Socket::Connect(s.addr, Clock::now() + 300ms);
    if (!c) return c.error().is(ErrorKind::Timeout) ? std::optional(std::move(s)) : std::nullopt;
    s.filling.push_back(std::move(*c));
  }
  return std::nullopt;
}

TEST(Dial, ASilentFirstAddressHandsOverToTheNext) {
  auto silent = silentListener("127.0.0.2");
  if (!silent) GTEST_SKIP() << "a full backlog does not silence a listener on this system";
  auto good = TcpListener::Listen("127.0.0.3:0");
  ASSERT_TRUE(good.ok()) << good.error().text;
  const std::string goodAddr = "127.0.0.3:" + std::to_string(good->port());

  const auto start = Clock::now();
  auto s = Socket::ConnectFirst({silent->addr, goodAddr}, Clock::now() + 8s);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_LT(took, 1s) << "the silent address held the dial";
  EXPECT_GE(took, 200ms) << "the second attempt started before the first had its 250 ms";
  EXPECT_TRUE(good->Accept(Clock::now() + 2s).ok());

  // Only silent addresses: the dial ends at its deadline, with a timeout.
  const auto start2 = Clock::now();
  auto none = Socket::ConnectFirst({silent->addr, silent->addr}, Clock::now() + 1s);
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().is(ErrorKind::Timeout)) << none.error().text;
  EXPECT_LT(Clock::now() - start2, 3s);
}

// A refused address hands over at once, without its 250 ms.
TEST(Dial, ARefusedAddressHandsOverAtOnce) {
  std::string closed;
  {
    auto l = TcpListener::Listen("127.0.0.4:0");
    ASSERT_TRUE(l.ok());
    closed = "127.0.0.4:" + std::to_string(l->port());
  }
  auto good = TcpListener::Listen("127.0.0.5:0");
  ASSERT_TRUE(good.ok());
  auto s = Socket::ConnectFirst({closed, closed, "127.0.0.5:" + std::to_string(good->port())},
                                Clock::now() + 8s);
  ASSERT_TRUE(s.ok()) << s.error().text;
  auto only = Socket::ConnectFirst({closed}, Clock::now() + 8s);
  ASSERT_FALSE(only.ok());
  EXPECT_TRUE(only.error().is(ErrorKind::Unreachable)) << only.error().text;
}

// Names go through the system's resolver. On Windows also one written in full-width letters,
// which only a resolver given the wide name (and encoding it for IDN) maps to "localhost"; the
// POSIX resolver is given the UTF-8 name as it stands.
TEST(Dial, NamesResolveWithinTheDeadline) {
  auto l = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok()) << l.error().text;
  std::vector<std::string> hosts{"localhost"};
#ifdef _WIN32
  hosts.push_back("\uFF4C\uFF4F\uFF43\uFF41\uFF4C\uFF48\uFF4F\uFF53\uFF54");
#endif
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    auto s = Socket::Connect(host + ":" + std::to_string(l->port()), Clock::now() + 8s);
    EXPECT_TRUE(s.ok()) << s.error().text;
  }
}

// A lookup still running at its deadline is given up then (cancelled on Windows, where the
// system's completion later frees what the lookup held): each call returns by its deadline, with
// the addresses or a timeout, and the abandoned lookups finishing afterwards harm nothing.
TEST(Dial, ALookupEndsAtItsDeadline) {
  int timedOut = 0;
  for (int i = 0; i < 40; ++i) {
    const auto start = Clock::now();
    auto r =
        native::resolve("localhost", "80", false, start + std::chrono::microseconds(500 * (i % 4)));
    EXPECT_LT(Clock::now() - start, 500ms);
    if (!r) {
      EXPECT_TRUE(r.error().is(ErrorKind::Timeout)) << r.error().text;
      ++timedOut;
    }
  }
  std::this_thread::sleep_for(200ms);  // the abandoned lookups complete meanwhile
  auto r = native::resolve("localhost", "80", false, Clock::now() + 8s);
  EXPECT_TRUE(r.ok()) << r.error().text;
  std::printf("lookups given up at their deadline: %d of 40\n", timedOut);
}

TEST(Dial, FamiliesTakeTurns) {
  const auto v4 = [](uint8_t last) {
    return *native::numericEndpoint("127.0.0." + std::to_string(last), 1);
  };
  const auto v6 = [](uint8_t last) {
    return *native::numericEndpoint("::" + std::to_string(last), 1);
  };
  const int f4 = v4(1).family;
  // Each address as its family's letter (a: the first family) and its last byte.
  const auto order = [f4](const std::vector<native::Endpoint>& eps) {
    std::string out;
    for (const auto& e : native::interleaveFamilies(eps)) {
      out += e.family == eps.front().family ? 'a' : 'b';
      out += std::to_string(e.addr[e.family == f4 ? 7 : 23]);
    }
    return out;
  };
  EXPECT_EQ(order({v6(1), v6(2), v6(3), v4(1), v4(2)}), "a1b1a2b2a3");
  EXPECT_EQ(order({v4(1), v4(2), v6(1)}), "a1b1a2");
  EXPECT_EQ(order({v4(1), v6(1), v4(2), v6(2)}), "a1b1a2b2");
  EXPECT_EQ(order({v4(3)}), "a3");
  EXPECT_EQ(order({}), "");
}

}  // namespace
}  // namespace proto
