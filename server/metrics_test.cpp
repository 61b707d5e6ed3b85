// GET /metrics: the text exposition format Prometheus scrapes, what it counts, and who may read
// it; the settings behind it on the command line.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "server/address_ranges.h"
#include "server/options.h"
#include "server/server.h"
#include "server/testing/login_client.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

using namespace std::chrono_literals;

// What parse() made of one page. Problems are gathered in errors instead of failing at once, so a
// test can report them together; labelNames pools the labels of all families.
struct Page {
  std::map<std::string, std::string> types;    // family → counter, gauge, histogram
  std::map<std::string, double> samples;       // "name{labels}" → value
  std::set<std::string> labelNames;
  std::vector<std::string> errors;
};

// Parses the exposition format strictly enough to catch what a scraper would refuse: every
// sample line "name{label="value",...} value", every family's TYPE before its samples.
Page parse(const std::string& text) {
  Page p;
  // Groups used below: 1 is the name, 2 the labels with their braces, 3 the labels without them, 4
  // the value.
  static const std::regex sample(
      R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([^}]*)\})? (-?[0-9.]+(e[-+]?[0-9]+)?|\+Inf|-Inf|NaN)$)");
  // The quote near the end is escaped because a bare one after the parenthesis would end the raw
  // string early; the regex still matches a plain quote.
  static const std::regex label(R"(([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)\")");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("# HELP ", 0) == 0) continue;
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream t(line.substr(7));
      std::string name, type;
      t >> name >> type;
      if (p.types.count(name)) p.errors.push_back("second TYPE: " + line);
      p.types[name] = type;
      continue;
    }
    std::smatch m;
    if (!std::regex_match(line, m, sample)) {
      p.errors.push_back("not a sample: " + line);
      continue;
    }
    std::string name = m[1];
    std::string family = name;
    // A histogram's samples carry suffixes that its TYPE line lacks:
    // quarvel_hash_queue_wait_seconds_bucket belongs to quarvel_hash_queue_wait_seconds. The
    // suffix is cut only when the shorter name was declared a histogram, so another family ending
    // in _count keeps its full name.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string s = suffix;
      if (family.size() > s.size() && family.ends_with(s) &&
          p.types.count(family.substr(0, family.size() - s.size())) &&
          p.types[family.substr(0, family.size() - s.size())] == "histogram") {
        family = family.substr(0, family.size() - s.size());
      }
    }
    // This check must come before the lookup below, which inserts an empty type for an unknown
    // family. That entry also means a family without a TYPE is reported once, not for each sample.
    if (!p.types.count(family)) p.errors.push_back("no TYPE before: " + line);
    if (p.types[family] == "counter" && !family.ends_with("_total")) {
      p.errors.push_back("a counter not named _total: " + family);
    }
    // A named copy, because the regex iterator keeps pointing into the string it walks.
    const std::string labels = m[3];
    for (std::sregex_iterator it(labels.begin(), labels.end(), label), end; it != end; ++it) {
      p.labelNames.insert((*it)[1]);
    }
    // The key keeps the braces and the label order as written, so tests look samples up by their
    // exact text. A sample without labels is stored under its bare name.
    p.samples[name + (m[2].matched ? std::string(m[2]) : "")] = std::stod(m[4]);
  }
  return p;
}

// Runs a real server on loopback. Tests call start() themselves, so they can write files first,
// choose who may read the page, or start again on the same folders.
class MetricsTest : public ::testing::Test {
 protected:
  // An empty argument keeps the default of Options, which is not the same as "none", a value that
  // parses and admits nobody.
  void start(const std::string& metricsFrom = "") {
    Options o;
    o.dir = files_.str();
    o.db = (data_.path() / "players.db").string();
    // Port 0 lets the system choose a free port; the tests ask the server which one it got.
    o.http.port = 0;
    o.game.port = 0;
    if (!metricsFrom.empty()) {
      auto r = AddressRanges::parse(metricsFrom);
      ASSERT_TRUE(r) << r.error().text;
      o.metricsFrom = *r;
    }
    LoginPolicy p;
    // A low iteration count keeps the password checks quick.
    p.hashIterations = 1000;
    auto s = Server::start(o, p);
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }
  // Connection: close has the server end the connection after its answer, which gives the read its
  // end. The from address is the client's own, which the access rule is tested against.
  std::string get(const std::string& path, const char* from) {
    return testing::sendAndReadAll(server_->httpPort(),
                                   "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                   10s, /*halfClose=*/false, from);
  }

  // Declared before server_, so the folders are destroyed after the server that uses them.
  testing::TempDir files_;
  testing::TempDir data_;
  std::unique_ptr<Server> server_;
};

TEST_F(MetricsTest, ThePageParsesAndCountsWhatHappened) {
  const std::string game(300000, 'g');
  files_.write("Quarvel.exe", game);
  start();
  const int port = server_->gamePort();
  // The order matters: the first login creates the player, the second matches its password, the
  // third does not, and the fourth breaks the nickname rule. That makes one each of new_player,
  // accepted, wrong_password and invalid.
  ASSERT_EQ(testing::loginFrom(port, "127.0.0.1", "Alex", "pw"), "");
  ASSERT_EQ(testing::loginFrom(port, "127.0.0.1", "Alex", "pw"), "");
  ASSERT_EQ(testing::loginFrom(port, "127.0.0.1", "Alex", "bad"), kFailWrongPass);
  ASSERT_EQ(testing::loginFrom(port, "127.0.0.1", "Al", "pw"), kFailNick);
  ASSERT_EQ(testing::rawGet(server_->httpPort(), "/status").status, 200);
  ASSERT_EQ(testing::rawGet(server_->httpPort(), "/files/Quarvel.exe").body.size(), game.size());
  ASSERT_EQ(testing::rawGet(server_->httpPort(), "/nothing").status, 404);

  const std::string reply = get("/metrics", "127.0.0.1");
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  const size_t bodyAt = reply.find("\r\n\r\n");
  EXPECT_EQ(testing::headerValue(reply.substr(0, bodyAt), "Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8");
  // The 4 skips the blank line's "\r\n\r\n", so only the body is parsed.
  const Page p = parse(reply.substr(bodyAt + 4));
  for (const auto& e : p.errors) ADD_FAILURE() << e;
  // Only aggregate labels: never an address or a nickname.
  EXPECT_EQ(p.labelNames, (std::set<std::string>{"outcome", "port", "code", "le"}));
  EXPECT_EQ(p.types.at("quarvel_hash_queue_wait_seconds"), "histogram");
  EXPECT_EQ(p.types.at("quarvel_connections_open"), "gauge");

  // A missing sample fails the test by name and yields -1, which no counter here should equal, so
  // the remaining checks still run.
  const auto at = [&](const std::string& key) {
    const auto it = p.samples.find(key);
    EXPECT_NE(it, p.samples.end()) << key;
    return it == p.samples.end() ? -1.0 : it->second;
  };
  EXPECT_EQ(at(R"(quarvel_logins_total{outcome="new_player"})"), 1);
  EXPECT_EQ(at(R"(quarvel_logins_total{outcome="accepted"})"), 1);
  EXPECT_EQ(at(R"(quarvel_logins_total{outcome="wrong_password"})"), 1);
  EXPECT_EQ(at(R"(quarvel_logins_total{outcome="invalid"})"), 1);
  // Outcomes that have not happened are still on the page, as zeros.
  EXPECT_EQ(at(R"(quarvel_logins_total{outcome="busy"})"), 0);
  // Three waits for four logins: the nickname "Al" is refused before any hash is queued.
  EXPECT_EQ(at("quarvel_hash_queue_wait_seconds_count"), 3);
  // The last bucket is cumulative, so it holds all three waits however long they took.
  EXPECT_EQ(at(R"(quarvel_hash_queue_wait_seconds_bucket{le="+Inf"})"), 3);
  EXPECT_GE(at("quarvel_hash_queue_wait_seconds_sum"), 0);
  EXPECT_GE(at(R"(quarvel_connections_open{port="http"})"), 1);  // this request's own
  // Connections are counted whatever the login's outcome, so the refused nickname is included.
  EXPECT_EQ(at(R"(quarvel_connections_accepted_total{port="login"})"), 4);
  EXPECT_EQ(at(R"(quarvel_connections_refused_total{port="http"})"), 0);
  EXPECT_EQ(at(R"(quarvel_http_requests_total{code="404"})"), 1);
  EXPECT_EQ(at(R"(quarvel_http_requests_total{code="200"})"), 2);  // this one counts once sent
  // A lower bound, as heads and the other answers add to the game's own bytes.
  EXPECT_GE(at("quarvel_served_bytes_total"), static_cast<double>(game.size()));
  EXPECT_EQ(at("quarvel_publishes_total"), 0);
}

TEST_F(MetricsTest, OnlyAllowedAddressesMayReadIt) {
  start("127.0.0.1/32");
  EXPECT_EQ(get("/metrics", "127.0.0.1").rfind("HTTP/1.1 200 ", 0), 0u);
  const std::string refused = get("/metrics", "127.0.0.2");
  EXPECT_EQ(refused.rfind("HTTP/1.1 403 ", 0), 0u) << refused;
  // The refusal must not leak any metric along with its 403.
  EXPECT_EQ(refused.find("quarvel_"), std::string::npos);
  // The old server has to end first: assigning the new one in start() would destroy it only after
  // both had used the same database.
  server_.reset();
  start("none");
  EXPECT_EQ(get("/metrics", "127.0.0.1").rfind("HTTP/1.1 403 ", 0), 0u);
  server_.reset();
  start();  // loopback, the default
  EXPECT_EQ(get("/metrics", "127.0.0.2").rfind("HTTP/1.1 200 ", 0), 0u);
}

TEST(AddressRanges, ParsesBlocksAndMatchesAddresses) {
  auto r = AddressRanges::parse("10.0.0.0/8, 192.0.2.7,2001:db8::/32");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->text(), "10.0.0.0/8,192.0.2.7/32,2001:db8::/32");
  EXPECT_TRUE(r->contains("10.200.1.1"));
  // An IPv4 address mapped into IPv6 matches the IPv4 block.
  EXPECT_TRUE(r->contains("::ffff:10.1.1.1"));
  EXPECT_TRUE(r->contains("192.0.2.7"));
  EXPECT_FALSE(r->contains("192.0.2.8"));
  EXPECT_TRUE(r->contains("2001:db8:5::1"));
  // A /32 fixes the first two groups, 2001:db8, so 2001:db9 lies outside.
  EXPECT_FALSE(r->contains("2001:db9::1"));
  EXPECT_FALSE(r->contains("not an address"));
  const AddressRanges loopback = AddressRanges::loopback();
  EXPECT_TRUE(loopback.contains("127.0.0.1"));
  EXPECT_TRUE(loopback.contains("127.9.9.9"));
  EXPECT_TRUE(loopback.contains("::1"));
  EXPECT_FALSE(loopback.contains("192.168.1.1"));
  // "none" parses to an empty set, unlike the malformed texts below, which are errors.
  EXPECT_FALSE(AddressRanges::parse("none")->contains("127.0.0.1"));
  // An IPv4 prefix has at most 32 bits; an empty prefix and a host name are refused as well.
  EXPECT_FALSE(AddressRanges::parse("10.0.0.0/33"));
  EXPECT_FALSE(AddressRanges::parse("10.0.0.0/"));
  EXPECT_FALSE(AddressRanges::parse("example.org"));
}

TEST(Options, TheNewSettings) {
  // Covers both spellings, a value as the next argument and one after "=".
  auto o = parseOptions({"--dir", "/srv", "--new-players-per-hour", "7", "--metrics-from=10.0.0.0/8"});
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->newPlayersPerHour, 7);
  EXPECT_EQ(o->metricsFrom.text(), "10.0.0.0/8");
  auto d = parseOptions({"--dir", "/srv"});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->newPlayersPerHour, 100);
  EXPECT_EQ(d->metricsFrom.text(), "127.0.0.0/8,::1/128");
  EXPECT_FALSE(parseOptions({"--dir", "/srv", "--metrics-from", "nowhere"}));
  EXPECT_FALSE(parseOptions({"--dir", "/srv", "--new-players-per-hour", "-1"}));

  // Bare arguments are taken in order, game then launcher, and may stand between the options.
  auto p = parsePublishOptions({"--files", "/srv/files", "game.exe", "launcher.exe", "--key=K"});
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->dir, "/srv/files");
  EXPECT_EQ(p->game, "game.exe");
  EXPECT_EQ(p->launcher, "launcher.exe");
  EXPECT_EQ(p->key, "K");
  // Refused in turn: no folder, no program, "-" with no launcher beside it, a third program, an
  // unknown option. With a launcher, "-" is accepted in the game's place.
  EXPECT_FALSE(parsePublishOptions({"game.exe"}));
  EXPECT_FALSE(parsePublishOptions({"--files", "/srv/files"}));
  EXPECT_FALSE(parsePublishOptions({"--files", "/srv/files", "-"}));
  EXPECT_FALSE(parsePublishOptions({"--files", "/srv/files", "a", "b", "c"}));
  EXPECT_FALSE(parsePublishOptions({"--files", "/srv/files", "a", "--bogus"}));
  EXPECT_TRUE(parsePublishOptions({"--files", "/srv/files", "-", "launcher.exe"}));
}

}  // namespace
}  // namespace server
