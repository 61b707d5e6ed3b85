// Updates by patch, by compressed file and by the plain file, as ratios measured in the same run.
// Run by bench/launcher/update_bench.sh, which makes the realistic pairs and publishes them with
// the reference server's publish (the files this program serves are the ones a server serves).
//
//   launcher_bench_update pairs DIR    DIR/game/{old,new,files/...},
//   DIR/launcher/{old,new,files/...}:
//                                     bytes on the wire, and Play press to game start at
//                                     50 Mbit/s and unthrottled, patch against plain
//   launcher_bench_update memory MIB   peak private memory of applying a patch to a MIB MiB game
//                                     against the plain download of it
//
// Every server is a loopback one of this program's own; the 50 Mbit/s link is its own pacing.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/win/win32.h"
#include "launcher/main/play.h"
#include "launcher/main/state.h"
#include "launcher/main/testing/login_server.h"
#include "launcher/main/testing/play_helpers.h"
#include "launcher/net/file_io.h"
#include "launcher/net/file_version.h"
#include "launcher/net/server_api.h"
#include "launcher/net/sha256.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/standin_game.h"
#include "launcher/net/testing/zstd_frames.h"
#include "launcher/net/verified_fetch.h"
#include "proto/served_names.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace nt = net::testing;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string versionOf(const std::string& bytes) {
  return quarvel::contentVersion(*net::sha256Of(bytes));
}

// 200 with `body`, paced to `bytesPerSecond` (0: as fast as the socket takes it).
nt::Script paced(std::shared_ptr<const std::string> body, double bytesPerSecond) {
  return [body, bytesPerSecond](nt::Peer& p) {
    if (!p.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body->size()) +
                "\r\nConnection: close\r\n\r\n")) {
      return;
    }
    const size_t piece = 16 * 1024;
    const auto t0 = Clock::now();
    for (size_t at = 0; at < body->size(); at += piece) {
      if (bytesPerSecond > 0) {
        const auto due = t0 + std::chrono::duration<double>(at / bytesPerSecond);
        std::this_thread::sleep_until(std::chrono::time_point_cast<Clock::duration>(due));
      }
      if (!p.send(std::string_view(*body).substr(at, piece))) return;
    }
  };
}

struct Pair {
  std::string name, dir;
  std::string oldBytes, newBytes;
  std::shared_ptr<const std::string> plain, compressed, patch;
};

Pair loadPair(const std::string& name, const std::string& dir, const std::string& served) {
  Pair p;
  p.name = name;
  p.dir = dir;
  p.oldBytes = readAll(dir + "/old");
  p.newBytes = readAll(dir + "/new");
  const std::string files = dir + "/files/";
  p.plain = std::make_shared<std::string>(readAll(files + served));
  p.compressed = std::make_shared<std::string>(readAll(files + proto::compressedName(served)));
  const std::string patchFile = files + proto::patchName(served, versionOf(p.oldBytes));
  if (GetFileAttributesA(patchFile.c_str()) != INVALID_FILE_ATTRIBUTES) {
    p.patch = std::make_shared<std::string>(readAll(patchFile));
  }
  if (*p.plain != p.newBytes) die(name + ": the published file is not the new release");
  return p;
}

// The bytes the launcher's own fetch takes to bring `installed` (empty: none) to the pair's new
// release, and from which source.
net::Fetched fetchOnce(const Pair& p, nt::ScriptedServer& http, const std::wstring& dir,
                       bool withInstalled) {
  const std::wstring target = dir + L"\\target.exe";
  const std::wstring base = dir + L"\\installed.exe";
  nt::writeBytes(base, p.oldBytes);
  DeleteFileW(target.c_str());
  net::FetchRequest req{http.url("/files/F"),   target, versionOf(p.newBytes),
                        net::ReleaseRole::Game, "",     0};
  if (withInstalled) {
    req.installed = base;
    req.installedVersion = versionOf(p.oldBytes);
  }
  auto f = net::fetchVerified(req, nullptr);
  if (!f.ok()) die(p.name + ": fetch failed: " + f.error.text);
  if (nt::readBytes(target) != p.newBytes) die(p.name + ": wrong bytes");
  return f;
}

void routePair(nt::ScriptedServer& http, const Pair& p, const std::string& name, bool compressed,
               double rate) {
  http.route("/files/" + name, paced(p.plain, rate));
  const std::string patchPath = "/files/" + proto::patchName(name, versionOf(p.oldBytes));
  if (compressed) {
    http.route("/files/" + proto::compressedName(name), paced(p.compressed, rate));
    if (p.patch) http.route(patchPath, paced(p.patch, rate));
  } else {
    http.route("/files/" + proto::compressedName(name), nt::reply(404, "no"));
    http.route(patchPath, nt::reply(404, "no"));
  }
}

int pairs(const std::string& dir) {
  const Pair game = loadPair("game", dir + "/game", "Quarvel.exe");
  const Pair launcher = loadPair("launcher", dir + "/launcher", "QuarvelLauncher.exe");
  nt::GameInstall install;
  std::printf("update bench: ratios against the plain file, measured in this run\n\n");
  std::printf("bytes on the wire (the launcher's own fetch from a loopback server)\n");
  for (const Pair* p : {&game, &launcher}) {
    nt::ScriptedServer http;
    routePair(http, *p, "F", true, 0);
    const auto patched = fetchOnce(*p, http, install.folder().path(), true);
    const auto fresh = fetchOnce(*p, http, install.folder().path(), false);
    const double plain = static_cast<double>(p->newBytes.size());
    std::printf(
        "  %-8s %11zu bytes; update from the previous release %9llu (%s) = %.3f; fresh "
        "install %9llu = %.3f\n",
        p->name.c_str(), p->newBytes.size(), static_cast<unsigned long long>(patched.taken),
        patched.source == net::FetchSource::Patch ? "patch" : "NOT a patch", patched.taken / plain,
        static_cast<unsigned long long>(fresh.taken), fresh.taken / plain);
  }
  std::printf("  goals: game update <= 0.10, launcher update <= 0.15, fresh install <= 0.60\n\n");

  // Play press to game start with the game pair, the old release installed.
  using namespace launcher;
  const std::string host = testing::freshLoopbackHost();
  testing::CountingLoginServer login(nt::replyFail(""), host);
  if (!login.ok()) die("login server");
  resetState();
  cfg.Addr = login.addr();
  PlayOptions options = testing::shortOptions();
  options.updateKey.clear();
  testing::RecordingWindow window;
  const std::wstring gamePath = install.gamePath();
  const std::string standIn = nt::standInBytes();
  std::printf("Play press to game start, %zu-byte game, the previous release installed\n",
              game.newBytes.size());
  for (const double rate : {50e6 / 8, 0.0}) {
    double seconds[2];
    for (int compressed = 1; compressed >= 0; --compressed) {
      nt::ScriptedServer http(host, net::kHttpPort);
      if (!http.ok()) die("http server");
      http.route("/status", nt::ok(testing::statusJson(versionOf(game.newBytes))));
      routePair(http, game, "Quarvel.exe", compressed == 1, rate);
      const int rounds = rate > 0 ? 1 : 3;
      double best = 1e300;
      for (int i = 0; i < rounds; ++i) {
        // The stand-in game of the round before may still be running from the file.
        for (int t = 0; t < 200 && net::heldByARunningProgram(gamePath); ++t) Sleep(50);
        nt::writeBytes(gamePath, game.oldBytes);
        const auto t0 = Clock::now();
        const auto r = prepare(window, "Alex", "abcd", options);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!r) die("Play: " + r.error().text);
        best = std::min(best, s);
      }
      seconds[compressed] = best;
    }
    std::printf("  %-16s patch %7.2f s, plain %7.2f s: ratio %.3f (goal %s)\n",
                rate > 0 ? "at 50 Mbit/s" : "unthrottled", seconds[1], seconds[0],
                seconds[1] / seconds[0], rate > 0 ? "<= 0.20" : "<= 1.10");
  }
  (void)standIn;
  return 0;
}

// The process's private memory now. Under Wine the system's private-bytes counter follows swap,
// not memory, so the Linux process's own anonymous resident memory is read where it can be
// (Wine shows the Linux root as drive Z:); on Windows, the private bytes.
uint64_t privateBytes() {
  std::ifstream status("Z:\\proc\\self\\status");
  std::string line;
  while (status && std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::strtoull(line.c_str() + 8, nullptr, 10) << 10;
  }
  PROCESS_MEMORY_COUNTERS_EX c{};
  c.cb = sizeof c;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c),
                       sizeof c);
  return c.PrivateUsage;
}

// One mode in a child process of its own, so each peak is its own: "memory-child MIB patch|plain".
int memoryChild(uint64_t mib, bool patch) {
  nt::GameInstall install;
  const std::wstring dir = install.folder().path();
  // The two releases, written in pieces: a pattern that a patch mostly copies.
  const std::wstring oldPath = dir + L"\\old.exe";
  std::string piece = nt::programLike(1 << 20, 1);
  {
    std::ofstream f(std::filesystem::path(oldPath), std::ios::binary);  // a wide path
    for (uint64_t i = 0; i < mib; ++i) f.write(piece.data(), piece.size());
  }
  // The new release: the old one with one MiB in the middle rebuilt. Its patch and its bytes are
  // served from memory by the server, which is this process too: only the patch is, for a patch.
  const uint64_t size = mib << 20;
  std::string rebuilt = nt::nextRelease(piece, 2);
  rebuilt.resize(piece.size(), 'x');
  auto served = std::make_shared<std::string>();
  nt::ScriptedServer http;
  const std::string oldVersion = [&] {
    net::Sha256Hasher h;
    for (uint64_t i = 0; i < mib; ++i) h.add(piece.data(), piece.size());
    return quarvel::contentVersion(*h.finish());
  }();
  net::Sha256Hasher h;
  for (uint64_t i = 0; i < mib; ++i) h.add((i == mib / 2 ? rebuilt : piece).data(), piece.size());
  const std::string newVersion = quarvel::contentVersion(*h.finish());
  if (patch) {
    // A patch of the middle MiB's change: a frame made against a prefix of the same pattern.
    // Made by the compressor over the whole file would need the whole file in memory; instead
    // the bench serves a patch of a file that repeats `piece`, made once at small scale and
    // checked by the decoder's own checksum and the launcher's hash.
    std::string whole;
    whole.reserve(size);
    for (uint64_t i = 0; i < mib; ++i) whole += (i == mib / 2 ? rebuilt : piece);
    std::string reference;
    reference.reserve(size);
    for (uint64_t i = 0; i < mib; ++i) reference += piece;
    *served = nt::zstdFrame(whole, reference, 1);
    whole.clear();
    whole.shrink_to_fit();
    reference.clear();
    reference.shrink_to_fit();
    http.route("/files/F.from-" + oldVersion + ".zst", paced(served, 0));
  } else {
    std::string whole;
    whole.reserve(size);
    for (uint64_t i = 0; i < mib; ++i) whole += (i == mib / 2 ? rebuilt : piece);
    *served = std::move(whole);
    http.route("/files/F", paced(served, 0));
  }
  // What the fetch adds is measured from the memory held when it starts (the files' making and
  // the server's copy of what it serves are held already), sampled while it runs.
  const uint64_t now = privateBytes();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> peak{now};
  std::thread watcher([&] {
    while (!done) {
      peak = std::max<uint64_t>(peak, privateBytes());
      Sleep(5);
    }
  });
  net::FetchRequest req{
      http.url("/files/F"), dir + L"\\new.exe", newVersion, net::ReleaseRole::Game, "", 0};
  req.installed = oldPath;
  req.installedVersion = oldVersion;
  // For a watcher outside (under Wine, the Linux process's memory): the fetch starts after this
  // line and a pause, and the result line comes after another.
  std::printf("fetching\n");
  std::fflush(stdout);
  Sleep(500);
  const auto t0 = Clock::now();
  auto f = net::fetchVerified(req, nullptr);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  Sleep(500);
  done = true;
  watcher.join();
  if (!f.ok()) die("fetch: " + f.error.text);
  std::printf("%llu %.2f\n", static_cast<unsigned long long>(peak - now), s);
  return 0;
}

int memory(uint64_t mib, const char* self) {
  std::printf("update bench: private memory while updating a %llu MiB game\n",
              static_cast<unsigned long long>(mib));
  uint64_t extra[2] = {};
  for (int patch = 0; patch < 2; ++patch) {
    const std::string cmd = std::string("\"") + self + "\" memory-child " + std::to_string(mib) +
                            (patch ? " patch" : " plain");
    FILE* p = _popen(cmd.c_str(), "r");
    if (!p) die("cannot start " + cmd);
    unsigned long long bytes = 0;
    double s = 0;
    if (std::fscanf(p, "fetching %llu %lf", &bytes, &s) != 2) die("no answer from " + cmd);
    _pclose(p);
    extra[patch] = bytes;
    std::printf("  %-6s peak private bytes above the start of the fetch: %8.1f MiB (%.1f s)\n",
                patch ? "patch" : "plain", bytes / 1048576.0, s);
  }
  const double diff = (static_cast<double>(extra[1]) - static_cast<double>(extra[0])) / 1048576.0;
  std::printf("  patch above plain: %.1f MiB (goal <= 64 MiB)\n", diff);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pairs" && argc == 3) return pairs(argv[2]);
  if (mode == "memory") return memory(argc > 2 ? std::atoi(argv[2]) : 1024, argv[0]);
  if (mode == "memory-child" && argc == 4) {
    return memoryChild(std::atoi(argv[2]), std::string(argv[3]) == "patch");
  }
  std::fprintf(stderr, "usage: launcher_bench_update pairs DIR | memory [MIB]\n");
  return 2;
}
