/*
 * Sends GET requests over a blocking loopback socket and reads each reply in two stages: the head
 * into a fixed buffer until the blank line, then exactly as many body bytes as Content-Length
 * gives. Body bytes that arrive with the head are counted first, and the rest is either passed to
 * a sink or discarded by the kernel. The one-shot calls open a connection for a single request,
 * while the timed loop keeps one and reopens it when the last reply ruled out reuse. A failed
 * request ends the call, and its connection is not used again.
 */
#include "bench/server/http_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "base/unique_fd.h"
#include "bench/server/child_process.h"

namespace serverbench {

namespace {

using quarvel::Error;
using quarvel::ErrorKind;
using quarvel::Result;
using quarvel::UniqueFd;
using Clock = std::chrono::steady_clock;

// Limits the first reads, which may also bring in the start of the body; a head whose blank line
// is not within these 16384 bytes is refused.
constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kCopyBuffer = 256 * 1024;
// Dropped bytes cost no copy, so one receive may take as much as the socket holds.
constexpr size_t kDropChunk = 64u << 20;

// Folds the case of `text` alone, so `lower` must already be in lower case.
bool equalsLower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Head {
  int status = 0;
  uint64_t length = 0;
  bool keepAlive = true;
};

// Expects the head up to and including the CRLF of its last line. The final pass then sees an
// empty line without a colon, and the loop ends because no further CRLF was found.
Result<Head> parseHead(std::string_view head) {
  Head h;
  size_t eol = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, eol);
  // The shortest accepted line is "HTTP/1.1 200", 12 characters: the minor version is at index 7,
  // the space at 8 and the status digits at 9 to 11.
  if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' ') {
    return Error{"bad status line", ErrorKind::BadData};
  }
  // HTTP/1.1 keeps the connection open by default and HTTP/1.0 does not; a Connection header
  // further down overrides this.
  h.keepAlive = statusLine[7] == '1';
  std::from_chars(statusLine.data() + 9, statusLine.data() + 12, h.status);
  bool haveLength = false;
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (equalsLower(name, "content-length")) {
      // Both tests are needed: "12x" parses as 12 but stops before the end, while an empty, signed
      // or too large value sets an error code.
      const auto r = std::from_chars(value.data(), value.data() + value.size(), h.length);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size()) {
        return Error{"bad Content-Length", ErrorKind::BadData};
      }
      haveLength = true;
    } else if (equalsLower(name, "connection")) {
      if (equalsLower(value, "close")) h.keepAlive = false;
      if (equalsLower(value, "keep-alive")) h.keepAlive = true;
    } else if (equalsLower(name, "transfer-encoding")) {
      // Chunk sizes are mixed in with such a body, so counting raw bytes against a length would
      // give a wrong result.
      return Error{"chunked bodies are not read here", ErrorKind::BadData};
    }
  }
  if (!haveLength) return Error{"no Content-Length", ErrorKind::BadData};
  return h;
}

class Connection {
 public:
  static Result<Connection> open(int port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return quarvel::errnoError("socket");
    // A receive that runs into this limit fails with EAGAIN, which receive() turns into a Timeout
    // error.
    const timeval limit{10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      return quarvel::errnoError("connect to 127.0.0.1:" + std::to_string(port));
    }
    return Connection(port, std::move(fd));
  }

  bool reusable() const { return keepAlive_; }

  // One GET: the body's length; its bytes go to `sink`, or are dropped in the kernel without it.
  Result<uint64_t> get(const std::string& path, const BodySink* sink) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    // A send may take just part of the request, so the loop goes on from what was accepted. A
    // signal restarts the call unless it was one that asks the benchmark to stop.
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n =
          ::send(fd_.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR && !interrupted()) continue;
      if (n <= 0) return quarvel::errnoError("send GET " + path);
      sent += static_cast<size_t>(n);
    }

    std::string head(kMaxHead, '\0');
    size_t have = 0, end = std::string::npos;
    while (end == std::string::npos) {
      if (have == head.size()) return Error{"GET " + path + ": head too long", ErrorKind::BadData};
      auto n = receive(head.data() + have, head.size() - have, 0);
      if (!n) return Error{"GET " + path + ": " + n.error().text, n.error().kind};
      have += *n;
      // Searches from the start after each receive, so a blank line split between two receives is
      // still found.
      end = std::string_view(head.data(), have).find("\r\n\r\n");
    }
    // `end` is where the four-byte blank-line sequence starts; adding 2 keeps the CRLF that closes
    // the last header line, as parseHead expects.
    auto h = parseHead(std::string_view(head.data(), end + 2));
    if (!h) return Error{"GET " + path + ": " + h.error().text, h.error().kind};
    keepAlive_ = h->keepAlive;
    if (h->status != 200) {
      return Error{"GET " + path + ": status " + std::to_string(h->status), ErrorKind::HttpStatus};
    }
    // With end = 100 and have = 150, the head takes 104 bytes and 46 bytes of body are already
    // here.
    const size_t early = have - (end + 4);  // body bytes that came with the head
    // One request is outstanding at a time, so bytes past the announced length belong to no reply
    // and would be read as the head of the next one.
    if (early > h->length) return Error{"GET " + path + ": body overruns", ErrorKind::BadData};
    if (sink && early > 0) (*sink)(std::string_view(head.data() + end + 4, early));

    uint64_t got = early;
    // Asking for no more than is left stops the read at the end of this body. An empty body, or
    // one that came whole with the head, skips the loop.
    while (got < h->length) {
      const uint64_t left = h->length - got;
      Result<size_t> n = sink ? receive(buffer_.data(), std::min<uint64_t>(left, buffer_.size()), 0)
                              : receive(nullptr, std::min<uint64_t>(left, kDropChunk), MSG_TRUNC);
      if (!n) {
        return Error{"GET " + path + " after " + std::to_string(got) + " of " +
                         std::to_string(h->length) + " bytes: " + n.error().text,
                     n.error().kind};
      }
      if (sink) (*sink)(std::string_view(buffer_.data(), *n));
      got += *n;
    }
    return got;
  }

 private:
  Connection(int port, UniqueFd fd) : port_(port), fd_(std::move(fd)) {}

  // For TCP, MSG_TRUNC drops the bytes instead of copying them (`to` may then be null).
  Result<size_t> receive(char* to, size_t size, int flags) {
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), to, size, flags);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return Error{"closed by the server", ErrorKind::Closed};
      // Signal handlers are installed without SA_RESTART, so a stop request can break off a
      // blocked recv; it then falls through to the error return.
      if (errno == EINTR && !interrupted()) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return Error{"nothing received for 10 s", ErrorKind::Timeout};
      }
      return quarvel::errnoError("recv");
    }
  }

  int port_;
  UniqueFd fd_;
  bool keepAlive_ = true;
  std::vector<char> buffer_ = std::vector<char>(kCopyBuffer);
};

}  // namespace

// On an error the sink may already have been given the first part of the body.
Result<void> httpGet(int port, const std::string& path, const BodySink& sink) {
  auto c = Connection::open(port);
  if (!c) return c.error();
  auto n = c->get(path, &sink);
  if (!n) return n.error();
  return {};
}

Result<std::string> httpGetBody(int port, const std::string& path) {
  std::string body;
  auto r = httpGet(port, path, [&](std::string_view piece) { body.append(piece); });
  if (!r) return r.error();
  return body;
}

Result<Transfer> downloads(int port, const std::string& path, uint64_t bytes,
                           std::chrono::milliseconds time) {
  auto c = Connection::open(port);
  if (!c) return c.error();
  uint64_t total = 0;
  int count = 0;
  // The clock starts after the first connect, so that one is not timed; reconnects inside the loop
  // are.
  const auto start = Clock::now();
  // The time is checked between downloads, so a run can exceed `time` by the length of its last
  // download.
  while (count < 2 || Clock::now() - start < time) {
    if (interrupted()) return Error{"interrupted"};
    if (!c->reusable()) {
      c = Connection::open(port);
      if (!c) return c.error();
    }
    auto n = c->get(path, nullptr);
    if (!n) return n.error();
    // A reply of another size is some other content, and its speed would not be comparable.
    if (*n != bytes) {
      return Error{"GET " + path + ": " + std::to_string(*n) + " bytes, expected " +
                       std::to_string(bytes),
                   ErrorKind::BadData};
    }
    total += *n;
    ++count;
  }
  return Transfer{total, std::chrono::duration<double>(Clock::now() - start).count()};
}

}  // namespace serverbench
