// A Play press to the game's start for a large signed game from a loopback server (login check,
// status, statement, download checked as it arrives, the check of the installed game, the start),
// against a bare download of the same file by the same HTTP client plus one read and hash of the
// game (the check before the start), as ratios measured in the same run.
//
//   quarvel-bench-play [MiB]     (default 1024)
//
// The game is the stand-in game padded to the size (a program may carry bytes after its image).
// Also printed: one read and hash of the installed game, the cost of each further check of the
// file from disk.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/win/win32.h"
#include "launcher/main/play.h"
#include "launcher/main/state.h"
#include "launcher/main/testing/login_server.h"
#include "launcher/main/testing/play_helpers.h"
#include "launcher/net/download.h"
#include "launcher/net/file_version.h"
#include "launcher/net/server_api.h"
#include "launcher/net/sha256.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/signer.h"
#include "launcher/net/testing/standin_game.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;

double seconds(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace launcher;
  const uint64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1024;
  const uint64_t size = mib << 20;

  net::testing::GameInstall install;  // LOCALAPPDATA: the install folder of this run
  const std::string standIn = net::testing::standInBytes();
  if (standIn.empty() || standIn.size() > size) die("no stand-in game beside the benchmark");
  const uint64_t pad = size - standIn.size();
  std::string game = standIn;
  game.append(pad, 'x');  // what the server's filler sends after the stand-in's bytes
  net::testing::TestSigner signer;
  auto statement = signer.statement(net::ReleaseRole::Game, 1, game);
  auto digest = net::sha256Of(game);
  if (!signer.ok() || !statement || !digest) die("signing the game");
  game.clear();
  game.shrink_to_fit();

  const std::string host = testing::freshLoopbackHost();
  net::testing::ScriptedServer http(host, net::kHttpPort);
  testing::CountingLoginServer login(net::testing::replyFail(""), host);
  if (!http.ok() || !login.ok()) die("servers");
  http.route("/status", net::testing::ok(testing::statusJson(quarvel::contentVersion(*digest))));
  http.route("/files/Quarvel.exe", net::testing::filler(pad, standIn));
  http.route("/files/Quarvel.exe.sig", net::testing::ok(*statement));
  resetState();
  cfg.Addr = login.addr();

  PlayOptions options = testing::shortOptions();
  options.updateKey = signer.publicKey();
  testing::RecordingWindow window;
  const std::wstring gamePath = install.gamePath();
  const std::wstring bareTarget = install.folder().wpath(L"bare.exe");
  const std::string bareTarget8 = quarvel::narrow(bareTarget);
  const std::string url = http.url("/files/Quarvel.exe");

  auto press = [&] {
    DeleteFileW(gamePath.c_str());
    DeleteFileW(install.recordPath().c_str());
    const auto r = prepare(window, "Alex", "abcd", options);
    if (!r) die("Play: " + r.error().text);
  };
  auto bare = [&] {
    const auto r = net::download(url, bareTarget8, [](double) {});
    if (!r) die("download: " + r.error().text);
  };

  std::printf("quarvel-bench-play: %llu MiB signed game, %d rounds; ratio = median of ours/bare\n",
              static_cast<unsigned long long>(mib), kRounds);
  std::vector<double> ratios;
  double bestOurs = 1e300, bestBare = 1e300;
  for (int i = 0; i < kRounds; ++i) {
    const double a = seconds(press);
    const double b = seconds(bare);
    bestOurs = std::min(bestOurs, a);
    bestBare = std::min(bestBare, b);
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  const double check = seconds([&] { net::fileVersion(gamePath); });
  std::printf("%-34s %8.2f s\n%-34s %8.2f s\n%-34s %8.2f s   (%.2f of the bare download)\n",
              "Play press to game start", bestOurs, "bare download, same client", bestBare,
              "one read + SHA-256 of the game", check, check / bestBare);
  // The check right before the start reads the game once more, by design: the yardstick is the
  // bare download plus that one pass, so what is measured is the cost of everything else.
  std::printf("ratio %.3f of the bare download; %.3f of the bare download plus one SHA-256 pass "
              "(budget 1.10)\n",
              ratios[ratios.size() / 2], bestOurs / (bestBare + check));
  DeleteFileW(bareTarget.c_str());
  return 0;
}
