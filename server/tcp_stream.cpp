/*
 * Does socket I/O on descriptors guarded by poll, so that a deadline, not a blocking call, bounds
 * each wait. The listening side resolves a host, binds the first address that works and hands out
 * accepted descriptors; a stream then owns one and sends its reads, writes and closing drain
 * through one wait helper. Deadlines are absolute times, so retries after signals or partial
 * transfers do not extend them.
 */
#include "server/tcp_stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace server {
namespace {

using std::chrono::steady_clock;

// Rounds up, so 0.4 ms left becomes 1 and poll does not report a timeout early. A deadline already
// past gives 0, which still lets poll report data that is ready. The upper clamp keeps the value
// within an int.
int pollTimeoutMs(proto::Deadline deadline) {
  if (deadline == proto::Deadline::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

std::string addressText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = "?";
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    }
  }
  return buf;
}

}  // namespace

TcpStream::TcpStream(UniqueFd fd, uint64_t maxBytes) : fd_(std::move(fd)), maxBytes_(maxBytes) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  peer_ =
      ::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0 ? addressText(ss) : "?";
  // Small writes go out at once instead of waiting for earlier data to be acknowledged.
  const int one = 1;
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

quarvel::Result<void> TcpStream::wait(short events, proto::Deadline deadline, const char* op) {
  for (;;) {
    pollfd p{fd_.get(), events, 0};
    const int rc = ::poll(&p, 1, pollTimeoutMs(deadline));
    // Also reached on a hang-up or socket error, which poll reports whatever was asked for; the
    // recv or send that follows finds out which.
    if (rc > 0) return {};
    if (rc == 0) {
      return quarvel::Error{std::string(op) + ": i/o timeout", quarvel::ErrorKind::Timeout};
    }
    if (const int err = errno; err != EINTR) return quarvel::errnoError(op, err);
  }
}

quarvel::Result<size_t> TcpStream::Read(uint8_t* p, size_t n) {
  if (!fd_.valid()) return quarvel::Error{"read: connection closed", quarvel::ErrorKind::Closed};
  if (readBytes_ >= maxBytes_) {
    return quarvel::Error{"read: connection sent too much", quarvel::ErrorKind::BadData};
  }
  // Cuts the request to what the allowance has left: with a maximum of 100 and 90 read, a request
  // for 64 asks for 10, and the next call fails above.
  n = static_cast<size_t>(std::min<uint64_t>(n, maxBytes_ - readBytes_));
  for (;;) {
    if (auto w = wait(POLLIN, readDeadline_, "read"); !w) return w.error();
    const ssize_t got = ::recv(fd_.get(), p, n, 0);
    // Zero means the peer has finished sending; it is passed on as a successful read of no bytes.
    if (got >= 0) {
      readBytes_ += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    // Readiness can be gone by the time recv runs, so EAGAIN goes back to waiting under the same
    // deadline.
    if (const int err = errno; err != EINTR && err != EAGAIN) {
      return quarvel::errnoError("read", err);
    }
  }
}

quarvel::Result<void> TcpStream::Write(const uint8_t* p, size_t n) {
  if (!fd_.valid()) return quarvel::Error{"write: connection closed", quarvel::ErrorKind::Closed};
  while (n > 0) {
    if (auto w = wait(POLLOUT, writeDeadline_, "write"); !w) return w.error();
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
    // default end the process.
    const ssize_t put = ::send(fd_.get(), p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0) {
      const int err = errno;
      if (err == EINTR || err == EAGAIN) continue;
      return quarvel::errnoError("write", err);
    }
    // A send may take only part of the data; the loop goes on with the rest, and success means all
    // of it was handed to the kernel.
    p += put;
    n -= static_cast<size_t>(put);
  }
  return {};
}

quarvel::Result<void> TcpStream::Close() {
  fd_.reset();
  return {};
}

void TcpStream::closeAfterReply(std::chrono::milliseconds linger) {
  if (!fd_.valid()) return;
  ::shutdown(fd_.get(), SHUT_WR);
  // Fixed once before the loop, so a peer that trickles bytes cannot prolong the drain.
  const auto deadline = steady_clock::now() + linger;
  uint8_t sink[4096];
  size_t drained = 0;
  // The 1 MiB bound stops a fast sender from keeping the thread busy for the whole linger time. A
  // timeout or poll error ends the loop too.
  while (drained < (1u << 20) && wait(POLLIN, deadline, "drain")) {
    const ssize_t got = ::recv(fd_.get(), sink, sizeof sink, MSG_DONTWAIT);
    if (got == 0) break;
    if (got < 0 && errno != EINTR && errno != EAGAIN) break;  // errno read at once: nothing ran
    if (got > 0) drained += static_cast<size_t>(got);
  }
  fd_.reset();
}

quarvel::Result<TcpServerSocket> TcpServerSocket::listen(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
    return quarvel::Error{"resolve " + host + ": " + gai_strerror(rc),
                          quarvel::ErrorKind::Unreachable};
  }
  // Returned as it stands only if the loop below tries no address; otherwise the latest failure
  // replaces it.
  quarvel::Error last{"no address for " + host};
  TcpServerSocket out;
  // The first address that can be bound and listened on wins. On a failed attempt the descriptor
  // closes as `fd` leaves scope.
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    UniqueFd fd(
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd.valid()) {
      last = quarvel::errnoError("socket", errno);
      continue;
    }
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
      const int err = errno;  // before the text is built: allocation may touch errno
      last = quarvel::errnoError("listen on " + host + ":" + service, err);
      continue;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
    // Read back from the socket because a requested port of 0 is replaced by one the kernel picks.
    out.port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    out.fd_ = std::move(fd);
    break;
  }
  ::freeaddrinfo(res);
  if (!out.fd_.valid()) return last;
  return out;
}

// An invalid descriptor without an error covers the timeout and passing conditions alike, so the
// caller can simply call again; an error is left for other failures.
quarvel::Result<UniqueFd> TcpServerSocket::accept(std::chrono::milliseconds timeout) {
  pollfd p{fd_.get(), POLLIN, 0};
  const int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (rc < 0) {
    const int err = errno;
    if (err == EINTR) return UniqueFd();
    return quarvel::errnoError("poll", err);
  }
  if (rc == 0) return UniqueFd();
  // Linux does not pass the listener's non-blocking mode on to accepted sockets, so it is
  // requested here; a stream's plain recv relies on it to get EAGAIN instead of blocking.
  UniqueFd fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd.valid()) {
    const int err = errno;
    // The peer may have gone between poll and accept, or descriptors ran out for a moment.
    if (err == EMFILE || err == ENFILE) {
      // Out of descriptors: the pending connection stays queued; back off instead of spinning.
      ::poll(nullptr, 0, 50);
      return UniqueFd();
    }
    if (err == EAGAIN || err == ECONNABORTED || err == EINTR || err == EPROTO) return UniqueFd();
    return quarvel::errnoError("accept", err);
  }
  return fd;
}

}  // namespace server
