// Sieges as an attacker with a handful of addresses lays them, against the real server on
// loopback addresses: idle connections that fill a port's every place and are re-opened as soon
// as the server drops them, and a download taken a byte now and then. A player on another
// address is still answered, the log grows by a summary line per address rather than a line per
// dropped connection, and the trickling download is dropped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "server/connection_log.h"
#include "server/password_hash.h"
#include "server/server.h"
#include "server/testing/log_capture.h"
#include "server/testing/login_client.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long ms(Clock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Raises the soft limit of open descriptors to what the siege needs (both ends of every
// connection live in this process); false when the hard limit is too low.
bool enoughDescriptors(rlim_t need) {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  if (r.rlim_cur >= need) return true;
  if (r.rlim_max < need) return false;
  r.rlim_cur = r.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &r) == 0;
}

// `perSource` connections from each of `sources` (loopback addresses) to 127.0.0.1:port, held
// open: each is opened again as soon as the server closes it (at most every 20 ms), and sends
// `greeting` once connected, then nothing. Bounded: it stops when destroyed.
class Siege {
 public:
  Siege(int port, std::vector<std::string> sources, int perSource, std::string greeting,
        int threads = 4)
      : port_(port), greeting_(std::move(greeting)) {
    for (const auto& s : sources) {
      for (int i = 0; i < perSource; ++i) slots_.push_back(Slot{s});
    }
    const size_t per = (slots_.size() + threads - 1) / threads;
    for (size_t begin = 0; begin < slots_.size(); begin += per) {
      threads_.emplace_back([this, begin, end = std::min(slots_.size(), begin + per)] {
        run(begin, end);
      });
    }
  }
  ~Siege() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    for (auto& s : slots_) {
      if (s.fd >= 0) ::close(s.fd);
    }
  }
  int64_t reopened() const { return reopened_; }
  // Connections of the siege that are open (connected, not yet closed by the server) now.
  int open() const { return open_; }
  int connecting() const { return connecting_; }

 private:
  enum class State { Closed, Connecting, Open };
  struct Slot {
    std::string source;
    int fd = -1;
    State state = State::Closed;
    Clock::time_point next{};
  };

  void open(Slot& s, Clock::time_point now) {
    s.next = now + 20ms;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, s.source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
         errno != EINPROGRESS)) {
      ::close(fd);
      return;
    }
    s.fd = fd;
    s.state = State::Connecting;
    ++connecting_;
    ++reopened_;
  }

  void drop(Slot& s) {
    if (s.state == State::Open) --open_;
    if (s.state == State::Connecting) --connecting_;
    ::close(s.fd);
    s.fd = -1;
    s.state = State::Closed;
  }

  void run(size_t begin, size_t end) {
    std::vector<pollfd> polls;
    std::vector<size_t> which;
    char buf[4096];
    while (!stop_) {
      const auto now = Clock::now();
      polls.clear();
      which.clear();
      // A few new connections a turn: a burst of thousands of SYNs at once overflows the
      // kernel's queues, and the connections it drops come back only with its retransmissions.
      int opened = 0;
      for (size_t i = begin; i < end; ++i) {
        Slot& s = slots_[i];
        if (s.state == State::Closed && now >= s.next && opened < 16) {
          open(s, now);
          ++opened;
        }
        if (s.state == State::Closed) continue;
        polls.push_back({s.fd, static_cast<short>(s.state == State::Connecting ? POLLOUT : POLLIN),
                         0});
        which.push_back(i);
      }
      if (::poll(polls.data(), polls.size(), 10) <= 0) continue;
      for (size_t k = 0; k < polls.size(); ++k) {
        if (!polls[k].revents) continue;
        Slot& s = slots_[which[k]];
        if (s.state == State::Connecting) {
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err != 0) {
            drop(s);
            continue;
          }
          s.state = State::Open;
          --connecting_;
          ++open_;
          if (!greeting_.empty()) {
            (void)::send(s.fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
          }
          continue;
        }
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) drop(s);
      }
    }
  }

  const int port_;
  const std::string greeting_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> reopened_{0};
  std::atomic<int> open_{0};
  std::atomic<int> connecting_{0};
};

std::vector<std::string> sources(const std::string& net, int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(net + std::to_string(i));
  return out;
}

size_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The lines of `text` that begin (after their time stamp) with `prefix`.
std::vector<std::string> linesAbout(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t space = line.find(' ');
    if (space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0) {
      out.push_back(line);
    }
    at = end + 1;
  }
  return out;
}

class SiegeTest : public ::testing::Test {
 protected:
  void start(LoginPolicy p, GameListenerOptions g, HttpLimits h) {
    Options o;
    o.dir = files_.str();
    o.db = (data_.path() / "players.db").string();
    o.http.port = 0;
    o.game.port = 0;
    auto s = Server::start(o, p, g, h);
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }
  // Polls until `count()` reaches `n`, at most `limit`.
  template <class Count>
  bool waitFor(Count count, int n, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (count() < n && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return count() >= n;
  }

  testing::TempDir files_;
  testing::TempDir data_;
  std::unique_ptr<Server> server_;
};

// 16 addresses × 64 idle connections hold every one of the login port's 1,024 places and
// re-open each one the read limit drops. A player on another address, trying every half second,
// is answered within 2 s at least 19 times of 20; meanwhile the log grows by the player's lines,
// not a line per dropped connection, and the summary says what happened to each address.
TEST_F(SiegeTest, TheLoginPortSiegeLeavesRoomForAPlayer) {
  if (!enoughDescriptors(4096)) GTEST_SKIP() << "too few descriptors allowed";
  {
    auto store = PlayerStore::open((data_.path() / "players.db").string());
    ASSERT_TRUE(store);
    auto hash = hashPassword("secret", 20000);
    ASSERT_TRUE(hash);
    ASSERT_TRUE((*store)->addPlayer("Player", *hash));
  }
  LoginPolicy p;
  p.hashIterations = 20000;
  GameListenerOptions g;  // the defaults: 1,024 places, 64 per address, 5 s to send a request
  start(p, g, HttpLimits{});
  ASSERT_EQ(g.total, 1024);
  ASSERT_EQ(g.perAddress, 64);
  ASSERT_EQ(g.read, 5s);

  testing::LogCapture log;
  Siege siege(server_->gamePort(), sources("127.0.1.", 16), 64, "");
  ASSERT_TRUE(waitFor([&] { return server_->game().connections(); }, 1024, 20s))
      << server_->game().connections();

  int answered = 0;
  long slowest = 0;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    const std::string fail =
        testing::loginFrom(server_->gamePort(), "127.0.0.2", "Player", "secret", 2s);
    const auto took = Clock::now() - t0;
    slowest = std::max(slowest, ms(took));
    if (fail.empty() && took < 2s) ++answered;
    std::this_thread::sleep_for(500ms - std::min<Clock::duration>(took, 500ms));
  }
  const std::string during = log.text();
  const int64_t reopened = siege.reopened();
  std::printf("login siege: %d of 20 answered, slowest %ld ms; %lld siege connections opened, "
              "%zu log lines\n",
              answered, slowest, static_cast<long long>(reopened), lines(during));
  EXPECT_GE(answered, 19);
  // The siege re-opened its connections after the read limit dropped them.
  EXPECT_GT(reopened, 1024 + 512);
  // The player's 20 lines and little else: no line per dropped connection.
  EXPECT_LE(lines(during), 40u) << during;
  EXPECT_TRUE(linesAbout(during, "login 127.0.1.").empty()) << during;

  // The summary: one line per siege address.
  server_->game().flushLog();
  const auto summary = linesAbout(log.text(), "login 127.0.1.");
  EXPECT_EQ(summary.size(), 16u) << log.text();
  for (const auto& line : summary) EXPECT_NE(line.find(" timed out"), std::string::npos) << line;
  const Metrics& m = server_->metrics();
  EXPECT_GE(m.login.evicted.load(), 1);
  EXPECT_GE(m.login.timedOut.load(), 1024);
}

// Connections from 16 addresses, 64 each (the cap of one address), each sending one byte of a
// request head and then nothing (the next would come 20 s later), hold all of the HTTP port's
// places and re-open each one the head limit (10 s) drops. /status from another address is
// answered within 1 s at least 19 times of 20. The port has 1,024 places here rather than the
// default 4,096 (the same code, with the numbers of 64 addresses): on the 2-core test machine,
// with a sanitizer build and other tests running, the kernel's accept queue would otherwise
// hold the answer up behind a wave of 4,096 reconnections, which says nothing of the server.
TEST_F(SiegeTest, TheHttpPortSiegeLeavesRoomForStatus) {
  if (!enoughDescriptors(4096)) GTEST_SKIP() << "too few descriptors allowed";
  files_.write("Quarvel.exe", "game");
  HttpLimits h;  // the defaults but the total: a head must be whole within 10 s
  h.total = 1024;
  start(LoginPolicy{}, GameListenerOptions{}, h);
  ASSERT_EQ(h.perAddress, 64);

  testing::LogCapture log;
  Siege siege(server_->httpPort(), sources("127.0.2.", 16), 64, "G");
  ASSERT_TRUE(waitFor([&] { return server_->http().connections(); }, 1024, 20s))
      << server_->http().connections();

  int answered = 0;
  long slowest = 0;
  const std::string request = "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    const std::string reply =
        testing::sendAndReadAll(server_->httpPort(), request, 1s, /*halfClose=*/false, "127.0.0.2");
    const auto took = Clock::now() - t0;
    slowest = std::max(slowest, ms(took));
    if (reply.rfind("HTTP/1.1 200 ", 0) == 0 && reply.find("\"Version\"") != std::string::npos &&
        took < 1s) {
      ++answered;
    }
    std::this_thread::sleep_for(500ms - std::min<Clock::duration>(took, 500ms));
  }
  const std::string during = log.text();
  std::printf("http siege: %d of 20 answered, slowest %ld ms; %lld siege connections opened, "
              "%zu log lines\n",
              answered, slowest, static_cast<long long>(siege.reopened()), lines(during));
  EXPECT_GE(answered, 19);
  EXPECT_GT(siege.reopened(), 1024);
  EXPECT_LE(lines(during), 40u) << during;
  server_->http().flushLog();
  const auto summary = linesAbout(log.text(), "http 127.0.2.");
  EXPECT_EQ(summary.size(), 16u);
  for (const auto& line : summary) EXPECT_NE(line.find(" timed out"), std::string::npos) << line;
}

// A download whose client takes a byte now and then is dropped at the floor; a client that reads
// normally gets the whole file under the same limits.
TEST_F(SiegeTest, ADownloadBelowTheFloorIsDropped) {
  const std::string big(16 << 20, 'q');
  files_.write("Quarvel.exe", big);
  HttpLimits h;
  h.floorWindow = 1s;
  h.floorBytesPerSecond = 1024;
  start(LoginPolicy{}, GameListenerOptions{}, h);

  const auto whole = testing::rawGet(server_->httpPort(), "/files/Quarvel.exe");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), big.size());

  testing::LogCapture log;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(server_->httpPort()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = "GET /files/Quarvel.exe HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // A byte every half second until the server gives up, at most 10 s.
  size_t got = 0;
  const auto t0 = Clock::now();
  while (server_->metrics().http.timedOut.load() == 0 && Clock::now() - t0 < 10s) {
    char c;
    if (::recv(fd, &c, 1, MSG_DONTWAIT) == 1) ++got;
    std::this_thread::sleep_for(500ms);
  }
  const auto dropped = Clock::now() - t0;
  EXPECT_EQ(server_->metrics().http.timedOut.load(), 1);
  EXPECT_LT(dropped, 5s);
  // What the kernel still holds arrives, then the end: far short of the file.
  EXPECT_TRUE(testing::closedByPeer(fd, 10s));
  ::close(fd);
  EXPECT_TRUE(waitFor([&] { return server_->http().connections() == 0 ? 1 : 0; }, 1, 5s));
  server_->http().flushLog();
  const std::string text = log.text();
  EXPECT_NE(text.find("too slow to take an answer"), std::string::npos) << text;
  std::printf("slow download dropped after %ld ms\n", ms(dropped));
}

// At the total, the busiest address gives up a connection that waits for its client before one
// that is sending an answer, even an older one.
TEST_F(SiegeTest, AnIdleConnectionGoesBeforeADownload) {
  files_.write("Quarvel.exe", std::string(16 << 20, 'q'));
  HttpLimits h;
  h.total = 3;
  start(LoginPolicy{}, GameListenerOptions{}, h);
  // A download from 127.0.0.1 whose client reads nothing: it stays under way.
  const int download = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(download, 0);
  const int small = 4096;
  ::setsockopt(download, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(server_->httpPort()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(download, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string request = "GET /files/Quarvel.exe HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(download, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(waitFor([&] { return server_->metrics().bytesServed() > 0 ? 1 : 0; }, 1, 5s));
  // Then two idle ones from the same address, and one from another: the total is reached.
  const int idle1 = testing::connectFrom("127.0.0.1", server_->httpPort());
  const int idle2 = testing::connectFrom("127.0.0.1", server_->httpPort());
  ASSERT_TRUE(waitFor([&] { return server_->http().connections(); }, 3, 5s));
  const std::string reply = testing::sendAndReadAll(
      server_->httpPort(), "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5s,
      /*halfClose=*/false, "127.0.0.3");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_TRUE(testing::closedByPeer(idle1, 5s));  // the one idle longest
  EXPECT_FALSE(testing::closedByPeer(idle2, 200ms));
  pollfd p{download, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);  // bytes waiting, and no end
  char c;
  EXPECT_EQ(::recv(download, &c, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(server_->metrics().http.evicted.load(), 1);
  for (int fd : {download, idle1, idle2}) ::close(fd);
}

TEST(ConnectionLog, OneLinePerKeyAndOneForTheRest) {
  ConnectionLog log("login", /*maxLines=*/3);
  for (int i = 0; i < 5; ++i) {
    const std::string key = "192.0.2." + std::to_string(i);
    log.note(key, ConnectionEnd::TimedOut, "request not complete within its limit");
    log.note(key, ConnectionEnd::TimedOut);
    log.note(key, ConnectionEnd::Refused, "64 open from this address");
  }
  log.note("192.0.2.0", ConnectionEnd::BadData, "a \"peer's\" text\n");
  testing::LogCapture capture;
  log.flush();
  log.flush();  // nothing new: nothing written
  const std::string text = capture.text();
  EXPECT_EQ(lines(text), 4u) << text;
  EXPECT_NE(text.find("login 192.0.2.0: in the last 1 s 1 closed at once (last: \"64 open from "
                      "this address\"), 2 timed out (last: \"request not complete within its "
                      "limit\"), 1 bad data (last: \"a \\\"peer's\\\" text\\x0a\")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("login 2 more addresses: in the last 1 s 2 closed at once"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace server
