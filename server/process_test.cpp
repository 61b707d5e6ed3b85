// The shipped program as an operator runs it: a child process on free loopback ports, stopped by
// SIGTERM. Also the launcher's login bytes as the wire tool writes them, piped over a socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>

#include "proto/codec.h"
#include "proto/conn.h"
#include "server/testing/test_util.h"

// The test's own environment is handed to posix_spawn below, so the child sees the same variables.
// POSIX leaves this declaration to the program.
extern char** environ;

namespace server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child process whose standard error is collected through a pipe.
class Child {
 public:
  // Starts argv[0], which must be a path because posix_spawn does not search PATH. When the pipe
  // or the spawn fails, pid_ is left at -1, which the first test asserts against before going on.
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 makes on standard
    // error does not carry the flag, so that one stays open across the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlive the spawn call. The cast is there
    // because posix_spawn takes non-const char pointers.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // With the parent's write end closed above, reading reports the end of the pipe once the child
    // is gone. Keeping that end open would make readUntil run to its limit instead.
    err_ = fds[0];
  }
  // Kills and reaps a child that wait() has not reaped, so a failed ASSERT leaves no server
  // running. After a successful wait() the pid may belong to another process, hence the exited_
  // check.
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }

  // Reads standard error until `done` holds for what was read so far, the pipe ends, or `limit`.
  const std::string& readUntil(const std::function<bool(const std::string&)>& done,
                               std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buf[4096];
    // Text from earlier calls stays in stderr_ and is tested first, so a condition that already
    // holds returns without reading. Each call returns everything since the start.
    while (!done(stderr_) && Clock::now() < deadline) {
      pollfd p{err_, POLLIN, 0};
      // Polling in slices of 200 ms lets the loop look at the deadline again while the child is
      // silent. An interrupted poll simply goes round once more.
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0) break;
      stderr_.append(buf, static_cast<size_t>(n));
    }
    return stderr_;
  }

  // Exit status after waiting up to `limit`, or -1.
  int wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes this a check rather than a block, repeated every 20 ms until the limit. On a
      // timeout exited_ stays false, so the destructor still kills the child.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Death by a signal is reported as a shell does: SIGKILL, number 9, gives 137. It
        // therefore cannot pass for the exit status 0 that a clean stop needs.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  bool exited_ = false;
  std::string stderr_;
};

// Sends `bytes` to the login port, half-closes, returns the reply's bytes.
std::string sendAndReceive(int port, const std::string& bytes) {
  return testing::sendAndReadAll(port, bytes, 30s);
}

TEST(ServerProcess, ServesLogsAndStopsCleanlyOnSigterm) {
  // Two folders, because the server refuses a database inside --dir, as the second test shows.
  testing::TempDir files, data;
  files.write("Quarvel.exe", "game");
  // Port 0 lets the kernel pick free ports, so parallel runs do not collide. The chosen numbers
  // are known only from the log line matched below.
  Child child({QUARVEL_SERVER_BIN, "--dir", files.str(), "--db", data.str() + "/p.db", "--http",
               "127.0.0.1:0", "--game", "127.0.0.1:0"});
  ASSERT_GT(child.pid(), 0);
  const std::regex started("http on 127\\.0\\.0\\.1:(\\d+), logins on 127\\.0\\.0\\.1:(\\d+)");
  std::smatch m;
  const std::string log =
      child.readUntil([&](const std::string& s) { return std::regex_search(s, m, started); }, 30s);
  // The match results point into the string searched, and log is a local copy that outlives them.
  // Searching it again keeps m[1] and m[2] valid whatever happens to the child's buffer.
  ASSERT_TRUE(std::regex_search(log, m, started)) << log;
  const int httpPort = std::stoi(m[1]);
  const int gamePort = std::stoi(m[2]);

  const auto status = testing::rawGet(httpPort, "/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.body.find(testing::expectedVersion("game")), std::string::npos);

  proto::ConnOptions co;
  co.read = 30s;
  auto conn = proto::Dial("127.0.0.1:" + std::to_string(gamePort), co);
  ASSERT_TRUE(conn) << conn.error().text;
  proto::Msg out, in;
  // This login creates Player1 in the empty database. The later login with another password
  // depends on it: without a stored player there would be no wrong password to report.
  out.Login =
      proto::Login{.Nick = "Player1", .Pass = "hunter2-secret", .Version = 10, .Check = true};
  ASSERT_TRUE((*conn)->Send(out));
  ASSERT_TRUE((*conn)->Recv(in));
  EXPECT_EQ(in.Fail, "");
  (void)(*conn)->Close();

#ifdef QUARVEL_WIRE_BIN
  // The wire tool's output is exactly what the launcher sends; the server's answer decodes.
  std::string bytes;
  if (FILE* p = ::popen(QUARVEL_WIRE_BIN " login Player1 wrong-one", "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) bytes.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
  }
  ASSERT_FALSE(bytes.empty());
  const std::string reply = sendAndReceive(gamePort, bytes);
  proto::MemoryReader r(reply);
  proto::StreamDecoder dec(r);
  proto::Msg decoded;
  ASSERT_TRUE(dec.Decode(decoded)) << reply.size();
  // The text is Russian for "Wrong password".
  EXPECT_EQ(decoded.Fail, "Неверный пароль");
#else
  (void)sendAndReceive;
  std::fprintf(stderr, "quarvel-wire not built: the wire tool's login was not piped\n");
#endif

  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  // Zero means the server handled the signal and exited by itself. Dying from an unhandled
  // SIGTERM, number 15, would give 143.
  EXPECT_EQ(child.wait(30s), 0);
  // The condition never holds, so this collects the rest of the log up to the end of the pipe.
  const std::string all = child.readUntil([](const std::string&) { return false; }, 5s);
  EXPECT_NE(all.find("GET \"/status\" 200"), std::string::npos) << all;
  EXPECT_NE(all.find("nick=\"Player1\" accepted: new player"), std::string::npos) << all;
  EXPECT_NE(all.find("SIGTERM"), std::string::npos) << all;
  // Neither password may appear in the log. Searching for the first part of the accepted one also
  // catches a shortened copy.
  EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  EXPECT_EQ(all.find("wrong-one"), std::string::npos) << all;
}

TEST(ServerProcess, RefusesToStartOnBadOptionsOrADatabaseInsideTheFolder) {
  testing::TempDir files;
  testing::TempDir data;
  const std::string db = data.str() + "/p.db";
  // Everything a server needs but the status file.
  const auto withStatusFile = [&](const std::string& path) {
    return std::vector<std::string>{"--dir",  files.str(),  "--db",   db,
                                    "--http", "127.0.0.1:0", "--game", "127.0.0.1:0",
                                    "--status-file", path};
  };
  // Each row is the arguments, the exit status and a piece of the expected message. Status 2 is
  // for a missing required option, 1 for options whose values are refused.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--help"}, 0, ""},
      {{"--http", "127.0.0.1:0"}, 2, "--dir is required"},
      {{"--dir", files.str(), "--db", files.str() + "/p.db", "--http", "127.0.0.1:0", "--game",
        "127.0.0.1:0"},
       1,
       "inside --dir"},
      {{"--dir", files.str() + "/missing", "--http", "127.0.0.1:0"}, 1, "not a folder"},
      // Writing the status file there would destroy the players or the file server's folder.
      {withStatusFile(db), 1, "would overwrite the database file"},
      {withStatusFile(data.str() + "/../" + data.path().filename().string() + "/p.db-wal"), 1,
       "would overwrite the database file " + db + "-wal"},
      {withStatusFile(data.str() + "/p.db-journal"), 1, "would overwrite the database file"},
      {withStatusFile(data.str()), 1, "--status-file " + data.str() + ": is a folder"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{QUARVEL_SERVER_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child child(argv);
    EXPECT_EQ(child.wait(30s), c.status) << c.says;
    // The pipe still holds what the child wrote after it has exited, so reading after wait() loses
    // nothing.
    const std::string err = child.readUntil([](const std::string&) { return false; }, 5s);
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    if (c.status != 0) {
      // The message must begin with this prefix: rfind from position 0 can match only at the
      // start.
      EXPECT_EQ(err.rfind("error: ", 0), 0u) << err;
    }
  }
}

}  // namespace
}  // namespace server
