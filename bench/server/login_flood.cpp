/*
 * Measures how many logins ordinary clients complete per second, first by themselves and then
 * while many connections keep trying unknown nicknames. The accounts are written to the database
 * first, then both phases run the same client loop against the game port, with a shared counter
 * that gives each login its number. Flood threads run around the second phase, add their outcomes
 * to atomic counters and stop when a flag is lowered. Throughout, an empty failure text means the
 * login was accepted. The first phase is the baseline, so a single refusal there ends the
 * measurement.
 */
#include "bench/server/login_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/server/child_process.h"
#include "proto/codec.h"
#include "proto/io.h"
#include "server/login.h"
#include "server/password_hash.h"
#include "server/player_store.h"

namespace serverbench {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPlayers = 64;
constexpr int kHonestThreads = 2;
// Each address gets kFloodConnections threads with one connection at a time, so the flood runs 16
// * 64 = 1024 threads.
constexpr int kFloodAddresses = 16;
constexpr int kFloodConnections = 64;

std::string loginBytes(const std::string& nick, const std::string& pass) {
  proto::Msg m;
  m.Login = proto::Login{.Nick = nick, .Pass = pass, .Version = 10, .Check = true};
  proto::StringWriter w;
  proto::StreamEncoder enc(w);
  (void)enc.Encode(m);
  return w.out;
}

// A blocking socket from `source` to 127.0.0.1:port with 30 s receive and send limits; -1 when
// it cannot connect.
int connectFrom(uint32_t source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` on `fd`, reads the reply until the server closes, closes `fd`; the reply's Fail
// text, or "<no reply>".
std::string loginOver(int fd, const std::string& bytes) {
  std::string got;
  // A short send counts as a failure: nothing is read, and decoding the empty reply below gives
  // "<no reply>".
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // A close, an error and the 30 s limit all end the reading; whatever has arrived by then is
      // still decoded.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  proto::MemoryReader r(got);
  proto::StreamDecoder d(r);
  proto::Msg m;
  if (!d.Decode(m)) return "<no reply>";
  return m.Fail;
}

struct Honest {
  int accepted = 0;
  int refused = 0;
  double maxMs = 0;
};

// Honest logins for `seconds`, each from a fresh 127.2.x.y address; `next` numbers them.
Honest honestLogins(int port, int seconds, std::atomic<uint32_t>& next) {
  // Each thread writes to its own element, so the counts need no lock; they are added up after the
  // joins.
  std::vector<Honest> per(kHonestThreads);
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int t = 0; t < kHonestThreads; ++t) {
    threads.emplace_back([&, t] {
      while (Clock::now() < end && !interrupted()) {
        // The counter is atomic and the caller passes the same one to both phases, so the second
        // phase goes on with new numbers instead of repeating the first one's addresses.
        const uint32_t i = next++;
        const uint32_t source = (127u << 24) | (2u << 16) | ((i / 250) % 250 << 8) | (i % 250 + 1);
        // Must stay below kPlayers, since measureLogins creates accounts for just those numbers,
        // with matching "pw" passwords.
        const int player = static_cast<int>(i % kPlayers);
        const auto t0 = Clock::now();
        const int fd = connectFrom(source, port);
        const std::string fail = fd < 0
                                     ? "<no connection>"
                                     : loginOver(fd, loginBytes("honest" + std::to_string(player),
                                                                "pw" + std::to_string(player)));
        // Covers connecting, sending and waiting for the server to close, and refused logins count
        // towards the maximum too.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        (fail.empty() ? per[t].accepted : per[t].refused)++;
        per[t].maxMs = std::max(per[t].maxMs, ms);
      }
    });
  }
  for (auto& th : threads) th.join();
  Honest all;
  for (const auto& h : per) {
    all.accepted += h.accepted;
    all.refused += h.refused;
    all.maxMs = std::max(all.maxMs, h.maxMs);
  }
  return all;
}

}  // namespace

quarvel::Result<LoginFigures> measureLogins(int gamePort, const std::string& db, int seconds) {
  {
    // Opened in a block of its own, so this handle is gone before the first login is sent.
    auto store = server::PlayerStore::open(db);
    if (!store) return store.error();
    for (int i = 0; i < kPlayers; ++i) {
      auto hash = server::hashPassword("pw" + std::to_string(i));
      if (!hash) return hash.error();
      if (auto added = (*store)->addPlayer("honest" + std::to_string(i), *hash); !added) {
        return added.error();
      }
    }
  }
  LoginFigures f;
  std::atomic<uint32_t> next{0};
  const Honest alone = honestLogins(gamePort, seconds, next);
  // Returning here needs no cleanup, as the flood threads do not exist yet.
  if (alone.refused > 0) {
    return quarvel::Error{std::to_string(alone.refused) + " honest logins refused without a flood"};
  }
  f.honestAlone = static_cast<double>(alone.accepted) / seconds;

  // The flood: every connection logs in with a fresh nickname, and a new one follows as soon as
  // it is answered, until the honest clients are done.
  std::atomic<bool> flooding{true};
  std::atomic<int> accepted{0}, busy{0}, other{0};
  std::vector<std::thread> flood;
  for (int a = 0; a < kFloodAddresses; ++a) {
    for (int c = 0; c < kFloodConnections; ++c) {
      flood.emplace_back([&, a, c] {
        const uint32_t source = (127u << 24) | (1u << 16) | static_cast<uint32_t>(a + 1);
        // `n` also advances after a failed connect, which is not counted as an answer. The
        // separators keep the names distinct: thread 1, 11 and thread 11, 1 start with "f1_11_0"
        // and "f11_1_0".
        for (int n = 0; flooding && !interrupted(); ++n) {
          const int fd = connectFrom(source, gamePort);
          if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
          }
          // Built in steps: GCC 12 warns falsely on "f" + string at -O3.
          std::string nick = "f";
          nick += std::to_string(a);
          nick += '_';
          nick += std::to_string(c);
          nick += '_';
          nick += std::to_string(n);
          const std::string fail = loginOver(fd, loginBytes(nick, "pw"));
          (fail.empty() ? accepted : fail == server::kFailBusy ? busy : other)++;
        }
      });
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood is under way
  const auto floodT0 = Clock::now();
  // Leaves the replies of the warm-up out of the rate. The counters are read one by one while
  // threads add to them, so the figure is approximate by a few replies.
  const int answeredBefore = accepted + busy + other;
  const Honest flooded = honestLogins(gamePort, seconds, next);
  const int answeredDuring = accepted + busy + other - answeredBefore;
  // Measured rather than taken from `seconds`, because an honest login begun just before the end
  // can run past it.
  const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodT0).count();
  flooding = false;
  // The threads use locals of this function by reference, so they must end before it returns; each
  // first finishes the login it is in.
  for (auto& t : flood) t.join();
  f.honestFlooded = static_cast<double>(flooded.accepted) / seconds;
  f.honestFloodedMaxMs = flooded.maxMs;
  f.floodPerSecond = answeredDuring / floodSeconds;
  // These three totals cover the whole flood, with its warm-up and its last replies, so they add
  // up to more than the rate alone would suggest.
  f.floodAccepted = accepted;
  f.floodBusy = busy;
  f.floodOther = other;
  return f;
}

}  // namespace serverbench
