// quarvel-bench-server: the reference server's HTTP side next to nginx, both started by this
// program and measured in the same run on the same bytes: GET /status requests per second at 8
// and 64 connections (wrk), and downloads of a 64 MiB file (MB/s), each as a ratio
// quarvel-server / nginx against its target; then the login port: honest logins accepted per
// second alone and during a flood of fresh nicknames from 16 addresses x 64 connections.
//
//   quarvel-bench-server [--rounds N] [--seconds S]     (default: 5 rounds of 3 s runs)
//
// Each round measures both servers back to back, and which goes first swaps every round, so a
// change in the machine's load falls on both; a figure is the median of its rounds. Under each
// rate is the CPU time each server spent per request (or MB), read from the kernel for the
// server's own threads and processes: other work on a shared machine moves it far less than the
// rates, and its ratio is what the rate ratio would be with a core for each server. The load
// average is printed before and after. Needs nginx and wrk (`./run setup`
// installs both) and fails with a clear message without them. Every process it starts is stopped
// before it exits, also on failure or interruption. Loopback only.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/server/child_process.h"
#include "bench/server/cpu_usage.h"
#include "bench/server/http_probe.h"
#include "bench/server/login_flood.h"
#include "bench/server/nginx_baseline.h"
#include "bench/server/wrk_run.h"
#include "server/server.h"

namespace {

namespace fs = std::filesystem;
using namespace serverbench;
using quarvel::Result;

constexpr uint64_t kFileBytes = 64u << 20;
constexpr size_t kBlockBytes = 1u << 20;  // the file is this random block, repeated
constexpr int kWrkThreads = 1;            // one core for the client, one for the server
constexpr int kMostConnections = 64;

// Where our own lines go: standard error stays on /dev/null while we measure (the server logs a
// line per request there), so messages use a copy of the original descriptor.
FILE* gOut = stderr;

struct Config {
  int rounds = 5;
  int seconds = 3;
};

std::optional<Config> parseArgs(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    int* target = a == "--rounds" ? &c.rounds : a == "--seconds" ? &c.seconds : nullptr;
    if (!target || i + 1 == argc) return std::nullopt;
    *target = std::atoi(argv[++i]);
  }
  if (c.rounds < 1 || c.rounds > 20 || c.seconds < 1 || c.seconds > 60) return std::nullopt;
  return c;
}

std::string findProgram(const std::string& name) {
  for (const char* d : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    const fs::path p = fs::path(d) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// A private folder under the temp folder, removed with everything in it.
class WorkDir {
 public:
  static Result<WorkDir> create() {
    std::string pattern = (fs::temp_directory_path() / "quarvel-bench-server-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return quarvel::errnoError("mkdtemp " + pattern);
    ::chmod(pattern.c_str(), 0755);  // for nginx's workers, see umask in main
    return WorkDir(pattern);
  }
  WorkDir(WorkDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// The whole body of GET `path` must be `block` repeated to kFileBytes.
Result<void> checkFile(int port, const std::string& path, const std::string& block) {
  uint64_t offset = 0;
  bool same = true;
  auto r = httpGet(port, path, [&](std::string_view piece) {
    while (!piece.empty() && same) {
      const size_t at = offset % block.size();
      const size_t n = std::min(piece.size(), block.size() - at);
      same = std::memcmp(piece.data(), block.data() + at, n) == 0;
      piece.remove_prefix(n);
      offset += n;
    }
  });
  if (!r) return r.error();
  if (!same || offset != kFileBytes) {
    return quarvel::Error{"GET " + path + " on port " + std::to_string(port) +
                          " does not give the file's bytes"};
  }
  return {};
}

// What one run did: how many units (requests, MB) in how long.
struct Amount {
  double units = 0;
  double seconds = 0;
};

// One server under test: where it listens and what its CPU time is read from.
struct Target {
  int port;
  const CpuMeter* cpu;
};

// Per round: units per second, and the server's CPU microseconds per unit.
struct Series {
  std::vector<double> rate, cpu;
};

struct Figure {
  std::string name;
  std::string unit;     // of the rate
  std::string cpuUnit;  // what the CPU time is per
  double target;
  Series ours, nginx;
  std::string failure;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Measures both servers `rounds` times, alternating which goes first; stops at the first error.
void measure(Figure& f, int rounds, const Target& ours, const Target& nginx,
             const std::function<Result<Amount>(int port)>& one) {
  for (int r = 0; r < rounds && f.failure.empty() && !interrupted(); ++r) {
    for (int side = 0; side < 2; ++side) {
      const bool oursNow = (side == 0) == (r % 2 == 0);
      const Target& t = oursNow ? ours : nginx;
      const uint64_t before = t.cpu->nanos();
      auto a = one(t.port);
      const uint64_t after = t.cpu->nanos();
      if (!a) {
        f.failure = std::string(oursNow ? "quarvel-server" : "nginx") + ": " + a.error().text;
        break;
      }
      Series& s = oursNow ? f.ours : f.nginx;
      s.rate.push_back(a->units / a->seconds);
      s.cpu.push_back(static_cast<double>(after - before) / 1e3 / a->units);
    }
  }
}

std::string joined(const std::vector<double>& v, const char* format) {
  std::string out;
  char buf[32];
  for (double x : v) {
    std::snprintf(buf, sizeof buf, format, x);
    out += (out.empty() ? "" : ", ") + std::string(buf);
  }
  return out;
}

// The table; true when every figure was measured.
bool printTable(const std::vector<Figure>& figures) {
  bool ok = true;
  std::printf("\n%-30s %15s %15s %6s %8s %4s\n", "", "quarvel-server", "nginx", "ratio",
              "target", "met");
  for (const Figure& f : figures) {
    if (!f.failure.empty()) {
      std::printf("%-30s not measured: %s\n", f.name.c_str(), f.failure.c_str());
      ok = false;
      continue;
    }
    const double a = median(f.ours.rate), b = median(f.nginx.rate), ratio = b > 0 ? a / b : 0;
    char sa[32], sb[32], target[16];
    std::snprintf(sa, sizeof sa, "%.0f %s", a, f.unit.c_str());
    std::snprintf(sb, sizeof sb, "%.0f %s", b, f.unit.c_str());
    std::snprintf(target, sizeof target, ">= %.2f", f.target);
    std::printf("%-30s %15s %15s %6.2f %8s %4s\n", f.name.c_str(), sa, sb, ratio, target,
                ratio >= f.target ? "yes" : "NO");
    // The CPU each server spent per unit, as the same kind of ratio (nginx's / ours): what the
    // rate ratio would be if each server had a core to itself.
    const double ca = median(f.ours.cpu), cb = median(f.nginx.cpu);
    std::snprintf(sa, sizeof sa, "%.1f us", ca);
    std::snprintf(sb, sizeof sb, "%.1f us", cb);
    const std::string cpuName = "  server CPU per " + f.cpuUnit;
    std::printf("%-30s %15s %15s %6.2f\n", cpuName.c_str(), sa, sb, ca > 0 ? cb / ca : 0);
    std::printf("  rounds (%s): quarvel-server %s; nginx %s\n", f.unit.c_str(),
                joined(f.ours.rate, "%.0f").c_str(), joined(f.nginx.rate, "%.0f").c_str());
  }
  return ok;
}

int run(const Config& config) {
  const std::string nginxProgram = findProgram("nginx");
  const std::string wrkProgram = findProgram("wrk");
  if (nginxProgram.empty() || wrkProgram.empty()) {
    std::fprintf(gOut,
                 "quarvel-bench-server: %s not found in /usr/sbin, /usr/bin or /usr/local; it "
                 "measures against nginx with wrk (`./run setup` installs nginx-light and wrk)\n",
                 nginxProgram.empty() ? "nginx" : "wrk");
    return 1;
  }
  auto work = WorkDir::create();
  if (!work) {
    std::fprintf(gOut, "quarvel-bench-server: %s\n", work.error().text.c_str());
    return 1;
  }
  const fs::path files = work->path() / "files";
  fs::create_directories(files);
  std::string block(kBlockBytes, '\0');
  {
    std::mt19937 rng(1);
    for (auto& c : block) c = static_cast<char>(rng());
    std::ofstream f(files / "Quarvel.exe", std::ios::binary);
    for (uint64_t i = 0; i < kFileBytes / block.size(); ++i) f << block;
    std::ofstream(files / "QuarvelLauncher.exe", std::ios::binary) << block;
  }
  auto fail = [](const std::string& text) {
    std::fprintf(gOut, "quarvel-bench-server: %s\n", text.c_str());
    return 1;
  };

  server::Options o;
  o.dir = files.string();
  o.db = (work->path() / "players.db").string();
  o.http.port = 0;
  o.game.port = 0;
  // All load comes from one address, 64 connections at most: exactly the default cap per address.
  // A connection the server closes after its 1000th request frees its place before its last
  // answer goes out, so wrk's reconnect on reading that answer is let in.
  server::HttpLimits limits;
  const std::vector<pid_t> threadsBefore = threadsOfThisProcess();
  auto srv = server::Server::start(o, {}, {}, limits);
  if (!srv) return fail(srv.error().text);
  const CpuMeter oursCpu = CpuMeter::newThreadsSince(threadsBefore);
  const Target ours{(*srv)->httpPort(), &oursCpu};

  // nginx serves the very bytes quarvel-server answers (this also hashes the files once, so
  // no measured request pays for that).
  auto status = httpGetBody(ours.port, "/status");
  if (!status) return fail("quarvel-server: " + status.error().text);
  const fs::path statusFile = work->path() / "status.json";
  std::ofstream(statusFile, std::ios::binary) << *status;
  const fs::path nginxWork = work->path() / "nginx";
  fs::create_directories(nginxWork);
  const std::string nginxName = nginxVersion(nginxProgram, nginxWork);
  auto nginx = Nginx::start({nginxProgram, nginxWork, statusFile, files, limits.threads});
  if (!nginx) return fail(nginx.error().text);
  const CpuMeter nginxCpu = CpuMeter::processGroup(nginx->processGroup());
  const Target theirs{nginx->port(), &nginxCpu};
  auto nginxStatus = httpGetBody(theirs.port, "/status");
  if (!nginxStatus) return fail("nginx: " + nginxStatus.error().text);
  if (*nginxStatus != *status) return fail("nginx answers GET /status with other bytes");
  for (int port : {ours.port, theirs.port}) {
    if (auto r = checkFile(port, "/files/Quarvel.exe", block); !r) return fail(r.error().text);
  }

  std::printf(
      "quarvel-server (in-process, %d event loop thread%s, request log to /dev/null) vs %s "
      "(%d worker%s, access_log off, sendfile on), loopback, same run, same bytes\n",
      limits.threads, limits.threads == 1 ? "" : "s", nginxName.c_str(), limits.threads,
      limits.threads == 1 ? "" : "s");
  std::printf(
      "/status: wrk, %d thread, %d s per run; downloads: one kept-alive connection, bytes dropped "
      "in the kernel, %d s per run\n",
      kWrkThreads, config.seconds, config.seconds);
  std::printf(
      "%d rounds, the two servers alternating; figures are medians of the rounds; server CPU is "
      "each server's own time on CPU, its ratio nginx's / quarvel-server's\n",
      config.rounds);
  std::printf("load average before: %s (%u CPUs)\n", loadAverage().c_str(),
              std::thread::hardware_concurrency());
  std::fflush(stdout);

  auto wrkRate = [&](int connections, int seconds) {
    return [&, connections, seconds](int port) -> Result<Amount> {
      WrkRun run{wrkProgram, "http://127.0.0.1:" + std::to_string(port) + "/status",
                 connections, kWrkThreads, std::chrono::seconds(seconds), work->path()};
      auto s = runWrk(run);
      if (!s) return s.error();
      if (s->failures() > 0 || s->requests == 0) {
        return quarvel::Error{std::to_string(s->failures()) + " of " +
                              std::to_string(s->requests + s->failures()) +
                              " requests failed (connect " + std::to_string(s->connectErrors) +
                              ", read " + std::to_string(s->readErrors) + ", write " +
                              std::to_string(s->writeErrors) + ", timeout " +
                              std::to_string(s->timeouts) + ", status " +
                              std::to_string(s->badStatus) + ")"};
      }
      return Amount{static_cast<double>(s->requests), s->seconds};
    };
  };

  // Not counted: the first seconds of load on each server.
  Figure warmUp{"warm-up", "req/s", "request", 0, {}, {}, {}};
  measure(warmUp, 1, ours, theirs, wrkRate(kMostConnections, 1));
  if (!warmUp.failure.empty()) return fail(warmUp.failure);

  std::vector<Figure> figures{
      {"GET /status, 8 connections", "req/s", "request", 0.8, {}, {}, {}},
      {"GET /status, " + std::to_string(kMostConnections) + " connections", "req/s", "request",
       0.8, {}, {}, {}},
      {"GET /files/ 64 MiB download", "MB/s", "MB", 0.9, {}, {}, {}},
  };
  measure(figures[0], config.rounds, ours, theirs, wrkRate(8, config.seconds));
  measure(figures[1], config.rounds, ours, theirs, wrkRate(kMostConnections, config.seconds));
  measure(figures[2], config.rounds, ours, theirs, [&](int port) -> Result<Amount> {
    auto t = downloads(port, "/files/Quarvel.exe", kFileBytes, std::chrono::seconds(config.seconds));
    if (!t) return t.error();
    return Amount{static_cast<double>(t->bytes) / 1e6, t->seconds};
  });

  if (interrupted()) return fail("interrupted");
  bool ok = printTable(figures);

  // The login port: honest logins alone and during a flood of fresh nicknames.
  auto logins = measureLogins((*srv)->gamePort(), o.db, config.seconds);
  if (!logins) {
    std::printf("\nlogins: not measured: %s\n", logins.error().text.c_str());
    ok = false;
  } else {
    std::printf(
        "\nlogins (default policy and hash, %d s each; honest: 2 clients, each login from a new "
        "address as a known player)\n"
        "  honest logins accepted, no flood        %8.1f /s\n"
        "  honest logins accepted, during a flood  %8.1f /s  (%.2f of the above; slowest %.0f "
        "ms)\n"
        "  flood: 16 addresses x 64 connections of fresh nicknames, %.0f answered /s: %d accepted "
        "(new players), %d busy, %d refused by a budget or limit\n",
        config.seconds, logins->honestAlone, logins->honestFlooded,
        logins->honestAlone > 0 ? logins->honestFlooded / logins->honestAlone : 0,
        logins->honestFloodedMaxMs, logins->floodPerSecond, logins->floodAccepted,
        logins->floodBusy, logins->floodOther);
  }
  std::printf("load average after: %s\n", loadAverage().c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto config = parseArgs(argc, argv);
  if (!config) {
    std::fprintf(stderr, "usage: quarvel-bench-server [--rounds 1..20] [--seconds 1..60]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::umask(022);  // nginx's workers drop root's rights: what they serve must be readable by all
  installInterruptHandler();
  // The server's request log (one line per request) goes to /dev/null; our messages to a copy of
  // the original standard error.
  const int err = ::dup(STDERR_FILENO);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (err < 0 || devNull < 0 || !(gOut = ::fdopen(err, "w"))) {
    std::perror("quarvel-bench-server: standard error");
    return 1;
  }
  ::fcntl(err, F_SETFD, FD_CLOEXEC);
  ::dup2(devNull, STDERR_FILENO);
  ::close(devNull);
  return run(*config);
}
