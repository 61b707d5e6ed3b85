// quarvel-bench-server: /status requests per second and /files/ throughput of the reference server
// on loopback, each next to the same request served by a plain static file server started in the
// same run (nginx when installed, else Python's http.server), printed as figures and ratios.
//
// Bounded: every measurement runs for a fixed time or a fixed number of downloads, and every
// process it starts is stopped before it exits. Loopback only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "server/server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kFileBytes = 64u << 20;
constexpr int kDownloads = 6;
constexpr int kStatusClients = 4;
constexpr auto kStatusTime = 2s;

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool waitForHttp(int port, const std::string& path) {
  const auto deadline = Clock::now() + 20s;
  while (Clock::now() < deadline) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(1);
    if (auto r = c.Get(path.c_str()); r && r->status == 200) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// A static file server in a child process, stopped by the destructor.
class Baseline {
 public:
  Baseline(const fs::path& dir, const fs::path& work) {
    port_ = freePort();
    std::vector<std::string> argv;
    if (const auto nginx = findProgram("nginx"); !nginx.empty()) {
      const fs::path conf = work / "nginx.conf";
      std::ofstream(conf) << "daemon off; worker_processes 2; pid " << (work / "nginx.pid").string()
                          << "; error_log " << (work / "nginx.err").string()
                          << "; events {} http { access_log off; sendfile on; server { listen "
                             "127.0.0.1:"
                          << port_ << "; root " << dir.string() << "; } }\n";
      argv = {nginx, "-c", conf.string(), "-p", work.string()};
      name_ = "nginx";
    } else {
      argv = {findProgram("python3"), "-m",        "http.server",
              std::to_string(port_),  "--bind",    "127.0.0.1",
              "--directory",          dir.string()};
      name_ = "python3 http.server";
    }
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Baseline() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  const std::string& name() const { return name_; }
  bool started() const { return pid_ > 0; }

 private:
  static std::string findProgram(const std::string& name) {
    for (const char* d : {"/usr/sbin", "/usr/bin", "/usr/local/bin", "/usr/local/sbin"}) {
      const fs::path p = fs::path(d) / name;
      if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    if (name == "python3") return "/usr/bin/python3";
    return "";
  }
  pid_t pid_ = -1;
  int port_ = 0;
  std::string name_;
};

// Requests per second over `kStatusClients` keep-alive clients for `kStatusTime`.
double requestsPerSecond(int port, const std::string& path) {
  std::atomic<long> done{0}, failed{0};
  std::vector<std::thread> threads;
  const auto end = Clock::now() + kStatusTime;
  const auto start = Clock::now();
  for (int i = 0; i < kStatusClients; ++i) {
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      while (Clock::now() < end) {
        auto r = c.Get(path.c_str());
        (r && r->status == 200 ? done : failed)++;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) std::printf("  (%ld failed requests on port %d)\n", failed.load(), port);
  return done / secs;
}

// MB/s (10^6 bytes) of `kDownloads` sequential downloads of `path`; 0 if a body came out short.
double downloadRate(int port, const std::string& path) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60, 0);
  size_t total = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kDownloads; ++i) {
    size_t got = 0;
    auto r = c.Get(path.c_str(), [&](const char*, size_t n) {
      got += n;
      return true;
    });
    if (!r || r->status != 200 || got != kFileBytes) return 0;
    total += got;
  }
  return total / 1e6 / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  const fs::path work =
      fs::temp_directory_path() / ("quarvel-bench-server-" + std::to_string(::getpid()));
  const fs::path files = work / "files";
  fs::create_directories(files);
  {
    std::string block(1 << 20, '\0');
    std::mt19937 rng(1);
    for (auto& c : block) c = static_cast<char>(rng());
    std::ofstream f(files / "Quarvel.exe", std::ios::binary);
    for (size_t i = 0; i < kFileBytes / block.size(); ++i) f << block;
    std::ofstream(files / "QuarvelLauncher.exe", std::ios::binary) << block;
  }

  server::Options o;
  o.dir = files.string();
  o.db = (work / "players.db").string();
  o.http.port = 0;
  o.game.port = 0;
  auto srv = server::Server::start(o);
  if (!srv) {
    std::fprintf(stderr, "quarvel-bench-server: %s\n", srv.error().text.c_str());
    return 1;
  }
  const int ours = (*srv)->httpPort();
  // The same /status body as a static file, so the baseline serves the same bytes.
  server::OnlineList nobody("");
  std::ofstream(files / "status.json") << server::statusJson((*srv)->http().versions(), nobody);

  Baseline base(files, work);
  if (!base.started() || !waitForHttp(base.port(), "/status.json")) {
    std::fprintf(stderr, "quarvel-bench-server: %s did not start\n", base.name().c_str());
    return 1;
  }

  // The server logs one line per request; measure with that cost but without flooding the
  // terminal.
  const int savedErr = ::dup(STDERR_FILENO);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, STDERR_FILENO);
  const double statusOurs = requestsPerSecond(ours, "/status");
  const double statusBase = requestsPerSecond(base.port(), "/status.json");
  const double fileOurs = downloadRate(ours, "/files/Quarvel.exe");
  const double fileBase = downloadRate(base.port(), "/Quarvel.exe");
  ::dup2(savedErr, STDERR_FILENO);

  std::printf("quarvel-server on loopback; baseline: %s serving the same bytes, same run\n",
              base.name().c_str());
  std::printf(
      "  GET /status, %d keep-alive clients, %lds: %.0f req/s; baseline (static file): "
      "%.0f req/s; ratio %.2f\n",
      kStatusClients, static_cast<long>(kStatusTime.count()), statusOurs, statusBase,
      statusBase > 0 ? statusOurs / statusBase : 0.0);
  std::printf(
      "  GET /files/ of %zu MiB, %d downloads: %.0f MB/s; baseline: %.0f MB/s; ratio %.2f\n",
      kFileBytes >> 20, kDownloads, fileOurs, fileBase, fileBase > 0 ? fileOurs / fileBase : 0.0);

  (*srv)->stop();
  std::error_code ec;
  fs::remove_all(work, ec);
  return fileOurs > 0 && fileBase > 0 ? 0 : 1;
}
