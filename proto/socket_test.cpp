// The socket layer's promises that Conn relies on: handles stay out of child processes, and
// concurrent Accept calls keep their own deadlines.
#include "proto/socket.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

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

}  // namespace
}  // namespace proto
