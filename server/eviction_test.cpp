// A full port shares its places by network before address, attacked on both ports of the real
// server: many addresses of a few networks holding one connection each, and an honest shared
// address holding two among them. A newcomer from another network still gets a place, and it is
// taken from the networks that hold many, never from the address that holds two. Loopback has
// no IPv6 networks, so some loopback addresses are taken for IPv6 ones (the ports' peerAs).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/server.h"
#include "server/testing/login_client.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

using namespace std::chrono_literals;

enum class Port { Http, Login };

constexpr int kTotal = 16;

// How the siege's loopback addresses are taken: 127.0.3.N is "2001:db8:K::N" in /48 number K =
// N % 4 (each in a /64 of its own); any other address is itself.
std::string peerAs(const std::string& address) {
  const std::string v6 = "127.0.3.";
  if (address.rfind(v6, 0) != 0) return address;
  const int n = std::stoi(address.substr(v6.size()));
  return "2001:db8:" + std::to_string(n % 4 + 1) + ":" + std::to_string(n) + "::1";
}

class EvictionTest : public ::testing::TestWithParam<Port> {
 protected:
  void SetUp() override {
    Options o;
    o.dir = files_.str();
    o.db = (data_.path() / "players.db").string();
    o.http.port = 0;
    o.game.port = 0;
    LoginPolicy policy;
    policy.hashIterations = 1000;
    // Nothing times out while the test holds its connections.
    GameListenerOptions game;
    game.total = kTotal;
    game.read = 600s;
    game.peerAs = peerAs;
    HttpLimits http;
    http.total = kTotal;
    http.idle = 600s;
    http.head = 600s;
    http.peerAs = peerAs;
    auto s = Server::start(o, policy, game, http);
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }
  void TearDown() override {
    for (int fd : held_) ::close(fd);
  }

  int port() const { return GetParam() == Port::Http ? server_->httpPort() : server_->gamePort(); }
  int connections() {
    return GetParam() == Port::Http ? server_->http().connections() : server_->game().connections();
  }
  int64_t evicted() {
    const Metrics& m = server_->metrics();
    return GetParam() == Port::Http ? m.http.evicted.load() : m.login.evicted.load();
  }
  // Polls until the port counts `n` open connections, at most 10 s.
  bool waitForConnections(int n) {
    for (int i = 0; i < 1000 && connections() != n; ++i) std::this_thread::sleep_for(10ms);
    return connections() == n;
  }
  // A connection from `source` that sends nothing, held until the test ends.
  int hold(const std::string& source) {
    const int fd = testing::connectFrom(source.c_str(), port());
    EXPECT_GE(fd, 0) << source;
    held_.push_back(fd);
    return fd;
  }
  // One request from `source`, answered in full: /status, or a login let in.
  bool served(const char* source) {
    if (GetParam() == Port::Http) {
      return testing::sendAndReadAll(
                 port(), "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 10s,
                 /*halfClose=*/false, source)
                 .rfind("HTTP/1.1 200 ", 0) == 0;
    }
    return testing::loginFrom(port(), source, "Newcomer", "pw", 10s).empty();
  }

  testing::TempDir files_;
  testing::TempDir data_;
  std::unique_ptr<Server> server_;
  std::vector<int> held_;
};

// The port's every place is held, one connection per address (IPv4) or /64 (IPv6), by a few
// networks; in two layouts an honest address holds two of them, the oldest of all. A newcomer
// from another network is served, and the place it takes is not the honest address's.
TEST_P(EvictionTest, ANetworkHoldingManyPlacesLosesThemBeforeAnAddressHoldingTwo) {
  const struct {
    const char* what;
    bool v6;      // the siege's addresses are /64s of 4 IPv6 /48s, else of 2 IPv4 /24s
    bool shared;  // the honest address 127.0.5.1 holds two places first
  } layouts[] = {
      {"4 IPv6 /48s", true, false},
      {"4 IPv6 /48s and a shared address", true, true},
      {"2 IPv4 /24s and a shared address", false, true},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    std::vector<int> honest;
    if (layout.shared) {
      for (int i = 0; i < 2; ++i) honest.push_back(hold("127.0.5.1"));
    }
    for (int n = 1; static_cast<int>(held_.size()) < kTotal; ++n) {
      hold(layout.v6 ? "127.0.3." + std::to_string(n)
                     : "127.0." + std::to_string(6 + n % 2) + "." + std::to_string(n));
    }
    ASSERT_TRUE(waitForConnections(kTotal)) << connections();
    const int64_t before = evicted();

    EXPECT_TRUE(served("127.0.0.2"));
    EXPECT_EQ(evicted(), before + 1);
    for (int fd : honest) EXPECT_FALSE(testing::closedByPeer(fd, 100ms));

    for (int fd : held_) ::close(fd);
    held_.clear();
    ASSERT_TRUE(waitForConnections(0)) << connections();
  }
}

INSTANTIATE_TEST_SUITE_P(BothPorts, EvictionTest, ::testing::Values(Port::Http, Port::Login),
                         [](const auto& info) {
                           return info.param == Port::Http ? "Http" : "Login";
                         });

}  // namespace
}  // namespace server
