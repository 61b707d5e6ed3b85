// quarvel-bench-publish: the time and memory of `quarvel-server publish` for a game of about
// 100 MiB with 4 patches, the case the publish's compression is made for.
//
//   quarvel-bench-publish [--mib N] [--level N] [--patches K] [--dir PATH]
//                         (default: 100 MiB, level 19, 4 patches, a folder under $TMPDIR)
//
// The game is real machine code: the regular files of /usr/bin, concatenated in name order up to
// the size. Each next release changes it as a rebuild would: a few hundred scattered 4-byte
// values rewritten in each of a few dozen places (moved addresses), some blocks of other code
// inserted and some removed. Five releases are published first at level 1, so that the store
// holds four earlier ones; the measured publish, of a sixth release, runs in a child process of
// its own, whose peak resident memory (getrusage ru_maxrss: private memory and the pages of the
// mapped files it touched) and CPU time are read when it ends. Prints publish's own lines (each
// file's size, share and time) and the totals. At level 19 the whole run takes about 10 minutes on
// the 2-core development machine (the measured publish about 8 of them).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/publish.h"

namespace {

namespace fs = std::filesystem;

struct Config {
  size_t mib = 100;
  int level = 19;
  int patches = 4;
  std::string dir;
};

// The regular files of /usr/bin in name order, concatenated up to `size` bytes.
std::string realCode(size_t size) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator("/usr/bin")) {
    std::error_code ec;
    if (e.is_regular_file(ec) && !e.is_symlink(ec)) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::string out;
  out.reserve(size);
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (out.size() >= size) break;
  }
  if (out.size() > size) out.resize(size);
  return out;
}

// The next release of `before`, as a rebuild makes it.
std::string nextRelease(const std::string& before, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string out = before;
  const auto at = [&](size_t room) { return static_cast<size_t>(rng() % (out.size() - room)); };
  for (int place = 0; place < 40; ++place) {  // moved addresses: 4-byte values rewritten
    size_t p = at(1 << 20);
    for (int i = 0; i < 300; ++i, p += 64 + rng() % 2048) {
      const uint32_t v = static_cast<uint32_t>(rng());
      out.replace(p, 4, reinterpret_cast<const char*>(&v), 4);
    }
  }
  for (int i = 0; i < 12; ++i) {  // new code: a block of other code
    const size_t n = 4096 + rng() % (256 << 10);
    out.insert(at(0), before.substr(static_cast<size_t>(rng() % (before.size() - n)), n));
  }
  for (int i = 0; i < 8; ++i) out.erase(at(1 << 20), 4096 + rng() % (128 << 10));  // removed code
  return out;
}

bool writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool publishRelease(const Config& c, const fs::path& staged, int level, bool quiet) {
  server::PublishOptions o;
  o.dir = (fs::path(c.dir) / "files").string();
  o.game = staged.string();
  o.level = level;
  o.patches = c.patches;
  auto r = server::publish(o);
  if (!r) {
    std::fprintf(stderr, "error: %s\n", r.error().text.c_str());
    return false;
  }
  if (!quiet) {
    for (const auto& line : r->lines) std::printf("  %s\n", line.c_str());
  }
  return true;
}

int run(const Config& c) {
  std::printf("reading %zu MiB of /usr/bin\n", c.mib);
  std::string release = realCode(c.mib << 20);
  const fs::path stage = fs::path(c.dir) / "stage";
  fs::create_directories(stage);
  for (uint32_t i = 0; i < 5; ++i) {
    if (i > 0) release = nextRelease(release, i);
    if (!writeFile(stage / "game.exe", release)) return 1;
    std::printf("release %u: %zu bytes, published at level 1\n", i, release.size());
    std::fflush(stdout);
    if (!publishRelease(c, stage / "game.exe", 1, true)) return 1;
  }
  release = nextRelease(release, 5);
  if (!writeFile(stage / "game.exe", release)) return 1;
  std::printf("release 5: %zu bytes, published at level %d with %d patches on %u cores:\n",
              release.size(), c.level, c.patches, std::thread::hardware_concurrency());
  std::fflush(stdout);
  // Given back before the fork, so that the child's resident memory is the publish's own.
  std::string().swap(release);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const bool ok = publishRelease(c, stage / "game.exe", c.level, false);
    std::fflush(stdout);
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage ru{};
  ::getrusage(RUSAGE_CHILDREN, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  const double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                     static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  std::printf("publish: %.1f s wall, %.1f s CPU, peak resident %.0f MiB\n", seconds, cpu,
              static_cast<double>(ru.ru_maxrss) / 1024.0);
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("load average %.1f\n", load[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Config c;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--mib") {
      c.mib = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
    } else if (a == "--level") {
      c.level = std::atoi(argv[i + 1]);
    } else if (a == "--patches") {
      c.patches = std::atoi(argv[i + 1]);
    } else if (a == "--dir") {
      c.dir = argv[i + 1];
    } else {
      std::fprintf(
          stderr,
          "usage: quarvel-bench-publish [--mib N] [--level N] [--patches K] [--dir PATH]\n");
      return 2;
    }
  }
  const bool own = c.dir.empty();
  if (own) {
    c.dir = (fs::temp_directory_path() / ("quarvel-bench-publish-" + std::to_string(::getpid())))
                .string();
  }
  fs::create_directories(c.dir);
  const int rc = run(c);
  if (own) {
    std::error_code ec;
    fs::remove_all(c.dir, ec);
  }
  return rc;
}
