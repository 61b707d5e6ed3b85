/*
 * Calls route() and badRequest() directly, with no connection in between, and compares the Answer
 * fields that HttpSession later logs and sends. A StatusSource over a temporary folder supplies
 * both the status body and the files, and a table of requests pins down what each method and path
 * yields. Metrics get their own test because their answer also depends on the peer's address,
 * passed in RouteExtras.
 */
#include "server/http_route.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "server/testing/test_util.h"

namespace server {
namespace {

using testing::TempDir;

// The content of an answer's file, read from its descriptor.
std::string contentOf(const OpenFile& f) {
  // The stamp's size sets how much is read, so a file shorter than its stamp, or a failed read
  // (-1), fails the count check below, while bytes beyond the stamp would go unnoticed.
  std::string out(static_cast<size_t>(f.stamp.size), '\0');
  const ssize_t n = ::pread(f.fd.get(), out.data(), out.size(), 0);
  EXPECT_EQ(n, static_cast<ssize_t>(out.size()));
  return out;
}

TEST(HttpRoute, AnswersByMethodAndDecodedPath) {
  TempDir dir, outside;
  dir.write("Quarvel.exe", "game");
  dir.write("Игра 1.exe", "x");
  dir.write("a", "A");
  dir.write(".hidden", "SECRET");
  std::filesystem::create_directory(dir.path() / "sub");
  // The link's target exists and is readable, so a 404 for it comes from refusing the link, not
  // from a missing file.
  std::filesystem::create_symlink(outside.write("secret", "SECRET"), dir.path() / "link");
  // Opening a FIFO for a plain blocking read waits for a writer, and there is none here: a route
  // that did so would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  StatusSource status(dir.str(), outside.write("online.txt", "Alex\n"));
  const std::string statusBody = status.body();
  // Guards the table: the status cases compare with this body, so it must really carry the player
  // first.
  ASSERT_NE(statusBody.find("\"Alex\""), std::string::npos);

  constexpr const char* kJson = "application/json";
  constexpr const char* kText = "text/plain";
  constexpr const char* kFile = "application/octet-stream";
  struct Case {
    const char* method;
    std::string target;
    int status;
    const char* contentType;
    std::string body;  // or the file's content, for a file answer
    bool file;
    std::string path;  // as logged
  };
  // A path is logged decoded even when refused: /st%61tus becomes /status, while the broken
  // escapes in /%zz%4 stay as they are. The explicit length 9 keeps the NUL after the 8 characters
  // of /files/a, which a plain literal would lose.
  const Case cases[] = {
      {"GET", "/status", 200, kJson, statusBody, false, "/status"},
      {"HEAD", "/status", 200, kJson, statusBody, false, "/status"},
      {"GET", "/status?since=1", 200, kJson, statusBody, false, "/status"},
      {"GET", "/st%61tus", 200, kJson, statusBody, false, "/status"},
      {"GET", "/status/", 404, kText, "not found\n", false, "/status/"},
      {"POST", "/status", 404, kText, "not found\n", false, "/status"},
      {"get", "/status", 404, kText, "not found\n", false, "/status"},
      {"GET", "/files/Quarvel.exe", 200, kFile, "game", true, "/files/Quarvel.exe"},
      {"HEAD", "/files/a", 200, kFile, "A", true, "/files/a"},
      {"GET", "/files/a?x=/", 200, kFile, "A", true, "/files/a"},
      {"GET", "/files/%D0%98%D0%B3%D1%80%D0%B0%201.exe", 200, kFile, "x", true,
       "/files/Игра 1.exe"},
      {"DELETE", "/files/a", 404, kText, "not found\n", false, "/files/a"},
      {"GET", "/files/", 404, kText, "not found\n", false, "/files/"},
      {"GET", "/files", 404, kText, "not found\n", false, "/files"},
      {"GET", "/files/.hidden", 404, kText, "not found\n", false, "/files/.hidden"},
      {"GET", "/files/%2e%2e%2f" + outside.path().filename().string() + "%2fsecret", 404, kText,
       "not found\n", false, "/files/../" + outside.path().filename().string() + "/secret"},
      {"GET", "/files/sub", 404, kText, "not found\n", false, "/files/sub"},
      {"GET", "/files/link", 404, kText, "not found\n", false, "/files/link"},
      {"GET", "/files/fifo", 404, kText, "not found\n", false, "/files/fifo"},
      {"GET", "/files/a%00", 404, kText, "not found\n", false, std::string("/files/a\0", 9)},
      {"GET", "/files/missing", 404, kText, "not found\n", false, "/files/missing"},
      {"GET", "/", 404, kText, "not found\n", false, "/"},
      {"GET", "/%zz%4", 404, kText, "not found\n", false, "/%zz%4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const Answer a = route(c.method, c.target, status);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.contentType, c.contentType);
    // A HEAD answer still carries the GET body or file; the session needs its length for the
    // header and drops the content itself.
    EXPECT_EQ(a.headOnly, std::string_view(c.method) == "HEAD");
    EXPECT_EQ(a.path, c.path);
    // Fatal, because *a.file below is undefined on an empty optional.
    ASSERT_EQ(a.file.has_value(), c.file);
    if (c.file) {
      EXPECT_EQ(a.body, "");
      EXPECT_EQ(contentOf(*a.file), c.body);
    } else {
      EXPECT_EQ(a.body, c.body);
    }
  }
}

TEST(HttpRoute, MetricsOnlyToAllowedAddresses) {
  TempDir dir;
  StatusSource status(dir.str(), "");
  Metrics metrics;
  const AddressRanges loopback = AddressRanges::loopback();
  EXPECT_EQ(route("GET", "/metrics", status).status, 404);  // no metrics given
  // Holds plain pointers, so metrics and loopback must outlive the calls that use it.
  RouteExtras extras{&metrics, &loopback, "192.0.2.7"};
  const Answer refused = route("GET", "/metrics", status, extras);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "forbidden\n");
  extras.peer = "127.0.0.1";
  const Answer page = route("GET", "/metrics?x=1", status, extras);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(page.body, metrics.render());
  // The peer is still the allowed one, so this 404 comes from the method, not the address.
  EXPECT_EQ(route("POST", "/metrics", status, extras).status, 404);
}

TEST(HttpRoute, AnUnreadableRequestIsABadRequest) {
  const Answer a = badRequest();
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.contentType, "text/plain");
  EXPECT_EQ(a.body, "bad request\n");
  // The session sends any answer with a file as a 200, so a file here would hide the 400.
  EXPECT_FALSE(a.file);
}

}  // namespace
}  // namespace server
