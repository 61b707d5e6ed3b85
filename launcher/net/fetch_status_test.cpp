#include "launcher/net/fetch_status.h"

#include <gtest/gtest.h>

#include "launcher/net/testing/status_expect.h"

#include "launcher/net/testing/scripted_server.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedServer;

class FetchStatusTest : public ::testing::Test {
 protected:
  // The stall limit is short so the stalled case ends quickly, yet long enough that a busy
  // machine never trips it on a healthy answer.
  HttpClient client{HttpLimits{2s, 2s, 2s, 2s}};
  ScriptedServer server;
  void SetUp() override { ASSERT_TRUE(server.ok()); }
  quarvel::Result<Status> fetch(std::string_view path = "/status") {
    return fetchStatusFrom(client, server.url(path));
  }
};

TEST_F(FetchStatusTest, Answers) {
  struct Case {
    const char* name;
    testing::Script script;
    Status want;
  } cases[] = {
      {"plain",
       testing::ok(R"({"Online":2,"Players":["Аня","bob"],"Version":"v","Launcher":"l"})"),
       {2, {"Аня", "bob"}, "v", "l"}},
      {"no length, lower-case keys",
       testing::ok(R"({"online":1,"players":["x"]})", false),
       {1, {"x"}, "", ""}},
      {"error status with a JSON body", testing::reply(503, R"({"Online":7})"), {7, {}, "", ""}},
      {"trailing bytes after the object", testing::ok("{\"Online\":3}\n<html>"), {3, {}, "", ""}},
      // Nothing after the first value is read, so what follows it cannot spoil the answer.
      {"more than the size limit after the object",
       testing::ok("{\"Online\":4}" + std::string(kMaxStatusBody + 1000, 'x')),
       {4, {}, "", ""}},
      {"stall after the object", testing::stallAfter("{\"Online\":5}", 1000), {5, {}, "", ""}},
      {"cut after the object", testing::cut("{\"Online\":6} ", 1000), {6, {}, "", ""}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/status", c.script);
    testing::expectStatus(fetch(), c.want);
  }
}

TEST_F(FetchStatusTest, FollowsRedirect) {
  server.route("/status", testing::redirect(server.url("/v2/status")));
  server.route("/v2/status", testing::ok(R"({"Online":4})"));
  auto got = fetch();
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->Online, 4);
}

TEST_F(FetchStatusTest, NoAnswer) {
  using quarvel::ErrorKind;
  // Valid JSON all the way to the size limit and past it: only the limit can refuse them.
  std::string huge = R"({"Players":[)";
  while (huge.size() <= kMaxStatusBody) huge += "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",";
  huge += "\"z\"]}";
  const std::string tooLarge = "larger than " + std::to_string(kMaxStatusBody) + " bytes";
  struct Case {
    const char* name;
    testing::Script script;
    ErrorKind kind;
    std::string mentions;
  } cases[] = {
      {"not JSON", testing::reply(502, "<html>Bad Gateway</html>"), ErrorKind::BadData,
       "invalid JSON"},
      {"plain 404 text", testing::reply(404, "not found"), ErrorKind::BadData, "invalid JSON"},
      {"wrong type", testing::ok(R"({"Online":"many"})"), ErrorKind::BadData, "Online"},
      {"body cut short", testing::cut(R"({"Online":1,"Pla)", 100), ErrorKind::Closed, ""},
      {"stall", testing::stallAfter("{\"Online\":", 100), ErrorKind::Timeout, ""},
      {"huge body", testing::ok(huge), ErrorKind::BadData, tooLarge},
      // A player name that never ends: the reader wants more until the limit stops it.
      {"endless string", testing::filler(uint64_t{1} << 40, R"({"Players":[")"), ErrorKind::BadData,
       tooLarge},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/status", c.script);
    auto got = fetch();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, c.kind) << got.error().text;
    EXPECT_NE(got.error().text.find(c.mentions), std::string::npos) << got.error().text;
  }
}

TEST_F(FetchStatusTest, NoServer) {
  std::string url;
  {
    ScriptedServer gone;
    url = gone.url("/status");
  }
  auto got = fetchStatusFrom(client, url);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, quarvel::ErrorKind::Unreachable) << got.error().text;
}

// The address the launcher stores reaches port 25591 of its host, whatever port it names.
// Needs a free loopback address on that port; skipped when none can be had.
TEST(FetchStatusAddrTest, AddressGoesToPort25591) {
  const std::string ip = "127.83." + std::to_string(GetCurrentProcessId() % 250 + 1) + ".9";
  ScriptedServer server(ip, kHttpPort);
  if (!server.ok()) GTEST_SKIP() << ip << ":" << kHttpPort << " is not available";
  server.route("/status", testing::ok(R"({"Online":12})"));
  auto got = fetchStatus(ip + ":4000");
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->Online, 12);
}

}  // namespace
}  // namespace net
