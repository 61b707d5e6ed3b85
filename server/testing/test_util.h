// Helpers for the server's tests: temporary folders, raw HTTP over loopback, digests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace server::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes `content` to path()/name and returns the full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

struct HttpReply {
  int status = 0;       // 0: no answer
  std::string headers;  // raw header block
  std::string body;
  long contentLength = -1;  // -1: no Content-Length header
};

// A TCP socket connected (or, with `nonBlocking`, connecting) to 127.0.0.1:port; -1 on failure.
// The caller closes it.
int connectLoopback(int port, bool nonBlocking = false);

// A blocking TCP socket from `source` (a loopback address such as "127.0.0.2") to
// 127.0.0.1:port; -1 on failure. The caller closes it.
int connectFrom(const char* source, int port);

// True once the peer has closed `fd` (end of stream or reset) within `limit`; bytes it sends
// first are read and dropped.
bool closedByPeer(int fd, std::chrono::milliseconds limit);

// Connects to 127.0.0.1:port (from `source` when given, as connectFrom does), sends `bytes` (as
// many as the peer takes), half-closes when `halfClose` (HTTP servers drop a half-closed
// connection unanswered) and returns everything received until the peer closes or `limit` passes.
std::string sendAndReadAll(int port, const std::string& bytes, std::chrono::milliseconds limit,
                           bool halfClose = true, const char* source = nullptr);

// The value of header `name` (any letter case) in a raw header block, spaces around it trimmed;
// empty when the header is absent.
std::string headerValue(const std::string& headers, const std::string& name);

// Sends "GET <target> HTTP/1.1" with the target bytes exactly as given (no encoding, no
// normalisation) to 127.0.0.1:port and reads the whole reply (Connection: close), within 10 s.
HttpReply rawGet(int port, const std::string& target);

// The launcher's file version computed independently: one-shot SHA-256 over the whole content.
std::string expectedVersion(const std::string& content);

}  // namespace server::testing
