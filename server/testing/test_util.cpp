/*
 * Opens loopback sockets, exchanges raw bytes with a server and takes the replies apart, so that a
 * test sees what really crossed the connection. sendAndReadAll picks one of the two connect
 * functions, sends, then collects what comes back; rawGet builds on it and cuts the bytes into
 * status, headers and body. Socket failures come back as -1, an empty string or a zero status. The
 * functions share no state, and a temporary folder lives as long as its TempDir object.
 */
#include "server/testing/test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

namespace server::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("quarvel-server-test-" + std::to_string(rd()));
    // False means the folder already exists, so another number is drawn and two objects never
    // share a folder; other failures throw.
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  const fs::path p = path_ / name;
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the file
  // is complete before its path is returned.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  return p.string();
}

int connectLoopback(int port, bool nonBlocking) {
  const int fd =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A non-blocking connect normally reports EINPROGRESS while the handshake goes on; that counts
  // as success here, and the caller has to wait for the result.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
      !(nonBlocking && errno == EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connectFrom(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool closedByPeer(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 50 ms lets the loop look at the deadline again, so the limit is overrun
    // by about one slice at most.
    if (::poll(&p, 1, 50) <= 0) continue;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

std::string sendAndReadAll(int port, const std::string& bytes, std::chrono::milliseconds limit,
                           bool halfClose, const char* source) {
  const int fd = source ? connectFrom(source, port) : connectLoopback(port);
  if (fd < 0) return "";
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early, on an oversized stream for one
    sent += static_cast<size_t>(n);
  }
  if (halfClose) ::shutdown(fd, SHUT_WR);
  std::string got;
  // The limit covers only the reading; connecting and sending come before the clock starts.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

std::string headerValue(const std::string& headers, const std::string& name) {
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    // Comparing lengths first also skips lines without a colon, since npos equals no name's
    // length, and keeps the loop below inside both strings.
    if (colon != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < colon; ++i) {
      same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                         std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (!same) continue;
    const size_t first = line.find_first_not_of(' ', colon + 1);
    const size_t last = line.find_last_not_of(' ');
    // For "Content-Length:  42 " the colon is at 14, first is 17 and last is 18, which gives "42".
    // A blank value leaves first at npos.
    return first == std::string::npos ? "" : line.substr(first, last - first + 1);
  }
  return "";
}

HttpReply rawGet(int port, const std::string& target) {
  HttpReply reply;
  const std::string raw = sendAndReadAll(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
      std::chrono::seconds(10), /*halfClose=*/false);
  const size_t end = raw.find("\r\n\r\n");
  // Anything but an HTTP/1.1 reply with a finished header block leaves the status at 0.
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return reply;
  reply.status = std::atoi(raw.c_str() + 9);
  reply.headers = raw.substr(0, end);
  reply.body = raw.substr(end + 4);
  const size_t cl = reply.headers.find("Content-Length: ");
  // 16 is the length of "Content-Length: ". The announced length is kept apart from the body, so a
  // test can compare the two.
  if (cl != std::string::npos) reply.contentLength = std::atol(reply.headers.c_str() + cl + 16);
  return reply;
}

std::string expectedVersion(const std::string& content) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  char hex[17];
  // Each call writes two digits and a terminator that the next call overwrites; the last lands in
  // hex[16], so 8 digest bytes give 16 digits.
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 16);
}

}  // namespace server::testing
