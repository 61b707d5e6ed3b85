// The server under abuse, each attack carried out against the real server on loopback: a flood of
// fresh nicknames from many addresses, wrong passwords aimed at somebody else's nickname, a deploy
// of a large program, a same-size rewrite that keeps its modification time, a world-readable
// database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "proto/codec.h"
#include "proto/io.h"
#include "server/address_prefix.h"
#include "server/hash_queue.h"
#include "server/password_hash.h"
#include "server/server.h"
#include "server/testing/hash_counter.h"
#include "server/testing/log_capture.h"
#include "server/testing/login_client.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::failOf;
using testing::loginBytes;
using testing::loginFrom;

TEST(AddressPrefix, IPv4ByAddressIPv6ByItsSlash64) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"fe80::1:2:3:4", "fe80::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(addressPrefix(c.in), c.out) << c.in;
}

// The workers take one check of each key in turn, and a check that would wait too long is not
// queued.
TEST(HashQueue, ServesKeysInTurnAndRefusesALongWait) {
  HashQueue q(1, 3000ms, 1000ms);  // one worker; a hash "takes" a second
  std::latch started(1);
  std::atomic<bool> release{false};
  std::mutex mu;
  std::vector<std::string> order;
  ASSERT_TRUE(q.tryPush("first", [&] {
    started.count_down();
    while (!release) std::this_thread::sleep_for(1ms);
    return false;
  }));
  started.wait();
  const auto job = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mu);
      order.push_back(name);
      return false;
    };
  };
  std::chrono::milliseconds wait{};
  EXPECT_TRUE(q.tryPush("A", job("A1"), &wait));  // behind the running one: 1 s
  EXPECT_EQ(wait, 1000ms);
  EXPECT_TRUE(q.tryPush("A", job("A2"), &wait));
  EXPECT_EQ(wait, 2000ms);
  EXPECT_TRUE(q.tryPush("A", job("A3"), &wait));
  EXPECT_EQ(wait, 3000ms);
  EXPECT_FALSE(q.tryPush("A", job("A4"), &wait));  // 4 s: busy
  EXPECT_EQ(wait, 4000ms);
  EXPECT_TRUE(q.tryPush("B", job("B1"), &wait));  // one of A's ahead, and the running one
  EXPECT_EQ(wait, 2000ms);
  release = true;
  q.join();
  EXPECT_EQ(order, (std::vector<std::string>{"A1", "B1", "A2", "A3"}));
}

class AbuseTest : public ::testing::Test {
 protected:
  void start(LoginPolicy p, GameListenerOptions g = {}) {
    server_.reset();
    Options o;
    o.dir = files_.str();
    o.db = db();
    o.http.port = 0;
    o.game.port = 0;
    o.hashObserver = &hashes_;
    auto s = Server::start(o, p, g);
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }
  std::string db() const { return (data_.path() / "players.db").string(); }
  int64_t players() {
    auto store = PlayerStore::open(db());
    if (!store) return -1;
    auto n = (*store)->count();
    return n ? *n : -1;
  }

  testing::TempDir files_;
  testing::TempDir data_;
  testing::HashCounter hashes_;  // of every server the test starts
  std::unique_ptr<Server> server_;
};

// 16 loopback addresses × 64 connections log in with fresh nicknames; once the server has read
// them all (their checks queued or refused), a known player logs in from another address.
// Without the budgets and the bounded, fair queue the flood queues over a thousand hashes ahead
// of the player (over 10 s of CPU here). The player's time is counted from the moment the
// flood has been read, so that it measures the queue rather than how fast a sanitized build on
// a loaded machine decodes a thousand requests.
TEST_F(AbuseTest, AFloodOfFreshNicknamesDoesNotHoldUpAPlayer) {
  {
    // The player signed up earlier, not through this server: the player's address is a newcomer
    // to the hash queue, as it is at a real player's first login of the hour.
    auto store = PlayerStore::open(db());
    ASSERT_TRUE(store);
    auto hash = hashPassword("secret", 20000);
    ASSERT_TRUE(hash);
    ASSERT_TRUE((*store)->addPlayer("Player", *hash));
  }
  LoginPolicy p;
  // About 0.01 s of CPU here (a tenth of the default), so the test stays short.
  p.hashIterations = 20000;
  GameListenerOptions g;
  // Below the default 3 s, so that the flood meets the bound whatever the machine's speed: a
  // flooding address's last checks wait for about 16 × 20 others.
  g.maxQueueWait = 1000ms;
  start(p, g);
  const int64_t before = players();

  constexpr int kAddresses = 16, kPerAddress = 64;
  // Raw replies, decoded once the flood is over (the test's own decoding would take CPU from the
  // server meanwhile).
  std::vector<std::vector<std::string>> replies(kAddresses);
  std::vector<std::jthread> flood;
  for (int a = 0; a < kAddresses; ++a) {
    flood.emplace_back([&, a] {
      const std::string source = "127.0.1." + std::to_string(a + 1);
      std::vector<int> fds;
      for (int i = 0; i < kPerAddress; ++i) {
        const int fd = testing::connectFrom(source.c_str(), server_->gamePort());
        if (fd < 0) continue;
        const std::string bytes =
            loginBytes("f" + std::to_string(a) + "_" + std::to_string(i), "pw");
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
      }
      // Every reply is read as soon as it comes and its connection closed, at most 30 s.
      std::vector<std::string> got(fds.size());
      std::vector<bool> open(fds.size(), true);
      size_t left = fds.size();
      const auto deadline = Clock::now() + 30s;
      while (left > 0 && Clock::now() < deadline) {
        std::vector<pollfd> ps;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i) {
          if (open[i]) {
            ps.push_back({fds[i], POLLIN, 0});
            which.push_back(i);
          }
        }
        if (::poll(ps.data(), ps.size(), 100) <= 0) continue;
        for (size_t k = 0; k < ps.size(); ++k) {
          if (!ps[k].revents) continue;
          char buf[4096];
          const ssize_t n = ::recv(ps[k].fd, buf, sizeof buf, 0);
          if (n > 0) {
            got[which[k]].append(buf, static_cast<size_t>(n));
            continue;
          }
          open[which[k]] = false;
          --left;
          ::close(ps[k].fd);
        }
      }
      for (size_t i = 0; i < fds.size(); ++i) {
        if (open[i]) ::close(fds[i]);
      }
      replies[a] = std::move(got);
    });
  }
  const auto floodStart = Clock::now();
  while (server_->game().loginsReceived() < kAddresses * kPerAddress &&
         Clock::now() - floodStart < 60s) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(server_->game().loginsReceived(), kAddresses * kPerAddress);
  const auto t0 = Clock::now();
  const std::string player = loginFrom(server_->gamePort(), "127.0.0.2", "Player", "secret");
  const auto took = Clock::now() - t0;
  flood.clear();  // joins
  std::printf(
      "flood: read after %lld ms, all answered after %lld ms; player answered in "
      "%lld ms\n",
      static_cast<long long>((t0 - floodStart) / 1ms),
      static_cast<long long>((Clock::now() - floodStart) / 1ms),
      static_cast<long long>(took / 1ms));

  EXPECT_EQ(player, "");
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  std::map<std::string, int> counts;
  for (const auto& v : replies) {
    for (const auto& r : v) ++counts[failOf(r)];
  }
  std::string summary;
  for (const auto& [f, n] : counts) summary += "\n  " + std::to_string(n) + " × \"" + f + "\"";
  SCOPED_TRACE(summary);
  EXPECT_GT(counts[kFailBusy], 0);
  // Each address created at most its budget of players, and every other login was refused.
  // (Checks under way count as failures until they succeed, so an address's 21st login at once
  // meets its wrong-password limit.)
  EXPECT_LE(counts[""], kAddresses * p.newPlayersPerAddress);
  EXPECT_EQ(counts[""] + counts[kFailBusy] + counts[kFailNewPlayers] + counts[kFailAddressBudget] +
                counts[kFailTooMany],
            kAddresses * kPerAddress);
  EXPECT_LE(players() - before, kAddresses * p.newPlayersPerAddress);
  EXPECT_EQ(players() - before, counts[""]);
}

// Wrong passwords for somebody's nickname from one address hold up that address only; its owner,
// from another address, logs in, also once the nickname's cap over all addresses is reached.
TEST_F(AbuseTest, StrangersCannotLockAPlayerOut) {
  LoginPolicy p;
  p.hashIterations = 1000;
  p.failuresPerNickTotal = 10;
  start(p);
  const int port = server_->gamePort();
  ASSERT_EQ(loginFrom(port, "127.0.0.1", "Owner", "right"), "");
  for (int i = 0; i < p.failuresPerNick; ++i) {
    EXPECT_EQ(loginFrom(port, "127.0.3.1", "Owner", "guess" + std::to_string(i)), kFailWrongPass);
  }
  EXPECT_EQ(loginFrom(port, "127.0.3.1", "Owner", "guess"), kFailTooMany);
  EXPECT_EQ(loginFrom(port, "127.0.0.1", "Owner", "right"), "");
  // More strangers, until the nickname's cap: the owner's address is still let in.
  for (int i = 0; i < 10; ++i) {
    (void)loginFrom(port, ("127.0.4." + std::to_string(i + 1)).c_str(), "Owner", "guess");
  }
  EXPECT_EQ(loginFrom(port, "127.0.5.1", "Owner", "right"), kFailTooMany);
  EXPECT_EQ(loginFrom(port, "127.0.0.1", "Owner", "right"), "");
}

// A sparse file that hashes for a while, written by a copy and renamed over the old program.
std::string bigSparse(const fs::path& where, const std::string& tail, uint64_t size) {
  const fs::path tmp = where.string() + ".new";
  { std::ofstream(tmp, std::ios::binary) << ""; }
  fs::resize_file(tmp, size - tail.size());
  std::ofstream(tmp, std::ios::binary | std::ios::app) << tail;
  fs::rename(tmp, where);
  return where.string();
}

nlohmann::json statusOf(int port) {
  return nlohmann::json::parse(testing::rawGet(port, "/status").body);
}

// Polls /status until its Version is not `old` (at most `limit`); the last Version seen.
std::string nextVersion(int port, const std::string& old, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string v = old;
  while (v == old && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    v = statusOf(port)["Version"];
  }
  return v;
}

TEST_F(AbuseTest, ReplacingALargeProgramNeverStallsTheServer) {
  files_.write("Quarvel.exe", "old game");
  start(LoginPolicy{});
  const int port = server_->httpPort();
  const std::string old = statusOf(port)["Version"];
  ASSERT_EQ(old, testing::expectedVersion("old game"));

  constexpr uint64_t kSize = 400ull << 20;  // 400 MB, sparse
  bigSparse(files_.path() / "Quarvel.exe", "new game", kSize);
  const auto t0 = Clock::now();
  const nlohmann::json first = statusOf(port);
  const auto firstTook = Clock::now() - t0;
  // Answered at once with the last complete body, while the new file is hashed aside.
  EXPECT_EQ(first["Version"], old);
  // Meanwhile a login is checked and a file served.
  EXPECT_EQ(loginFrom(server_->gamePort(), "127.0.0.1", "During", "pw"), "");
  const std::string v = nextVersion(port, old, 60s);
  const auto hashTook = Clock::now() - t0;
  EXPECT_NE(v, old);
  EXPECT_EQ(v.size(), 16u);
  EXPECT_LT(firstTook * 4, hashTook)
      << "first /status "
      << std::chrono::duration_cast<std::chrono::milliseconds>(firstTook).count()
      << " ms, new version after "
      << std::chrono::duration_cast<std::chrono::milliseconds>(hashTook).count() << " ms";
  EXPECT_EQ(hashes_.count(), 2);  // the old file once, the new once
}

// `cp -p` of another file of the same size keeps size and modification time; the change time
// tells the new content apart.
TEST_F(AbuseTest, ASameSizeRewriteWithTheOldModificationTimeIsNoticed) {
  const std::string game = files_.write("Quarvel.exe", "game v1");
  const std::string other = data_.write("other.exe", "game v2");
  struct stat st {};
  ASSERT_EQ(::stat(game.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  start(LoginPolicy{});
  const int port = server_->httpPort();
  ASSERT_EQ(statusOf(port)["Version"], testing::expectedVersion("game v1"));
  // cp -p: the content written into the same inode, then the times set back.
  ASSERT_EQ(std::system(("cp -p '" + other + "' '" + game + "'").c_str()), 0);
  struct stat after {};
  ASSERT_EQ(::stat(game.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, st.st_ino);
  ASSERT_EQ(after.st_size, st.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, st.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(nextVersion(port, testing::expectedVersion("game v1"), 20s),
            testing::expectedVersion("game v2"));
}

// The password hashes are readable by the server's user only, whatever the umask.
TEST_F(AbuseTest, TheDatabaseFilesAre0600UnderUmask000) {
  const mode_t saved = ::umask(0);
  {
    LoginPolicy p;
    p.hashIterations = 1000;
    start(p);
    ASSERT_EQ(loginFrom(server_->gamePort(), "127.0.0.1", "Alex", "pw"), "");
    int seen = 0;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      struct stat st {};
      if (::stat((db() + suffix).c_str(), &st) != 0) continue;
      ++seen;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
    EXPECT_GE(seen, 3);  // the database, -wal and -shm while the server runs
    server_.reset();
  }
  ::umask(saved);

  // An existing database with wider bits is left as it is, and said once.
  ASSERT_EQ(::chmod(db().c_str(), 0644), 0);
  testing::LogCapture log;
  start(LoginPolicy{});
  struct stat st {};
  ASSERT_EQ(::stat(db().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const std::string text = log.text();
  const size_t at = text.find("has mode 0644");
  EXPECT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("has mode", at + 1), std::string::npos) << text;
}

// A requested path that decodes to a C1 control reaches the log escaped.
TEST_F(AbuseTest, ControlCharactersInARequestedPathAreEscapedInTheLog) {
  start(LoginPolicy{});
  testing::LogCapture log;
  EXPECT_EQ(testing::rawGet(server_->httpPort(), "/files/%C2%9B31m%E2%80%AEx").status, 404);
  const std::string text = log.text();
  EXPECT_NE(text.find(R"(/files/\u009b31m\u202ex)"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
}

// One request cannot flood the log: a 6.9 KB path of percent-encoded C1 controls (each escaped
// to six bytes), a nickname of nearly 4 KiB refused by the rule and a long made-up method each make
// one line of a bounded length, its field cut and marked.
TEST_F(AbuseTest, OneRequestMakesOneLineOfBoundedLength) {
  start(LoginPolicy{});
  testing::LogCapture log;
  std::string path = "/files/";
  while (path.size() < 6900) path += "%C2%9B";
  EXPECT_EQ(testing::rawGet(server_->httpPort(), path).status, 404);
  const std::string nick(3900, 'n');
  EXPECT_EQ(loginFrom(server_->gamePort(), "127.0.0.1", nick, "pw"),
            "Недопустимый ник: от 3 до 16 букв, цифр, знаков _ и -");
  const std::string method(8000, 'M');
  const std::string reply = testing::sendAndReadAll(
      server_->httpPort(), method + " /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 5s,
      /*halfClose=*/false);
  EXPECT_EQ(reply.rfind("HTTP/1.1 404 ", 0), 0u) << reply.substr(0, 100);

  const std::string text = log.text();
  size_t lines = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    EXPECT_LE(end - at, 400u) << text.substr(at, 400);
    ++lines;
    at = end + 1;
  }
  EXPECT_EQ(lines, 3u) << text;
  const size_t decoded = 7 + (path.size() - 7) / 3;  // "/files/", then two bytes per escape
  EXPECT_NE(text.find(" (cut from " + std::to_string(decoded) + " bytes) 404"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\" (cut from 3900 bytes) refused: nickname rule"), std::string::npos)
      << text;
  EXPECT_NE(text.find("M (cut from 8000 bytes) \"/status\" 404"), std::string::npos) << text;
}

}  // namespace
}  // namespace server
