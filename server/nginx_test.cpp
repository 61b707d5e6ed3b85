// The set-up README.md gives operators who put nginx in front: Debian's nginx, run as an ordinary
// process with the README's own nginx.conf (paths and port swapped for temporary ones), serves the
// status file that the in-process server keeps and the offered folder, also once a publish has
// made the folder a link to its generation, with the publish's NAME.zst and patch (checked by
// decoding them). Its answers are compared with quarvel-server's own for the same requests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "base/atomic_file.h"
#include "proto/served_names.h"
#include "server/publish.h"
#include "server/server.h"
#include "server/testing/test_util.h"
#include "server/testing/zstd_check.h"

extern char** environ;

namespace server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::headerValue;
using testing::rawGet;
namespace fs = std::filesystem;

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The nginx.conf block of the README: the lines inside the code fence between the markers, or ""
// when the markers or the fence are missing.
std::string readmeConfig() {
  const std::string readme = readWhole(QUARVEL_SERVER_README);
  const size_t begin = readme.find("<!-- nginx.conf begin -->");
  const size_t end = readme.find("<!-- nginx.conf end -->");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  const std::string block = readme.substr(begin, end - begin);
  const size_t open = block.find("```nginx\n");
  const size_t close = block.rfind("```");
  if (open == std::string::npos || close <= open) return "";
  return block.substr(open + 9, close - open - 9);
}

// Replaces every `from` in `text`; false when there was none.
bool replaceAll(std::string& text, const std::string& from, const std::string& to) {
  bool found = false;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    found = true;
  }
  return found;
}

// A loopback port that was free a moment ago (nginx binds it by number).
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// nginx in the foreground (daemon off) in a process group of its own, its output and logs in
// `prefix`. Stopped on destruction, also when the test fails half-way.
class Nginx {
 public:
  Nginx(const std::string& prefix, const std::string& conf) : prefix_(prefix) {
    const std::vector<std::string> argv{QUARVEL_NGINX,
                                        "-p",
                                        prefix + "/",
                                        "-c",
                                        conf,
                                        "-e",
                                        prefix + "/error.log",
                                        "-g",
                                        "daemon off; pid " + prefix + "/nginx.pid;"};
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string out = prefix + "/output.txt";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Nginx() { stop(); }

  // True once `port` accepts connections; false if nginx ended first or took too long.
  bool waitReady(int port) {
    const auto deadline = Clock::now() + 30s;
    while (pid_ > 0 && Clock::now() < deadline) {
      if (const int fd = testing::connectLoopback(port); fd >= 0) {
        ::close(fd);
        return true;
      }
      if (reap(false)) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // SIGTERM (nginx's fast shutdown: the master stops its workers and exits); the whole group is
  // killed only if it does not end. Returns the master's exit status, or -1.
  int stop() {
    if (pid_ <= 0 || exited_) return status_;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      if (reap(false)) return status_;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(-pid_, SIGKILL);
    reap(true);
    return status_;
  }

  // What nginx said: its error log and anything it printed.
  std::string log() const {
    return "error.log:\n" + readWhole(prefix_ + "/error.log") + "output:\n" +
           readWhole(prefix_ + "/output.txt");
  }

 private:
  bool reap(bool block) {
    int status = 0;
    if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
    exited_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  std::string prefix_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

bool eventually(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + 20s;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(NginxInFront, ServesTheStatusFileAndTheFolderAsQuarvelServerWould) {
  ASSERT_EQ(::access(QUARVEL_NGINX, X_OK), 0) << QUARVEL_NGINX
      " is not installed: this test runs Debian's nginx (package nginx-light, "
      "which ./run setup installs)";

  testing::TempDir root;
  const std::string files = root.str() + "/files";
  const std::string prefix = root.str() + "/nginx";
  const std::string statusPath = root.str() + "/status.json";
  fs::create_directory(files);
  fs::create_directory(prefix);
  std::string game(300000, '\0');
  for (size_t i = 0; i < game.size(); ++i) game[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(quarvel::writeFileAtomically(files + "/Quarvel.exe", game));
  ASSERT_TRUE(quarvel::writeFileAtomically(files + "/QuarvelLauncher.exe", "launcher"));
  ASSERT_TRUE(quarvel::writeFileAtomically(files + "/Игра 1.exe", "cyrillic name"));
  ASSERT_TRUE(quarvel::writeFileAtomically(files + "/news.html", "<p>news</p>"));
  ASSERT_TRUE(quarvel::writeFileAtomically(files + "/.hidden", "hidden"));
  ASSERT_TRUE(quarvel::writeFileAtomically(root.str() + "/secret.txt", "outside"));
  fs::create_symlink(root.str() + "/secret.txt", files + "/link.exe");
  const std::string online = root.write("online.txt", "Alex\n");

  Options o;
  o.dir = files;
  o.db = root.str() + "/players.db";
  o.http = {"127.0.0.1", 0};
  o.game = {"127.0.0.1", 0};
  o.online = online;
  o.statusFile = statusPath;
  o.statusFilePeriod = 20ms;
  auto srv = Server::start(o);
  ASSERT_TRUE(srv) << srv.error().text;
  const int ours = (*srv)->httpPort();

  std::string conf = readmeConfig();
  ASSERT_FALSE(conf.empty()) << "no ```nginx block between the nginx.conf markers in "
                             << QUARVEL_SERVER_README;
  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  // Everything nginx writes stays in the temporary folder, so no root is needed.
  std::string testOnly = "    access_log " + prefix + "/access.log;\n";
  for (const std::string t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    testOnly += "    " + t + "_temp_path " + prefix + "/" + t + ";\n";
  }
  const struct {
    std::string from, to;
  } swaps[] = {
      {"listen 25591;", "listen 127.0.0.1:" + std::to_string(port) + ";"},
      {"/var/lib/quarvel/status.json", statusPath},
      {"/srv/quarvel/files", files},
      {"http {\n", "http {\n" + testOnly},
  };
  for (const auto& s : swaps) {
    ASSERT_TRUE(replaceAll(conf, s.from, s.to))
        << "the README's nginx.conf has no \"" << s.from << "\" any more:\n"
        << conf;
  }
  const std::string confPath = prefix + "/nginx.conf";
  ASSERT_TRUE(quarvel::writeFileAtomically(confPath, conf));

  Nginx nginx(prefix, confPath);
  ASSERT_TRUE(nginx.waitReady(port)) << nginx.log();

  const auto ourStatus = rawGet(ours, "/status");
  const auto theirStatus = rawGet(port, "/status");
  EXPECT_EQ(theirStatus.status, 200);
  EXPECT_EQ(theirStatus.body, ourStatus.body);
  EXPECT_EQ(headerValue(ourStatus.headers, "Content-Type"), "application/json");
  EXPECT_EQ(headerValue(theirStatus.headers, "Content-Type"),
            headerValue(ourStatus.headers, "Content-Type"));
  EXPECT_NE(theirStatus.body.find("\"Players\":[\"Alex\"]"), std::string::npos) << theirStatus.body;

  // Refusals need not carry the same code (a launcher takes anything but 200 as a failure), but
  // nginx must refuse every name quarvel-server refuses.
  const struct {
    const char* target;
    int ours, nginx;
  } requests[] = {
      {"/files/Quarvel.exe", 200, 200},
      {"/files/QuarvelLauncher.exe", 200, 200},
      {"/files/%D0%98%D0%B3%D1%80%D0%B0%201.exe", 200, 200},
      {"/files/news.html", 200, 200},  // the same type as every other file
      {"/files/missing.exe", 404, 404},
      {"/files/.hidden", 404, 404},
      {"/files/link.exe", 404, 403},  // a symbolic link to a file outside the folder
      {"/files/", 404, 404},
      {"/files/..%2Fsecret.txt", 404, 404},
      {"/files/%2e%2e/secret.txt", 404, 404},
      {"/", 404, 404},
  };
  for (const auto& r : requests) {
    const auto want = rawGet(ours, r.target);
    const auto got = rawGet(port, r.target);
    EXPECT_EQ(want.status, r.ours) << r.target;
    EXPECT_EQ(got.status, r.nginx) << r.target;
    if (r.ours != 200) continue;
    EXPECT_TRUE(got.body == want.body) << r.target << ": " << got.body.size() << " bytes";
    EXPECT_EQ(got.contentLength, want.contentLength) << r.target;
    EXPECT_EQ(headerValue(got.headers, "Content-Type"), headerValue(want.headers, "Content-Type"))
        << r.target;
  }
  EXPECT_EQ(rawGet(port, "/files/Quarvel.exe").contentLength, static_cast<long>(game.size()));

  // A player joins and a new game is published (the folder becomes a link to the published
  // generation): nginx serves the new game through the link, its NAME.zst and its patch from the
  // game before, and its /status follows the file.
  ASSERT_TRUE(quarvel::writeFileAtomically(online, "Alex\nЖора\n"));
  std::string game2 = game;
  game2.replace(150000, 12, "game v2 code");
  const std::string staged = root.write("game-v2.exe", game2);
  PublishOptions publishing;
  publishing.dir = files;
  publishing.game = staged;
  auto published = publish(publishing);
  ASSERT_TRUE(published) << published.error().text;
  ASSERT_TRUE(fs::is_symlink(files));
  std::string seen;
  EXPECT_TRUE(eventually([&] {
    seen = rawGet(port, "/status").body;
    return seen.find(testing::expectedVersion(game2)) != std::string::npos &&
           seen.find("Жора") != std::string::npos;
  })) << seen;
  EXPECT_EQ(seen, rawGet(ours, "/status").body);
  EXPECT_TRUE(rawGet(port, "/files/Quarvel.exe").body == game2);
  const struct {
    std::string name, reference;
  } frames[] = {
      {proto::compressedName(proto::kServedGame), ""},
      {proto::patchName(proto::kServedGame, testing::expectedVersion(game)), game},
  };
  for (const auto& f : frames) {
    const auto want = rawGet(ours, "/files/" + f.name);
    const auto got = rawGet(port, "/files/" + f.name);
    EXPECT_EQ(got.status, 200) << f.name;
    EXPECT_TRUE(got.body == want.body) << f.name;
    EXPECT_EQ(got.contentLength, static_cast<long>(got.body.size())) << f.name;
    EXPECT_EQ(headerValue(got.headers, "Content-Type"), headerValue(want.headers, "Content-Type"))
        << f.name;
    EXPECT_EQ(testing::frameProblem(got.body, f.reference, game2), "") << f.name;
  }
  EXPECT_EQ(rawGet(port, "/files/news.html").body, "<p>news</p>");
  EXPECT_EQ(rawGet(port, "/files/QuarvelLauncher.exe").body, "launcher");
  EXPECT_NE(rawGet(port, "/files/.quarvel-published.json").status, 200);
  EXPECT_NE(rawGet(port, "/files/link.exe").status, 200);

  EXPECT_EQ(nginx.stop(), 0) << nginx.log();
  const std::string errors = nginx.log();
  EXPECT_EQ(errors.find("[emerg]"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("[crit]"), std::string::npos) << errors;
}

}  // namespace
}  // namespace server
