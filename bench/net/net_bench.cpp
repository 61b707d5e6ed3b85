// fileVersion and download against the bare platform calls doing the same work, as ratios.
//
//   quarvel-bench-net [MiB]     (default 64)
//
// Each pair runs back to back in several rounds; the printed ratio is the median of the rounds'
// ratios (ours / bare), the speeds are each side's best. A ratio near 1.00 means our overhead is
// negligible; the budget is 1.10.
//
// download writes and flushes the file, which the bare read loop does not; the second download
// row compares it with the same work done plainly, the last row our HTTP client alone.
#include <windows.h>
// These need the types of windows.h first.
#include <bcrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "launcher/net/download.h"
#include "launcher/net/file_version.h"
#include "launcher/net/testing/scripted_server.h"
#include "base/win/win32.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 9;
constexpr DWORD kChunk = 64 * 1024;

double seconds(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Timing {
  double ours, bare;  // best seconds of each side
  double ratio;       // median of the per-round ratios ours / bare
};

// kRounds rounds, each running both sides back to back. The median of the per-round ratios
// resists the drift of a machine shared with other work better than either side's best.
Timing measure(const std::function<void()>& ours, const std::function<void()>& bare) {
  Timing t{1e300, 1e300, 0};
  std::vector<double> ratios;
  for (int i = 0; i < kRounds; ++i) {
    const double a = seconds(ours);
    const double b = seconds(bare);
    t.ours = std::min(t.ours, a);
    t.bare = std::min(t.bare, b);
    ratios.push_back(a / b);
  }
  std::sort(ratios.begin(), ratios.end());
  t.ratio = ratios[ratios.size() / 2];
  return t;
}

void report(const char* what, double mib, Timing t, const char* baseline) {
  std::printf("%-20s %7.1f MiB/s   %-38s %7.1f MiB/s   ratio %.3f\n", what, mib / t.ours, baseline,
              mib / t.bare, t.ratio);
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench: %s failed (%lu)\n", what, GetLastError());
  std::exit(1);
}

// SHA-256 of a buffer, nothing else.
void bcryptOnly(const std::string& bytes) {
  BCRYPT_ALG_HANDLE alg;
  BCRYPT_HASH_HANDLE h;
  UCHAR digest[32];
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) die("bcrypt");
  BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0);
  for (size_t off = 0; off < bytes.size(); off += kChunk) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(kChunk, bytes.size() - off));
    BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + off)), n, 0);
  }
  BCryptFinishHash(h, digest, sizeof digest, 0);
  BCryptDestroyHash(h);
  BCryptCloseAlgorithmProvider(alg, 0);
}

// ReadFile + SHA-256 in 64 KiB pieces: what fileVersion does, written plainly.
void readAndHash(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) die("open");
  BCRYPT_ALG_HANDLE alg;
  BCRYPT_HASH_HANDLE h;
  UCHAR digest[32];
  BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0);
  std::vector<UCHAR> buf(kChunk);
  DWORD got = 0;
  while (ReadFile(f, buf.data(), kChunk, &got, nullptr) && got > 0) {
    BCryptHashData(h, buf.data(), got, 0);
  }
  BCryptFinishHash(h, digest, sizeof digest, 0);
  BCryptDestroyHash(h);
  BCryptCloseAlgorithmProvider(alg, 0);
  CloseHandle(f);
}

// GET and read the whole body with WinHttpReadData into one 64 KiB buffer; optionally write it.
// With `askFirst`, each read is preceded by WinHttpQueryDataAvailable, as our client does.
void winhttpLoop(int port, const wchar_t* path, HANDLE sink, bool askFirst = false) {
  HINTERNET s = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET c = WinHttpConnect(s, L"127.0.0.1", static_cast<INTERNET_PORT>(port), 0);
  HINTERNET r = WinHttpOpenRequest(c, L"GET", path, nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
  if (!r || !WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0, nullptr, 0, 0, 0) ||
      !WinHttpReceiveResponse(r, nullptr)) {
    die("winhttp");
  }
  std::vector<char> buf(kChunk);
  DWORD got = 0;
  for (;;) {
    DWORD want = kChunk;
    if (askFirst) {
      DWORD avail = 0;
      if (!WinHttpQueryDataAvailable(r, &avail) || avail == 0) break;
      want = std::min(avail, kChunk);
    }
    if (!WinHttpReadData(r, buf.data(), want, &got) || got == 0) break;
    if (sink) {
      DWORD put;
      WriteFile(sink, buf.data(), got, &put, nullptr);
    }
  }
  WinHttpCloseHandle(r);
  WinHttpCloseHandle(c);
  WinHttpCloseHandle(s);
}

}  // namespace

int main(int argc, char** argv) {
  const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
  const uint64_t size = uint64_t(mib) << 20;

  wchar_t tmp[MAX_PATH + 1];
  std::wstring dir(tmp, GetTempPathW(MAX_PATH + 1, tmp));
  dir += L"quarvel-bench-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring file = dir + L"\\большой.bin";
  const std::wstring sinkPath = dir + L"\\sink.bin";
  const std::wstring target = dir + L"\\Quarvel.exe";

  std::string bytes(size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  {
    HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put;
    for (size_t off = 0; off < bytes.size(); off += 1 << 20) {
      WriteFile(f, bytes.data() + off, 1 << 20, &put, nullptr);
    }
    CloseHandle(f);
  }

  std::printf("quarvel-bench-net: %d MiB, %d rounds; ratio = median of per-round ours/bare\n", mib,
              kRounds);
  report("fileVersion (file)", mib,
         measure([&] { net::fileVersion(file); }, [&] { bcryptOnly(bytes); }),
         "bare BCrypt (same bytes, memory)");
  report("fileVersion (file)", mib,
         measure([&] { net::fileVersion(file); }, [&] { readAndHash(file); }),
         "bare ReadFile+BCrypt loop");

  net::testing::ScriptedServer server;
  if (!server.ok()) die("server");
  server.route("/files/Quarvel.exe", net::testing::filler(size));
  const std::string url = server.url("/files/Quarvel.exe");
  const std::string target8 = quarvel::narrow(target);
  auto ours = [&] {
    auto r = net::download(url, target8, [](double) {});
    if (!r) {
      std::fprintf(stderr, "bench: download: %s\n", r.error().text.c_str());
      std::exit(1);
    }
  };
  // Our client alone, reading and dropping the body like the bare loop does.
  auto clientOnly = [&] {
    auto r = net::sharedHttpClient().get(url);
    if (!r) die("HttpClient::get");
    std::vector<char> b(kChunk);
    for (;;) {
      auto n = r->read(b.data(), b.size());
      if (!n || *n == 0) break;
    }
  };
  const wchar_t* path = L"/files/Quarvel.exe";
  auto bareLoop = [&] { winhttpLoop(server.port(), path, nullptr); };
  // The same work as download done plainly: ask, read, write, flush.
  auto bareToDisk = [&] {
    HANDLE sink =
        CreateFileW(sinkPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    winhttpLoop(server.port(), path, sink, true);
    FlushFileBuffers(sink);
    CloseHandle(sink);
  };
  report("download", mib, measure(ours, bareLoop), "bare WinHttpReadData loop (no file)");
  report("download", mib, measure(ours, bareToDisk), "bare ask+read+WriteFile+flush loop");
  report("HttpClient read loop", mib, measure(clientOnly, bareLoop),
         "bare WinHttpReadData loop (no file)");

  DeleteFileW(file.c_str());
  DeleteFileW(sinkPath.c_str());
  DeleteFileW(target.c_str());
  RemoveDirectoryW(dir.c_str());
  return 0;
}
