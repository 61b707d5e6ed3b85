#include "server/http_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "server/event_loop.h"
#include "server/status_source.h"
#include "server/testing/hash_counter.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

using testing::expectedVersion;
using testing::rawGet;
using testing::TempDir;

// Deterministic bytes covering every byte value, larger than one 64 KiB read slice.
std::string binaryContent(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    online_ = outside_.write("online.txt", "");
    auto s =
        HttpServer::start(loop_, "127.0.0.1", 0,
                          std::make_shared<StatusSource>(dir_.str(), online_, kSettle, &hashes_));
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }

  // The body once every change seen has been hashed (programs are hashed off the loop, so the
  // first answer after a change may still carry the last complete version).
  nlohmann::json status() {
    EXPECT_EQ(rawGet(server_->port(), "/status").status, 200);
    EXPECT_TRUE(hashes_.waitUntilHashed(std::chrono::seconds(20)));
    const auto r = rawGet(server_->port(), "/status");
    EXPECT_EQ(r.status, 200);
    return nlohmann::json::parse(r.body);
  }

  TempDir dir_;
  TempDir outside_;
  std::string online_;
  testing::HashCounter hashes_;
  EventLoop loop_;
  std::unique_ptr<HttpServer> server_;
};

TEST_F(HttpServerTest, StatusCarriesVersionsOfBothFilesAndTheOnlineList) {
  const std::string game = binaryContent(200000);
  const std::string launcher = "launcher bytes";
  dir_.write("Quarvel.exe", game);
  dir_.write("QuarvelLauncher.exe", launcher);
  outside_.write("online.txt", "Alex\r\nЖора\n\nthird_one\n");

  const auto j = status();
  EXPECT_EQ(j, (nlohmann::json{{"Online", 3},
                               {"Players", {"Alex", "Жора", "third_one"}},
                               {"Version", expectedVersion(game)},
                               {"Launcher", expectedVersion(launcher)}}));
  EXPECT_EQ(j.size(), 4u);
  // Keys in the record's field order (JSON readers do not care; people reading it do).
  EXPECT_EQ(rawGet(server_->port(), "/status").body.rfind("{\"Online\":3,\"Players\":", 0), 0u);
}

TEST_F(HttpServerTest, MissingFilesGiveEmptyVersionsAndNobodyOnline) {
  std::filesystem::remove(online_);
  const auto j = status();
  EXPECT_EQ(
      j,
      (nlohmann::json{
          {"Online", 0}, {"Players", nlohmann::json::array()}, {"Version", ""}, {"Launcher", ""}}));
}

TEST_F(HttpServerTest, EmptyFileHasTheVersionOfNoInput) {
  dir_.write("Quarvel.exe", "");
  EXPECT_EQ(status()["Version"], "e3b0c44298fc1c14");
}

TEST_F(HttpServerTest, VersionIsHashedOnceAndAgainOnlyAfterAChange) {
  dir_.write("Quarvel.exe", "first");
  EXPECT_EQ(status()["Version"], expectedVersion("first"));
  for (int i = 0; i < 5; ++i) status();
  EXPECT_EQ(hashes_.count(), 1);

  // Same size, new content: the modification time tells. Set it explicitly so the test does not
  // depend on the file system's timestamp granularity.
  const std::string path = dir_.write("Quarvel.exe", "secnd");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(status()["Version"], expectedVersion("secnd"));
  EXPECT_EQ(hashes_.count(), 2);

  std::filesystem::remove(path);
  EXPECT_EQ(status()["Version"], "");
}

TEST_F(HttpServerTest, OnlineListIsReadAgainWhenItChanges) {
  outside_.write("online.txt", "one\n");
  EXPECT_EQ(status()["Players"], nlohmann::json({"one"}));
  outside_.write("online.txt", "one\ntwo\n");
  EXPECT_EQ(status()["Online"], 2);
}

TEST_F(HttpServerTest, FilesServesExactBytesWithContentLength) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{1000003}}) {
    const std::string content = binaryContent(size);
    dir_.write("Quarvel.exe", content);
    const auto r = rawGet(server_->port(), "/files/Quarvel.exe");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentLength, static_cast<long>(size));
    EXPECT_TRUE(r.body == content) << "size " << size;
  }
  // Names are taken after percent-decoding, as a client may encode any byte.
  dir_.write("Игра 1.exe", "x");
  EXPECT_EQ(rawGet(server_->port(), "/files/%D0%98%D0%B3%D1%80%D0%B0%201.exe").body, "x");
}

TEST_F(HttpServerTest, NothingOutsideTheFolderOrOddEntriesIsServed) {
  const std::string secret = outside_.write("secret", "SECRET");
  const std::string secretName = std::filesystem::path(secret).filename().string();
  const std::string outsideDir = outside_.path().filename().string();
  dir_.write(".hidden", "SECRET");
  std::filesystem::create_directory(dir_.path() / "sub");
  dir_.write("sub/inner", "SECRET");
  std::filesystem::create_symlink(secret, dir_.path() / "link");
  ASSERT_EQ(::mkfifo((dir_.path() / "fifo").c_str(), 0600), 0);
  dir_.write("a", "SECRET");

  const std::string targets[] = {
      "/files/",
      "/files/..",
      "/files/.",
      "/files/../" + outsideDir + "/" + secretName,
      "/files/..%2F" + outsideDir + "%2F" + secretName,
      "/files/%2E%2E%2F" + outsideDir + "%2F" + secretName,
      "/files/..%5C" + outsideDir + "%5C" + secretName,
      "/files/" + secret,               // absolute path after the prefix
      "/files/%2F" + secret.substr(1),  // encoded leading slash
      "/files//etc/passwd",
      "/files/.hidden",
      "/files/%2Ehidden",
      "/files/sub",
      "/files/sub/inner",
      "/files/sub%2Finner",
      "/files/link",
      "/files/fifo",
      "/files/a%00",
      "/files/a%00.exe",
      "/files/a%0A",
      "/files/missing",
      "/files",
      "/files/a/",
  };
  for (const auto& t : targets) {
    const auto r = rawGet(server_->port(), t);
    EXPECT_EQ(r.status, 404) << t;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << t;
  }
  // The control: the plain name is there and served.
  EXPECT_EQ(rawGet(server_->port(), "/files/a").body, "SECRET");
}

int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Connections that send nothing pile up from one address. Beyond that address's cap the server
// closes them at once instead of taking a descriptor for each, or a flood of them would use up the
// process's descriptors (and with them the login side and the database).
TEST_F(HttpServerTest, IdleConnectionFloodHoldsFewDescriptors) {
  constexpr int kClients = 300;
  const int before = openDescriptors();
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    const int fd = testing::connectLoopback(server_->port(), /*nonBlocking=*/true);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
  }
  // Give the accepting thread time to take whatever it is going to take.
  int held = 0;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held = openDescriptors() - before - kClients;
  }
  EXPECT_LE(held, HttpLimits{}.perAddress + 2);
  for (int fd : clients) ::close(fd);
  EXPECT_EQ(rawGet(server_->port(), "/status").status, 200);
}

}  // namespace
}  // namespace server
