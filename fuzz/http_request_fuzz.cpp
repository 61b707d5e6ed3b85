// Bytes a client sends the HTTP port: read by the same parser, under the same limits, as a
// session reads them, and a request that reads is routed against a small offered folder (two
// programs, a hidden file, a folder, a link out of it).
#include <unistd.h>

#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "server/http_route.h"

namespace fs = std::filesystem;
namespace http = boost::beast::http;

namespace {

// What server/http_server.cpp gives its request parser.
constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kMaxBody = 64 * 1024;

struct Served {
  fs::path dir;
  std::unique_ptr<server::StatusSource> status;
  server::Metrics metrics;
  server::AddressRanges metricsFrom = server::AddressRanges::loopback();
};

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// Made once per process, in a folder of its own under the system's temporary folder; left for
// the system to clear (libFuzzer ends the process without unwinding).
Served& served() {
  static Served* s = [] {
    auto* out = new Served;
    std::string tmpl = (fs::temp_directory_path() / "quarvel-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    out->dir = tmpl;
    fs::create_directories(out->dir / "files" / "sub");
    write(out->dir / "files" / "Quarvel.exe", "game");
    write(out->dir / "files" / "QuarvelLauncher.exe", "launcher");
    write(out->dir / "files" / ".hidden", "SECRET");
    write(out->dir / "secret", "SECRET");
    fs::create_symlink(out->dir / "secret", out->dir / "files" / "link");
    write(out->dir / "online.txt", "Alex\nBob\n");
    out->status = std::make_unique<server::StatusSource>((out->dir / "files").string(),
                                                         (out->dir / "online.txt").string());
    return out;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Served& s = served();
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(kMaxHead));
  parser.body_limit(kMaxBody);
  boost::beast::error_code ec;
  size_t used = 0;
  while (used < size && !parser.is_done()) {
    const size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (ec == http::error::need_more) break;
    if (ec) return 0;
    if (n == 0) break;
    used += n;
  }
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return 0;
  }
  const auto& req = parser.get();
  server::RouteExtras extras;
  extras.metrics = &s.metrics;
  extras.metricsFrom = &s.metricsFrom;
  extras.peer = (size & 1) ? "127.0.0.1" : "203.0.113.7";
  const server::Answer a = server::route(req.method_string(), req.target(), *s.status, extras);
  // Nothing outside the offered folder, and no hidden file, is ever served.
  FUZZ_CHECK(a.body.find("SECRET") == std::string::npos);
  if (a.file) {
    char head[6] = {};
    const ssize_t n = ::pread(a.file->fd.get(), head, sizeof head, 0);
    FUZZ_CHECK(a.status == 200 && std::string(head, n > 0 ? n : 0) != "SECRET");
  }
  return 0;
}
