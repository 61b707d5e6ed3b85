// A publish killed with SIGKILL, at each of its steps (PublishOptions::onStep) and at moments in
// between, in a child process: the offered folder serves one whole set, the old one or the new
// one, never a mix (each program, its NAME.zst and its patches checked against each other by
// decoding), and the next publish works and clears what the killed one left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "proto/served_names.h"
#include "server/publish.h"
#include "server/testing/program_bytes.h"
#include "server/testing/served_set.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::expectedVersion;
using testing::servedProblem;
using testing::ServedProgram;

const std::string kGame(proto::kServedGame);
const std::string kLauncher(proto::kServedLauncher);

class PublishKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir());
    fs::create_directory(root_.path() / "stage");
    release_ = testing::codeLike(700, 300000);
    launcher_ = testing::codeLike(701, 100000);
    ASSERT_TRUE(publishNow(nextGame(), launcher_));
    ASSERT_TRUE(publishNow(nextGame()));
  }
  fs::path dir() const { return root_.path() / "files"; }
  fs::path store() const { return root_.path() / "files.generations"; }

  // The next release of the game, known to the checks from now on.
  std::string nextGame() {
    release_ = testing::nextRelease(release_, ++serial_);
    known_[expectedVersion(release_)] = release_;
    return release_;
  }

  PublishOptions options(const std::string& game, const std::string& launcher = "",
                         int level = kDefaultZstdLevel) {
    PublishOptions o;
    o.level = level;
    o.dir = dir().string();
    o.game = root_.write("stage/game-" + std::to_string(serial_) + ".exe", game);
    if (!launcher.empty()) {
      known_[expectedVersion(launcher)] = launcher;
      o.launcher = root_.write("stage/launcher.exe", launcher);
    }
    return o;
  }

  bool publishNow(const std::string& game, const std::string& launcher = "",
                  int level = kDefaultZstdLevel) {
    auto r = publish(options(game, launcher, level));
    EXPECT_TRUE(r) << r.error().text;
    return r.ok();
  }

  // Runs the publish in a child process and kills it: once it reaches `step`, or (no step) after
  // `after`. True when it was killed, false when it had finished by then.
  bool killedPublish(PublishOptions o, const std::string& step, std::chrono::milliseconds after) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (!step.empty()) {
        o.onStep = [&](std::string_view s) {
          if (s != step) return;
          const char c = 1;
          if (::write(fds[1], &c, 1) != 1) ::_exit(3);
          for (;;) ::pause();
        };
      }
      auto r = publish(o);
      ::_exit(r ? 0 : 1);
    }
    ::close(fds[1]);
    if (!step.empty()) {
      pollfd p{fds[0], POLLIN, 0};
      char c = 0;
      EXPECT_EQ(::poll(&p, 1, 120000), 1) << step;
      EXPECT_EQ(::read(fds[0], &c, 1), 1) << "the publish never reached " << step;
    } else {
      std::this_thread::sleep_for(after);
    }
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return WIFSIGNALED(status);
  }

  // The folder serves one whole set; returns the game's version.
  std::string wholeSet() {
    ServedProgram game, launcher;
    EXPECT_EQ(servedProblem(dir(), kGame, known_, &game), "");
    EXPECT_EQ(servedProblem(dir(), kLauncher, known_, &launcher), "");
    EXPECT_EQ(launcher.version, expectedVersion(launcher_));
    return game.version;
  }

  // After a publish that finished: nothing of a killed one is left.
  void nothingLeft() {
    std::set<std::string> numbered;
    for (const auto& e : fs::directory_iterator(store())) {
      const std::string n = e.path().filename().string();
      if (n.find_first_not_of("0123456789") == std::string::npos) numbered.insert(n);
    }
    EXPECT_EQ(numbered.size(), 2u);  // the current generation and the one before
    for (const auto& e : fs::directory_iterator(root_.path())) {
      EXPECT_EQ(e.path().filename().string().find(".files.link."), std::string::npos);
    }
    size_t bases = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(store() / "patch-base" / kGame)) {
      ++bases;
    }
    EXPECT_LE(bases, 4u);
  }

  testing::TempDir root_;
  testing::Releases known_;
  std::string release_, launcher_;
  uint32_t serial_ = 0;
};

TEST_F(PublishKillTest, AKillAtAnyStepLeavesOneWholeSet) {
  for (const std::string step : {"copied", "bases", "compressed", "kept", "durable", "switched"}) {
    SCOPED_TRACE(step);
    const std::string before = expectedVersion(release_);
    const std::string game = nextGame();
    ASSERT_TRUE(killedPublish(options(game, "", 3), step, 0ms));
    EXPECT_EQ(wholeSet(), step == "switched" ? expectedVersion(game) : before);
    ASSERT_TRUE(publishNow(nextGame(), "", 3));
    EXPECT_EQ(wholeSet(), expectedVersion(release_));
    nothingLeft();
  }
}

// At a fast level, so that the moments spread over the whole publish, not its compression alone.
TEST_F(PublishKillTest, AKillAtAnyMomentLeavesOneWholeSet) {
  int killed = 0;
  const auto moments = {0ms,  1ms,  2ms,  4ms,   7ms,   10ms,  15ms,  20ms, 30ms,
                        45ms, 65ms, 90ms, 130ms, 200ms, 300ms, 450ms, 700ms};
  for (const auto after : moments) {
    SCOPED_TRACE(after.count());
    const std::string before = expectedVersion(release_);
    const std::string game = nextGame();
    killed += killedPublish(options(game, "", 1), "", after);
    const std::string served = wholeSet();
    EXPECT_TRUE(served == before || served == expectedVersion(game)) << served;
    ASSERT_TRUE(publishNow(nextGame(), "", 1));
    EXPECT_EQ(wholeSet(), expectedVersion(release_));
    nothingLeft();
  }
  std::printf("%d of %zu publishes killed before they finished\n", killed, moments.size());
  EXPECT_GE(killed, 1);
}

}  // namespace
}  // namespace server
