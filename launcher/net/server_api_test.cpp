/*
 * Checks how a server address turns into an HTTP base and a message endpoint, how status bodies
 * decode or fail, and how the window's lines read. Most bodies are literals given to the
 * string_view overload of decodeStatus, which passes them on as a single piece. Pieces feeds the
 * StatusBody overload instead and counts the calls, so a test can tell how far the decoder pulled
 * as well as what it returned.
 */
#include "launcher/net/server_api.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "launcher/net/testing/status_expect.h"

namespace net {
namespace {

// The two functions treat colons differently, as "h:1:2" shows: baseURL cuts at the first colon
// and keeps "h", while messageEndpoint takes a colon anywhere to mean a port is given and returns
// the text unchanged.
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

// 9223372036854775808 is one above the int64_t maximum: it parses as an unsigned number and is
// then refused by decodeStatus's range check. The empty body fails earlier, in the parser, as it
// holds no value.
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

// Hands out fixed pieces, then the end, and counts every call.
class Pieces final : public StatusBody {
 public:
  explicit Pieces(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  std::string_view next() override {
    // Calls past the last piece count too, so the request that finds the end shows up in asked().
    const size_t i = asked_++;
    return i < pieces_.size() ? std::string_view(pieces_[i]) : std::string_view();
  }
  size_t asked() const { return asked_; }

 private:
  std::vector<std::string> pieces_;
  size_t asked_ = 0;
};

// The counts are exact, so a decoder that asked for one piece too many would fail. In the first
// case the number 12 is split between the second and third pieces, and the object closes in the
// fifth, giving 5.
TEST(ServerApiTest, ReadsPiecesOnlyUpToTheFirstValue) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    size_t asked;  // calls the decoder may make; the pieces after them stay unread
    Status want;
  } cases[] = {
      {"split inside keys, strings and escapes",
       {" {\"On", "line\":1", "2,\"Players\":[\"a\\", "\"b\"]", "}", "{not read", "nor this"},
       5,
       {12, {"a\"b"}, "", ""}},
      {"one character a piece", {"{", "}", "x"}, 2, {}},
      {"null ends after its last letter", {"nu", "ll", "]]]"}, 2, {}},
      {"the whole body in one piece", {"{\"Online\":3}"}, 1, {3, {}, "", ""}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pieces body(c.pieces);
    testing::expectStatus(decodeStatus(body), c.want);
    EXPECT_EQ(body.asked(), c.asked);
  }
}

TEST(ServerApiTest, BodyEndingInsideTheValue) {
  // A source that fails says so by ending the body; the decoder reports what it got as bad data
  // (the source's caller puts its own reason first).
  Pieces body({"{\"Online\":", "4"});
  // A number ends only where something else follows, so after "4" the decoder must ask a third
  // time; the empty answer then leaves the object unclosed.
  auto got = decodeStatus(body);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, quarvel::ErrorKind::BadData);
  EXPECT_EQ(got.error().text.rfind("status: invalid JSON: ", 0), 0u) << got.error().text;
  EXPECT_EQ(body.asked(), 3u);  // the two pieces, then the end
}

TEST(ServerApiTest, StatusLines) {
  EXPECT_EQ(statusLine(Status{3, {"Аня", "bob", "Кот"}, "", ""}),
            "Сервер в сети, игроков: 3 - Аня, bob, Кот");
  EXPECT_EQ(statusLine(Status{0, {}, "", ""}), "Сервер в сети, игроков: 0");
  // One empty nickname, as a null player decodes to, still makes the list non-empty, so the
  // separator is written.
  EXPECT_EQ(statusLine(Status{1, {""}, "", ""}), "Сервер в сети, игроков: 1 - ");
  EXPECT_EQ(noAnswerLine(), "Сервер не отвечает");
}

}  // namespace
}  // namespace net
