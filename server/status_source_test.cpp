#include "server/status_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/testing/hash_counter.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using testing::expectedVersion;
using testing::TempDir;

nlohmann::json status(const std::vector<std::string>& players, const std::string& version,
                      const std::string& launcher) {
  return {{"Online", players.size()},
          {"Players", players},
          {"Version", version},
          {"Launcher", launcher}};
}

// Sets the modification time to `seconds`, so a same-size rewrite is told apart whatever the
// file system's timestamp granularity.
void setMtime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Each change shows in the very next body; while nothing changes the body is reused, and no file
// is hashed or read again.
TEST(StatusSource, EveryChangeShowsInTheNextBodyAndOnlyAChangeRebuildsIt) {
  TempDir files, data;
  const std::string online = data.write("online.txt", "Alex\n");
  const std::string other = data.write("other.txt", "Bo\n");
  const std::string game = files.write("Quarvel.exe", "game v1");
  const std::string launcher = files.write("QuarvelLauncher.exe", "launcher v1");
  const std::string v1 = expectedVersion("game v1"), l1 = expectedVersion("launcher v1");
  testing::HashCounter counter;
  StatusSource source(files.str(), online, kSettle, &counter);

  const struct {
    const char* what;
    std::function<void()> change;
    nlohmann::json expected;
    bool rebuilt;
  } steps[] = {
      {"first body", [] {}, status({"Alex"}, v1, l1), true},
      {"the game rewritten with the same size",
       [&] {
         files.write("Quarvel.exe", "game v2");
         setMtime(game, 1000000000);
       },
       status({"Alex"}, expectedVersion("game v2"), l1), true},
      {"a player joins", [&] { data.write("online.txt", "Alex\nЖора\n"); },
       status({"Alex", "Жора"}, expectedVersion("game v2"), l1), true},
      {"the online list becomes a link (followed)",
       [&] {
         fs::remove(online);
         fs::create_symlink(other, online);
       },
       status({"Bo"}, expectedVersion("game v2"), l1), true},
      {"the list behind the link changes", [&] { data.write("other.txt", "Bo\nCy\n"); },
       status({"Bo", "Cy"}, expectedVersion("game v2"), l1), true},
      {"the game becomes a link (not offered)",
       [&] {
         fs::remove(game);
         fs::create_symlink(launcher, game);
       },
       status({"Bo", "Cy"}, "", l1), true},
      {"the game becomes a FIFO (still nothing offered: nothing to rebuild)",
       [&] {
         fs::remove(game);
         ASSERT_EQ(::mkfifo(game.c_str(), 0600), 0);
       },
       status({"Bo", "Cy"}, "", l1), false},
      {"the game is back",
       [&] {
         fs::remove(game);
         files.write("Quarvel.exe", "game v3");
       },
       status({"Bo", "Cy"}, expectedVersion("game v3"), l1), true},
      {"the launcher is withdrawn", [&] { fs::remove(launcher); },
       status({"Bo", "Cy"}, expectedVersion("game v3"), ""), true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const int buildsBefore = source.builds();
    s.change();
    // The first body after a change of a program may still carry its last complete version: the
    // hash runs on the cache's own thread. The body after the hash has the change.
    source.body();
    ASSERT_TRUE(counter.waitUntilHashed(std::chrono::seconds(20)));
    const std::string body = source.body();
    EXPECT_EQ(nlohmann::json::parse(body), s.expected);
    if (!s.rebuilt) {
      EXPECT_EQ(source.builds(), buildsBefore);
    }
    const int builds = source.builds();
    const int hashes = counter.count();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(source.body(), body);
    EXPECT_EQ(source.builds(), builds);
    EXPECT_EQ(counter.count(), hashes);
  }
}

// A program being rewritten in place is not hashed on every request: once it has changed twice
// within the settle time, it is hashed when it has kept one identity for that long.
TEST(StatusSource, AFileThatKeepsChangingIsHashedOnceItHasKeptStill) {
  TempDir files;
  files.write("Quarvel.exe", "v0");
  testing::HashCounter counter;
  StatusSource source(files.str(), "", std::chrono::milliseconds(1000), &counter);
  const int before = counter.count();
  std::string last;
  for (int i = 1; i <= 30; ++i) {
    last = "v" + std::string(static_cast<size_t>(i), 'x');  // a new size each time
    files.write("Quarvel.exe", last);
    source.body();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The first change is hashed at once; the following ones come too fast to be. (A loaded
  // machine only makes the writes slower, never faster, so this bound holds under load if the
  // writes keep coming within the settle time; the generous margin absorbs a stall or two.)
  EXPECT_LE(counter.count() - before, 4);
  source.body();
  ASSERT_TRUE(counter.waitUntilHashed(std::chrono::seconds(20)));
  EXPECT_EQ(nlohmann::json::parse(source.body())["Version"], expectedVersion(last));
}

TEST(StatusSource, NoOnlineFileListsNobody) {
  TempDir files;
  StatusSource source(files.str(), "");
  EXPECT_EQ(nlohmann::json::parse(source.body()), status({}, "", ""));
  source.body();
  EXPECT_EQ(source.builds(), 1);
}

}  // namespace
}  // namespace server
