// fileVersion and download against the bare platform calls doing the same work, as ratios.
//
//   quarvel-bench-net [MiB]     (default 128)
//
// Each pair runs alternately several times; the best time of each side is compared, so a
// background hiccup on one round does not decide the ratio. Ratios near 1.00 mean our overhead
// is negligible; the budget is 1.10.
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
#include "proto/win32.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr DWORD kChunk = 64 * 1024;

double seconds(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Best of kRounds for each side, run alternately.
std::pair<double, double> bestOf(const std::function<void()>& ours,
                                 const std::function<void()>& bare) {
  double a = 1e300, b = 1e300;
  for (int i = 0; i < kRounds; ++i) {
    a = std::min(a, seconds(ours));
    b = std::min(b, seconds(bare));
  }
  return {a, b};
}

void report(const char* what, double mib, std::pair<double, double> t, const char* baseline) {
  std::printf("%-34s %8.1f MiB/s   %-34s %8.1f MiB/s   ratio %.3f\n", what, mib / t.first, baseline,
              mib / t.second, t.first / t.second);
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
void winhttpLoop(int port, const wchar_t* path, HANDLE sink) {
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
  while (WinHttpReadData(r, buf.data(), kChunk, &got) && got > 0) {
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
  const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 128;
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

  std::printf("quarvel-bench-net: %d MiB, best of %d rounds each\n", mib, kRounds);
  report("fileVersion (file)", mib,
         bestOf([&] { net::fileVersion(file); }, [&] { bcryptOnly(bytes); }),
         "bare BCrypt (same bytes, memory)");
  report("fileVersion (file)", mib,
         bestOf([&] { net::fileVersion(file); }, [&] { readAndHash(file); }),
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
  report("download (to disk)", mib,
         bestOf(ours, [&] { winhttpLoop(server.port(), L"/files/Quarvel.exe", nullptr); }),
         "bare WinHttpReadData loop");
  report("download (to disk)", mib,
         bestOf(ours,
                [&] {
                  HANDLE sink = CreateFileW(sinkPath.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_ALWAYS, 0, nullptr);
                  winhttpLoop(server.port(), L"/files/Quarvel.exe", sink);
                  CloseHandle(sink);
                }),
         "bare WinHTTP loop + WriteFile");

  DeleteFileW(file.c_str());
  DeleteFileW(sinkPath.c_str());
  DeleteFileW(target.c_str());
  RemoveDirectoryW(dir.c_str());
  return 0;
}
