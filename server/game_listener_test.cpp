// The login check over real loopback connections against the whole server, in-process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "proto/codec.h"
#include "proto/conn.h"
#include "server/server.h"
#include "server/testing/log_capture.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

using namespace std::chrono_literals;

proto::Msg loginMsg(const std::string& nick, const std::string& pass, int64_t version = 10,
                    bool check = true) {
  proto::Msg m;
  m.Login = proto::Login{.Nick = nick, .Pass = pass, .Version = version, .Check = check};
  return m;
}

// The bytes a client sends for `m` on a new connection (definitions, then the value).
std::string encoded(const proto::Msg& m) {
  proto::StringWriter w;
  proto::StreamEncoder enc(w);
  EXPECT_TRUE(enc.Encode(m));
  return w.out;
}

void putUint(std::string& out, uint64_t v) {
  if (v < 128) {
    out += static_cast<char>(v);
    return;
  }
  std::string be;
  for (; v; v >>= 8) be.insert(be.begin(), static_cast<char>(v & 0xFF));
  out += static_cast<char>(-static_cast<int>(be.size()));
  out += be;
}
void putInt(std::string& out, int64_t v) {
  putUint(out, v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1);
}

// `n` well-formed definitions of distinct empty record types: a stream that never ends in a value.
std::string endlessDefinitions(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const int64_t id = 100 + i;
    std::string name = "T";  // built in two steps: GCC 12 warns falsely on "T" + string at -O3
    name += std::to_string(i);
    std::string body;
    putInt(body, -id);
    body += "\x03\x01\x01";  // record definition, header, name
    putUint(body, name.size());
    body += name;
    body += '\x01';  // header id
    putInt(body, id);
    body += std::string("\x00\x00\x00", 3);  // end of header, of record, of definition
    putUint(out, body.size());
    out += body;
  }
  return out;
}

class GameListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }

  void start(GameListenerOptions game = {}, HttpLimits http = {}) {
    server_.reset();
    Options o;
    o.dir = files_.str();
    o.db = (data_.path() / "players.db").string();
    o.http.port = 0;
    o.game.port = 0;
    o.newPlayersPerHour = 100000;
    LoginPolicy p;
    p.hashIterations = 1000;
    p.failuresPerNick = 3;
    p.failuresPerAddress = 1000;
    // Every login here comes from 127.0.0.1: budgets sized for one player's address would end
    // these tests early (abuse_test.cpp tests them).
    p.hashesPerAddress = 100000;
    p.newPlayersPerAddress = 100000;
    auto s = Server::start(o, p, game, http);
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }

  // One login as the launcher does it; the reply's Fail, or "<error: ...>".
  std::string login(const proto::Msg& m) {
    proto::ConnOptions co;
    co.dial = 5s;
    co.read = 20s;
    co.write = 5s;
    auto conn = proto::Dial("127.0.0.1:" + std::to_string(server_->gamePort()), co);
    if (!conn) return "<error: " + conn.error().text + ">";
    if (auto s = (*conn)->Send(m); !s) return "<error: " + s.error().text + ">";
    proto::Msg reply;
    auto r = (*conn)->Recv(reply);
    (void)(*conn)->Close();
    if (!r) return "<error: " + r.error().text + ">";
    return reply.Fail;
  }
  std::string login(const std::string& nick, const std::string& pass, int64_t version = 10,
                    bool check = true) {
    return login(loginMsg(nick, pass, version, check));
  }

  // Sends raw bytes, half-closes, and returns everything the server sent until it closed.
  std::string raw(const std::string& bytes) {
    return testing::sendAndReadAll(server_->gamePort(), bytes, 20s);
  }

  testing::TempDir files_;
  testing::TempDir data_;
  std::unique_ptr<Server> server_;
};

TEST_F(GameListenerTest, NewPlayerIsCreatedAndKeptAcrossARestart) {
  EXPECT_EQ(login("Жора_1", "пароль"), "");
  EXPECT_EQ(login("Жора_1", "пароль"), "");
  EXPECT_EQ(login("Жора_1", "other"), kFailWrongPass);
  start();
  EXPECT_EQ(login("Жора_1", "пароль"), "");
  EXPECT_EQ(login("Жора_1", "other"), kFailWrongPass);
}

TEST_F(GameListenerTest, RefusalsReachTheClient) {
  const std::string version = login("Alex", "pw", 9);
  EXPECT_NE(version.find("Версия"), std::string::npos) << version;
  EXPECT_EQ(login("Alex", "pw", 10, false), kFailCheckOnly);
  EXPECT_EQ(login("A.x", "pw"), kFailNick);
  EXPECT_EQ(login("Alex", ""), kFailEmptyPass);
  proto::Msg chat;
  chat.Chat = proto::Chat{.From = "x", .Text = "hi"};
  EXPECT_EQ(login(chat), kFailNoLogin);
  // None of these created the player: the first real login does.
  EXPECT_EQ(login("Alex", "pw"), "");
}

TEST_F(GameListenerTest, WrongPasswordsAreRateLimited) {
  ASSERT_EQ(login("Guarded", "right"), "");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(login("Guarded", "guess" + std::to_string(i)), kFailWrongPass);
  EXPECT_EQ(login("Guarded", "right"), kFailTooMany);
  EXPECT_EQ(login("Another", "pw"), "");
}

TEST_F(GameListenerTest, MalformedAndOversizedStreamsAreDroppedWithoutAReply) {
  const std::string good = encoded(loginMsg("Alex", "pw"));
  // Largest message the server accepts is 4096 bytes; a 5000-byte password makes the value
  // message bigger than that.
  const std::string bigPassword = encoded(loginMsg("Alex", std::string(5000, 'p')));
  // The client sees only the close; the log's summary line for the address says what ended the
  // request (with the decoder's last text).
  const char* kEmpty = "1 closed without a request";
  const char* kCut = "1 cut off inside a request (last: \"request connection closed: ";
  const char* kBad = "1 bad data (last: \"request bad data: ";
  const struct {
    const char* name;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"empty", "", kEmpty},
      {"text", "GET / HTTP/1.1\r\n\r\n", kCut},  // 'G' announces 71 bytes; 17 follow
      {"announces 1 MiB", std::string("\xFD\x10\x00\x00", 4) + "junk", kBad},
      {"count too wide", std::string("\xF7\x01\x02\x03\x04\x05\x06\x07\x08\x09", 10), kBad},
      {"definition below 64", std::string("\x03\x01\x00\x00", 4), kBad},
      {"cut inside a message", good.substr(0, good.size() - 3), kCut},
      {"definitions only", good.substr(0, good.size() - 20), kCut},
      {"value of an undefined type", std::string("\x03\xFF\x80\x00", 4), kBad},
      {"oversized value message", bigPassword, kBad},
      {"endless bytes", std::string(200000, '\x01'), kBad},
      {"endless definitions", endlessDefinitions(20000), kBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    EXPECT_EQ(raw(c.bytes), "");
    // The ending is noted before the connection is closed, so it is in the summary once raw()
    // returns.
    server_->game().flushLog();
    const std::string text = log.text();
    EXPECT_NE(text.find("login 127.0.0.1: in the last "), std::string::npos) << text;
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
  }
  // The server is still fine, and the well-formed bytes get a reply.
  EXPECT_FALSE(raw(good).empty());
  EXPECT_EQ(login("Alex", "pw"), "");
}

TEST_F(GameListenerTest, BurstOfConcurrentLoginsIsAnsweredCorrectly) {
  constexpr int kClients = 200;
  GameListenerOptions g;
  g.perAddress = kClients;  // all from 127.0.0.1
  start(g);
  std::vector<std::string> replies(kClients);
  std::vector<std::jthread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back(
        [&, i] { replies[i] = login("burst" + std::to_string(i), "pw" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(replies[i], "") << i;

  // Again, now that they exist: every other one with the wrong password.
  threads.clear();
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      replies[i] = login("burst" + std::to_string(i), (i % 2 ? "wrong" : "pw") + std::to_string(i));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(replies[i], i % 2 ? kFailWrongPass : "") << i;
  }
}

TEST_F(GameListenerTest, ASilentClientDoesNotHoldUpOthers) {
  GameListenerOptions g;
  g.workers = 2;
  g.read = 60s;  // the silent client would hold its worker for a minute
  start(g);
  const int fd = testing::connectLoopback(server_->gamePort());
  ASSERT_GE(fd, 0);
  // Answered while the silent connection is still open, so before its minute was up.
  EXPECT_EQ(login("Alex", "pw"), "");
  ::close(fd);
}

// 200 clients on each port send one byte per second of a request that would be valid. Meanwhile a
// login, /status and a download are each answered at once; every slow client is closed at its
// port's deadline although it is still sending.
TEST_F(GameListenerTest, SlowDripClientsOnBothPortsHoldUpNobody) {
  GameListenerOptions g;
  g.read = 3s;
  g.perAddress = 1000;
  HttpLimits h;
  h.head = 3s;
  h.perAddress = 1000;
  start(g, h);
  files_.write("Quarvel.exe", std::string(2 << 20, 'q'));
  constexpr int kSlow = 200;
  const std::string loginBytes = encoded(loginMsg("Slow", "pw"));
  const std::string httpBytes = "GET /status HTTP/1.1\r\nX-Slow: " + std::string(100, 'a');
  struct Client {
    int fd;
    const std::string* bytes;
  };
  std::vector<Client> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back({testing::connectLoopback(server_->gamePort()), &loginBytes});
    slow.push_back({testing::connectLoopback(server_->httpPort()), &httpBytes});
  }
  for (const auto& c : slow) ASSERT_GE(c.fd, 0);
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    // At most 12 bytes each: the deadlines (3 s) must end them long before.
    for (size_t pos = 0; pos < 12 && dripping; ++pos) {
      for (const auto& c : slow) (void)::send(c.fd, &(*c.bytes)[pos], 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(1s);
    }
  });
  const auto within5s = [](auto fn) {
    auto f = std::async(std::launch::async, fn);
    const bool done = f.wait_for(5s) == std::future_status::ready;
    f.wait();
    return done;
  };
  std::this_thread::sleep_for(1500ms);  // every slow client has begun its request
  EXPECT_TRUE(within5s([&] { EXPECT_EQ(login("Alex", "pw"), ""); }));
  EXPECT_TRUE(within5s([&] {
    EXPECT_EQ(testing::rawGet(server_->httpPort(), "/status").status, 200);
  }));
  EXPECT_TRUE(within5s([&] {
    EXPECT_EQ(testing::rawGet(server_->httpPort(), "/files/Quarvel.exe").body.size(),
              size_t{2} << 20);
  }));
  int closed = 0;
  for (const auto& c : slow) closed += testing::closedByPeer(c.fd, 8s) ? 1 : 0;
  EXPECT_EQ(closed, 2 * kSlow);
  dripping = false;
  drip.join();
  for (const auto& c : slow) ::close(c.fd);
}

// stop() right after start() meets workers that are still on their way into their first wait.
// A stop signal they could miss would leave stop() joining them forever (the test then times out).
TEST(GameListenerStop, StopRightAfterStartAlwaysReturns) {
  testing::TempDir dir;
  auto store = PlayerStore::open((dir.path() / "players.db").string());
  ASSERT_TRUE(store) << store.error().text;
  LoginDecider decider(**store, LoginPolicy{});
  GameListenerOptions o;
  o.workers = 8;
  for (int i = 0; i < 300; ++i) {
    auto l = GameListener::start("127.0.0.1", 0, decider, o);
    ASSERT_TRUE(l) << l.error().text;
    (*l)->stop();
  }
}

// Server::stop() with connections open on both ports and logins waiting for their slow check:
// it returns, every connection is closed, and the loop is left with nothing of either port.
TEST(ServerStop, EndsEveryConnectionOnBothPortsWhileChecksAreUnderWay) {
  testing::TempDir files;
  testing::TempDir data;
  Options o;
  o.dir = files.str();
  o.db = (data.path() / "players.db").string();
  o.http.port = 0;
  o.game.port = 0;
  GameListenerOptions g;
  g.workers = 2;  // with the default hash, a queue of checks forms
  testing::LogCapture log;
  auto s = Server::start(o, LoginPolicy{}, g);
  ASSERT_TRUE(s) << s.error().text;
  Server& server = **s;
  std::vector<int> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(testing::connectLoopback(server.httpPort()));
    clients.push_back(testing::connectLoopback(server.gamePort()));  // silent
  }
  for (int i = 0; i < 12; ++i) {
    const int fd = testing::connectLoopback(server.gamePort());
    ASSERT_GE(fd, 0);
    const std::string bytes = encoded(loginMsg("stop" + std::to_string(i), "pw"));
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    clients.push_back(fd);
  }
  for (int fd : clients) ASSERT_GE(fd, 0);
  // Once the first check is done the others are under way or queued.
  for (int i = 0; i < 2000 && log.text().find(" nick=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }

  auto stopped = std::async(std::launch::async, [&] { server.stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready);  // a hang, not a time limit
  EXPECT_EQ(server.http().connections(), 0);
  EXPECT_EQ(server.game().connections(), 0);
  int closed = 0;
  for (int fd : clients) closed += testing::closedByPeer(fd, 5s) ? 1 : 0;
  EXPECT_EQ(closed, static_cast<int>(clients.size()));
  for (int fd : clients) ::close(fd);
  server.stop();  // again: nothing left to do
}

}  // namespace
}  // namespace server
