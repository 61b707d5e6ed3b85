#include "server/status_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "base/atomic_file.h"
#include "server/server.h"
#include "server/testing/hash_counter.h"
#include "server/testing/log_capture.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

using namespace std::chrono_literals;
using testing::rawGet;
using testing::TempDir;

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> readFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Polls `done` until it holds; the limit only ends a test that would otherwise hang.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class StatusFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    online_ = data_.write("online.txt", "Alex\nЖора\n");
    files_.write("Quarvel.exe", "game v1");
    files_.write("QuarvelLauncher.exe", "launcher v1");
    statusPath_ = data_.str() + "/status.json";
  }

  void startServer() {
    Options o;
    o.dir = files_.str();
    o.hashObserver = &hashes_;
    o.db = data_.str() + "/players.db";
    o.http = {"127.0.0.1", 0};
    o.game = {"127.0.0.1", 0};
    o.online = online_;
    o.statusFile = statusPath_;
    o.statusFilePeriod = 10ms;
    auto s = Server::start(o);
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }

  std::string statusAnswer() { return rawGet(server_->httpPort(), "/status").body; }

  TempDir files_;
  TempDir data_;
  std::string online_;
  std::string statusPath_;
  testing::HashCounter hashes_;
  std::unique_ptr<Server> server_;
};

TEST_F(StatusFileTest, WrittenAtStartWithTheBytesOfTheStatusAnswer) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  // No waiting: the first write is done before the server reports it has started.
  const auto file = readFile(statusPath_);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, statusAnswer());
  EXPECT_EQ(nlohmann::json::parse(*file)["Players"], nlohmann::json({"Alex", "Жора"}));
  // Nothing left beside it.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(data_.path())) {
    names.insert(e.path().filename().string());
  }
  for (const char* ours : {"online.txt", "players.db", "players.db-wal", "players.db-shm"}) {
    names.erase(ours);
  }
  EXPECT_EQ(names, std::set<std::string>{"status.json"});
}

// Somebody who may write in the status file's folder (a shared one) plants a link at the name a
// writer of PATH would put its new file under, pointing at a file of the server's user. The
// server's writes, one every 10 ms, never go through it: the target keeps its bytes, the link
// stays where it was, and the status file is a plain file with the status.
TEST_F(StatusFileTest, APlantedLinkIsNeitherFollowedNorMoved) {
  const std::string victim = data_.write("victim.txt", "precious");
  const std::string link = statusPath_ + ".tmp";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(startServer());
  data_.write("online.txt", "third\n");
  EXPECT_TRUE(eventually([&] { return readFile(statusPath_) == statusAnswer(); }));
  std::this_thread::sleep_for(50ms);  // a few more looks
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), victim);
  EXPECT_FALSE(std::filesystem::is_symlink(statusPath_));
}

TEST_F(StatusFileTest, FollowsTheOnlineListAndTheOfferedPrograms) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const struct {
    const char* what;
    std::function<void()> change;
  } changes[] = {
      {"a player joins", [&] { data_.write("online.txt", "Alex\nЖора\nthird\n"); }},
      {"everyone leaves", [&] { std::filesystem::remove(online_); }},
      {"a new game", [&] { files_.write("Quarvel.exe", "game v2, longer"); }},
      {"the launcher is withdrawn",
       [&] { std::filesystem::remove(files_.path() / "QuarvelLauncher.exe"); }},
  };
  for (const auto& c : changes) {
    const std::string before = *readFile(statusPath_);
    c.change();
    std::string file;
    EXPECT_TRUE(eventually([&] {
      file = readFile(statusPath_).value_or("");
      return file != before && file == statusAnswer();
    })) << c.what
        << ": file " << file << ", answer " << statusAnswer();
  }
  EXPECT_EQ(*readFile(statusPath_), "{\"Online\":0,\"Players\":[],\"Version\":\"" +
                                        testing::expectedVersion("game v2, longer") +
                                        "\",\"Launcher\":\"\"}");
}

// The file and the HTTP answer come from one status source: one build of the body, each program
// hashed once, however often the writer looks and clients ask.
TEST_F(StatusFileTest, TheFileAndTheAnswerShareOneBuildOfTheBody) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(statusAnswer(), readFile(statusPath_));
  std::this_thread::sleep_for(100ms);  // the writer looks every 10 ms meanwhile
  EXPECT_EQ(server_->http().status().builds(), 1);
  EXPECT_EQ(hashes_.count(), 2);
}

TEST_F(StatusFileTest, ReadersNeverSeeAPartOfTheFile) {
  // Two long lists of names swapped as fast as the writer looks, while this thread reads the file
  // as fast as it can: every read must be one whole, consistent body.
  std::string many, others;
  for (int i = 0; i < 1500; ++i) many += "player_" + std::to_string(i) + "\n";
  for (int i = 0; i < 1000; ++i) others += "other_" + std::to_string(i) + "\n";
  auto writer = StatusFile::start(statusPath_, files_.str(), online_, 1ms);

  // Stopped and joined however the test ends.
  std::jthread flipper([&](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      ASSERT_TRUE(quarvel::writeFileAtomically(online_, i % 2 ? many : others));
      std::this_thread::sleep_for(2ms);
    }
  });
  // Player counts seen (the start's two names, or one of the two long lists), and how often a
  // read saw another body than the read before it.
  std::set<size_t> seen;
  size_t last = 0;
  int reads = 0, changes = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (changes < 100 && std::chrono::steady_clock::now() < deadline) {
    const auto file = readFile(statusPath_);
    ASSERT_TRUE(file) << "the file was missing at read " << reads;
    const auto j = nlohmann::json::parse(*file, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(j.is_discarded()) << "read " << reads << " saw " << file->size() << " bytes";
    ASSERT_EQ(j["Online"], j["Players"].size());
    const size_t n = j["Players"].size();
    if (reads++ > 0 && n != last) ++changes;
    last = n;
    seen.insert(n);
  }
  flipper.request_stop();
  flipper.join();
  writer->stop();
  // The file really was replaced under the reader, again and again, and only by whole bodies.
  EXPECT_EQ(changes, 100);
  seen.erase(2);
  EXPECT_EQ(seen, (std::set<size_t>{1000, 1500}));
}

TEST_F(StatusFileTest, AFailedWriteIsLoggedOnceAndTriedAgainWhileTheServerRuns) {
  testing::LogCapture log;
  statusPath_ = data_.str() + "/not-yet/status.json";
  ASSERT_NO_FATAL_FAILURE(startServer());
  EXPECT_EQ(rawGet(server_->httpPort(), "/status").status, 200);
  const int game = testing::connectLoopback(server_->gamePort());
  EXPECT_GE(game, 0);
  if (game >= 0) ::close(game);

  // Many looks fail the same way; one line says so.
  std::this_thread::sleep_for(200ms);
  const std::string failed = log.text();
  const std::string line = "status file: \"" + statusPath_ + "\" not written, trying again: ";
  const size_t at = failed.find(line);
  ASSERT_NE(at, std::string::npos) << failed;
  EXPECT_EQ(failed.find(line, at + 1), std::string::npos) << failed;
  EXPECT_NE(failed.find("No such file or directory", at), std::string::npos) << failed;

  std::filesystem::create_directory(data_.path() / "not-yet");
  EXPECT_TRUE(eventually([&] { return readFile(statusPath_) == statusAnswer(); }));
  EXPECT_TRUE(eventually([&] { return log.text().find("written again") != std::string::npos; }))
      << log.text();
}

}  // namespace
}  // namespace server
