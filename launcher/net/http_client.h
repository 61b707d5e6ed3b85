// The launcher's one HTTP client (WinHTTP), shared by the status requests and the downloads.
// Windows only.
//
// No overall time limit for a download: a slow one may take as long as it needs. Instead each
// step that waits on the network has its own limit, so a request that stops making progress ends:
//   name resolution 15 s, connecting 15 s, sending the request 30 s,
//   waiting for the response headers 30 s, 30 s without a single body byte (the stall limit),
//   and fewer than 64 KiB of body in 60 s (a drip of bytes is a stall too).
// A small answer asked for with a deadline (getSmall) has 30 s for all of it.
// Redirects are followed (WinHTTP's default policy: never from https to http, at most 10), and
// the system's proxy settings are used.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/win/handles.h"

namespace net {

// Each limit is applied as whole milliseconds, at least 1 (zero never means "no limit" here).
struct HttpLimits {
  std::chrono::milliseconds resolve{15000};
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds send{30000};
  std::chrono::milliseconds stall{30000};  // response headers, and each wait for body bytes
  // A body must gain at least `progressBytes` in every `progressWindow` (counted from the headers,
  // and again from each time it has): a server that drips a byte now and then ends as a stall.
  std::chrono::milliseconds progressWindow{60000};
  uint64_t progressBytes = 64 * 1024;
  // The whole of a small answer (a release statement), from the request to its last byte.
  std::chrono::milliseconds smallAnswer{30000};
};

// One response whose headers have arrived. Owns its WinHTTP connection and request (closed in
// that order's reverse when this object goes). The body is read in pieces. Move-only; used by
// one thread at a time.
class HttpResponse {
 public:
  int status() const { return status_; }
  // The announced Content-Length, if the server sent a valid one.
  std::optional<uint64_t> contentLength() const { return length_; }

  // Reads up to `cap` body bytes into `buf`. Returns the count, 0 at the end of the body. A body
  // that ends before its announced length is an error (Closed), as is one that goes on past it
  // (BadData) and a stall past the limit (Timeout).
  // A body that gains fewer than the progress limit's bytes in its window fails the same way
  // (Timeout), and so does a read past the response's deadline, if it has one.
  quarvel::Result<size_t> read(char* buf, size_t cap);

 private:
  friend class HttpClient;
  using Clock = std::chrono::steady_clock;
  quarvel::InternetHandle connection_;
  quarvel::InternetHandle request_;  // declared after connection_: closed first
  int status_ = 0;
  std::optional<uint64_t> length_;
  uint64_t received_ = 0;
  HttpLimits limits_;
  Clock::time_point windowStart_{};  // the progress window's start, and the bytes by then
  uint64_t windowBytes_ = 0;
  std::optional<Clock::time_point> deadline_;
};

// A WinHTTP session. Thread-safe: any number of threads may call get() at once, each getting
// its own connection and request; the client must outlive every HttpResponse it returned.
// If the session or its limits cannot be set up, every get() fails with that reason.
class HttpClient {
 public:
  explicit HttpClient(const HttpLimits& limits = {});
  HttpClient(HttpClient&&) = default;
  HttpClient& operator=(HttpClient&&) = default;

  // Sends GET for an absolute http:// or https:// URL (UTF-8) and waits for the response headers,
  // following redirects. Fails when no valid HTTP response arrives; any status code is a response.
  quarvel::Result<HttpResponse> get(std::string_view url) const;
  // The same for a small answer: the request and the whole body must be done within the
  // smallAnswer limit, or the step that passes it fails with Timeout.
  quarvel::Result<HttpResponse> getSmall(std::string_view url) const;

 private:
  quarvel::Result<HttpResponse> get(
      std::string_view url, std::optional<std::chrono::steady_clock::time_point> deadline) const;
  quarvel::InternetHandle session_;
  std::string openError_;  // why the session could not be made; get() then reports it
  HttpLimits limits_;
};

// The process's one client with the default limits, made on first use and never destroyed, so
// workers still running while the process exits never see it go. Any thread may call this.
const HttpClient& sharedHttpClient();

}  // namespace net
