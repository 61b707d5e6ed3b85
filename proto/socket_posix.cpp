// POSIX half of the socket layer (see socket_native.h).
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "proto/socket_native.h"

namespace proto::native {

// Wraps the system's socket calls, turning a failure into an errno value that is returned or
// stored in err. Name lookup differs: getaddrinfo runs on a detached thread and hands its result
// over through a shared record guarded by a mutex. Both readiness waits make a single poll call
// and leave looping to the caller. No process-wide set-up is needed, so startup succeeds at once.
quarvel::Result<void> startup() { return {}; }

namespace {

quarvel::Result<std::vector<Endpoint>> resolveBlocking(const std::string& host,
                                                       const std::string& port, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  // An empty host is passed as a null node, which getaddrinfo reads as the wildcard addresses with
  // AI_PASSIVE and as loopback without it.
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    // Out of memory or a failing system call is no statement about the name.
    const auto kind = rc == EAI_MEMORY || rc == EAI_SYSTEM ? quarvel::ErrorKind::Other
                                                           : quarvel::ErrorKind::Unreachable;
    return quarvel::Error{std::string("lookup: ") + ::gai_strerror(rc) + " (" + host + ")", kind};
  }
  std::vector<Endpoint> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    // The bytes are copied because the list, sockaddrs included, is freed before returning.
    const auto* b = reinterpret_cast<const uint8_t*>(a->ai_addr);
    out.push_back(Endpoint{a->ai_family, std::vector<uint8_t>(b, b + a->ai_addrlen)});
  }
  ::freeaddrinfo(res);
  return out;
}

// getaddrinfo cannot be cancelled: it runs on a helper thread that the caller stops waiting for
// at `until`. The helper shares only this record with the caller, and frees it when it ends.
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  quarvel::Result<std::vector<Endpoint>> result{std::vector<Endpoint>{}};
};

}  // namespace

quarvel::Result<std::vector<Endpoint>> resolve(const std::string& host, const std::string& port,
                                               bool passive, Deadline until) {
  auto lk = std::make_shared<Lookup>();
  try {
    // Everything is captured by value: after a timeout the caller's strings may be gone while this
    // thread still uses them.
    std::thread([lk, host, port, passive] {
      // The slow lookup runs before the lock is taken; holding the mutex during it would keep the
      // caller from returning at its deadline.
      auto r = resolveBlocking(host, port, passive);
      std::lock_guard<std::mutex> l(lk->mu);
      lk->result = std::move(r);
      lk->done = true;
      lk->cv.notify_all();
    }).detach();
  } catch (...) {
    return quarvel::Error{"lookup " + host + ": cannot start resolver thread"};
  }
  std::unique_lock<std::mutex> l(lk->mu);
  // The predicate covers a helper that finished before the wait began as well as spurious
  // wake-ups, and a finished result is accepted even when until has already passed.
  if (!lk->cv.wait_until(l, until, [&] { return lk->done; }))
    return quarvel::Error{"lookup " + host + ": i/o timeout", quarvel::ErrorKind::Timeout};
  return std::move(lk->result);
}

quarvel::Error error(std::string_view op, int code) { return quarvel::errnoError(op, code); }
int lastError() { return errno; }
bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINPROGRESS; }
bool interrupted(int code) { return code == EINTR; }
bool acceptRetry(int code) { return code == ECONNABORTED || code == EPROTO; }

// The flags take effect as the socket is created, leaving no moment in which another thread's fork
// and exec could inherit it.
Handle open(int family, int& err) {
  const int s = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) err = errno;
  return s < 0 ? kInvalid : s;
}

// Linux does not pass the listener's non-blocking flag on to accepted sockets, so both flags are
// requested again here.
Handle accept(Handle h, int& err) {
  const int c = ::accept4(static_cast<int>(h), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (c < 0) err = errno;
  return c < 0 ? kInvalid : c;
}

int close(Handle h) { return ::close(static_cast<int>(h)) == 0 ? 0 : errno; }

int connectStart(Handle h, const Endpoint& e) {
  const int rc = ::connect(static_cast<int>(h), reinterpret_cast<const sockaddr*>(e.addr.data()),
                           static_cast<socklen_t>(e.addr.size()));
  return rc == 0 ? 0 : errno;
}

int connectResult(Handle h) {
  int soErr = 0;
  socklen_t len = sizeof soErr;
  // Reading SO_ERROR also clears it, so the outcome of an attempt can be fetched only once.
  if (::getsockopt(static_cast<int>(h), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) return errno;
  return soErr;
}

int bindListen(Handle h, const Endpoint& e, int backlog) {
  const int s = static_cast<int>(h);
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s, reinterpret_cast<const sockaddr*>(e.addr.data()),
             static_cast<socklen_t>(e.addr.size())) != 0)
    return errno;
  return ::listen(s, backlog > 0 ? backlog : SOMAXCONN) == 0 ? 0 : errno;
}

uint16_t localPort(Handle h) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(static_cast<int>(h), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

int64_t recvSome(Handle h, uint8_t* p, size_t n, int& err) {
  // A result of 0 is passed on as the peer's end of stream, with err left untouched.
  const ssize_t r = ::recv(static_cast<int>(h), p, n, 0);
  if (r < 0) err = errno;
  return r;
}

int64_t sendSome(Handle h, const uint8_t* p, size_t n, int& err) {
  // The count may be below n when the send buffer is nearly full, so the caller has to continue
  // from there.
  const ssize_t r = ::send(static_cast<int>(h), p, n, MSG_NOSIGNAL);
  if (r < 0) err = errno;
  return r;
}

int shutdownBoth(Handle h) { return ::shutdown(static_cast<int>(h), SHUT_RDWR) == 0 ? 0 : errno; }
int shutdownWrite(Handle h) { return ::shutdown(static_cast<int>(h), SHUT_WR) == 0 ? 0 : errno; }

int setNoDelay(Handle h, bool on) {
  const int v = on ? 1 : 0;
  return ::setsockopt(static_cast<int>(h), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0 ? 0 : errno;
}

Ready waitReady(Handle h, bool forWrite, Deadline until, int& err) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= until) return Ready::Timeout;
  // Rounded up: with 0.4 ms left poll gets 1, where truncating to 0 would make it return at once
  // and the caller spin until the deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  pollfd pfd{static_cast<int>(h), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  const int r = ::poll(&pfd, 1, static_cast<int>(ms));
  if (r < 0) {
    const int e = errno;
    if (e == EINTR) return Ready::Timeout;
    err = e;
    return Ready::Error;
  }
  // Error and hang-up events count as Yes too, so the next call on the handle reports the failure
  // itself.
  return r > 0 ? Ready::Yes : Ready::Timeout;
}

// With an empty hs, poll simply sleeps until the deadline and the result is -1.
int waitAnyConnected(const std::vector<Handle>& hs, Deadline until, int& err) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= until) return -1;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  std::vector<pollfd> pfds;
  for (Handle h : hs) pfds.push_back(pollfd{static_cast<int>(h), POLLOUT, 0});
  const int r = ::poll(pfds.data(), pfds.size(), static_cast<int>(ms));
  if (r < 0) {
    const int e = errno;
    if (e == EINTR) return -1;
    err = e;
    return -2;
  }
  // When several are ready the lowest index wins, favouring the earlier handle. A failed attempt
  // is returned the same way, so connectResult must tell the two apart.
  for (size_t i = 0; i < pfds.size(); ++i) {
    if (pfds[i].revents != 0) return static_cast<int>(i);  // POLLOUT, or POLLERR/POLLHUP
  }
  return -1;
}

bool inheritable(Handle h) {
  const int flags = ::fcntl(static_cast<int>(h), F_GETFD);
  // A failed fcntl gives -1, which reads as not inheritable.
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

}  // namespace proto::native
