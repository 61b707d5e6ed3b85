#include "launcher/net/server_api.h"

#include <gtest/gtest.h>

#include "launcher/net/testing/status_expect.h"

namespace net {
namespace {

TEST(ServerApiTest, Addresses) {
  struct Case {
    const char* addr;
    const char* base;
    const char* message;
  } cases[] = {
      {"play.example.org", "http://play.example.org:25591", "play.example.org:25590"},
      {"play.example.org:4000", "http://play.example.org:25591", "play.example.org:4000"},
      {"127.0.0.1", "http://127.0.0.1:25591", "127.0.0.1:25590"},
      {"h:1:2", "http://h:25591", "h:1:2"},
      {"", "http://:25591", ":25590"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(baseURL(c.addr), c.base) << c.addr;
    EXPECT_EQ(messageEndpoint(c.addr), c.message) << c.addr;
  }
}

TEST(ServerApiTest, DecodesStatus) {
  struct Case {
    const char* name;
    const char* body;
    Status want;
  } cases[] = {
      {"all fields",
       R"({"Online":2,"Players":["Аня","bob"],"Version":"0123456789abcdef","Launcher":"fedcba9876543210"})",
       {2, {"Аня", "bob"}, "0123456789abcdef", "fedcba9876543210"}},
      {"keys in any case, others ignored",
       R"({"online":1,"PLAYERS":["x"],"vErSiOn":"v","motd":{"a":[1]}})",
       {1, {"x"}, "v", ""}},
      {"exact key wins", R"({"ONLINE":9,"Online":3})", {3, {}, "", ""}},
      {"missing keys are zero", "{}", {}},
      {"null members are zero", R"({"Online":null,"Players":null,"Version":null})", {}},
      {"null player is empty", R"({"Players":[null,"a"]})", {0, {"", "a"}, "", ""}},
      {"only the first value is read", R"({"Online":4} trailing {garbage)", {4, {}, "", ""}},
      {"leading white space", " \r\n{\"Online\":5}", {5, {}, "", ""}},
      {"null body is an empty answer", "null", {}},
      {"negative count", R"({"Online":-1})", {-1, {}, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::expectStatus(decodeStatus(c.body), c.want);
  }
}

TEST(ServerApiTest, UndecodableBodies) {
  const char* bodies[] = {
      "",
      "<html>502 Bad Gateway</html>",
      R"({"Online":)",
      R"({"Online":"3"})",
      R"({"Online":1.5})",
      R"({"Online":9223372036854775808})",
      R"({"Players":"bob"})",
      R"({"Players":[1]})",
      R"({"Version":7})",
      R"({"Launcher":false})",
      R"([1,2])",
      R"("text")",
  };
  for (const char* b : bodies) {
    auto got = decodeStatus(b);
    ASSERT_FALSE(got.ok()) << b;
    EXPECT_EQ(got.error().kind, quarvel::ErrorKind::BadData) << b;
    EXPECT_EQ(got.error().text.rfind("status: ", 0), 0u) << got.error().text;
  }
}

TEST(ServerApiTest, StatusLines) {
  EXPECT_EQ(statusLine(Status{3, {"Аня", "bob", "Кот"}, "", ""}),
            "Сервер в сети, игроков: 3 - Аня, bob, Кот");
  EXPECT_EQ(statusLine(Status{0, {}, "", ""}), "Сервер в сети, игроков: 0");
  EXPECT_EQ(statusLine(Status{1, {""}, "", ""}), "Сервер в сети, игроков: 1 - ");
  EXPECT_EQ(noAnswerLine(), "Сервер не отвечает");
}

}  // namespace
}  // namespace net
