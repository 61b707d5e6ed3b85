// The one proto file that talks to the operating system's sockets (Winsock or POSIX).
//
// Sockets are non-blocking underneath; each read, write, connect or accept that would block
// waits for readiness in short slices until its deadline, so that Close() from another thread
// (which sets `closed` and shuts the socket down) ends a blocked call promptly on every platform.
#include "proto/socket.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "base/win/win32.h"
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace proto {
namespace {

#ifdef _WIN32
using Native = SOCKET;
constexpr Native kInvalid = INVALID_SOCKET;
int lastSocketError() { return WSAGetLastError(); }
bool wouldBlock(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS; }
bool interrupted(int e) { return e == WSAEINTR; }
quarvel::Error sockError(std::string_view op, int e) { return quarvel::win32Error(op, e); }
void closeNative(Native s) { closesocket(s); }
int closeNativeChecked(Native s) { return closesocket(s) == 0 ? 0 : WSAGetLastError(); }
constexpr int kShutBoth = SD_BOTH;
constexpr int kShutWrite = SD_SEND;
constexpr int kSendFlags = 0;

bool setNonBlocking(Native s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

// Winsock must be started once per process before any other call.
quarvel::Result<void> startup() {
  static const int err = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d);
  }();
  if (err != 0) return sockError("WSAStartup", err);
  return {};
}
#else
using Native = int;
constexpr Native kInvalid = -1;
int lastSocketError() { return errno; }
bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS; }
bool interrupted(int e) { return e == EINTR; }
quarvel::Error sockError(std::string_view op, int e) { return quarvel::errnoError(op, e); }
void closeNative(Native s) { ::close(s); }
int closeNativeChecked(Native s) { return ::close(s) == 0 ? 0 : errno; }
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kShutWrite = SHUT_WR;
constexpr int kSendFlags = MSG_NOSIGNAL;

bool setNonBlocking(Native s) {
  int fl = fcntl(s, F_GETFL);
  return fl >= 0 && fcntl(s, F_SETFL, fl | O_NONBLOCK) == 0;
}
quarvel::Result<void> startup() { return {}; }
#endif

constexpr const char* kTimeoutText = "i/o timeout";
constexpr auto kSlice = std::chrono::milliseconds(100);

quarvel::Error timeoutError(std::string_view op) {
  return quarvel::Error{std::string(op) + ": " + kTimeoutText};
}

enum class Ready { Yes, Timeout, Error };

// Waits until s is readable (or writable) or `until` passes, whichever is first.
Ready waitSlice(Native s, bool forWrite, Deadline until, int& err) {
  auto now = std::chrono::steady_clock::now();
  if (now >= until) return Ready::Timeout;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
#ifdef _WIN32
  fd_set rd, wr, ex;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  FD_SET(s, forWrite ? &wr : &rd);
  FD_SET(s, &ex);
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  int r = select(0, &rd, &wr, &ex, &tv);
  if (r == SOCKET_ERROR) {
    err = WSAGetLastError();
    return Ready::Error;
  }
#else
  pollfd pfd{s, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int r = ::poll(&pfd, 1, static_cast<int>(ms));
  if (r < 0) {
    if (errno == EINTR) return Ready::Timeout;  // re-checked by the caller
    err = errno;
    return Ready::Error;
  }
#endif
  return r > 0 ? Ready::Yes : Ready::Timeout;
}

int64_t toTicks(Deadline d) { return d.time_since_epoch().count(); }
Deadline fromTicks(int64_t t) { return Deadline(Deadline::duration(t)); }

struct HostPort {
  std::string host, port;
};

quarvel::Result<HostPort> splitHostPort(const std::string& hp) {
  size_t colon = hp.rfind(':');
  if (colon == std::string::npos) return quarvel::Error{"address " + hp + ": missing port"};
  std::string host = hp.substr(0, colon), port = hp.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (port.empty()) return quarvel::Error{"address " + hp + ": missing port"};
  return HostPort{host, port};
}

std::string gaiText(int rc) {
#ifdef _WIN32
  return quarvel::win32Error("lookup", static_cast<unsigned long>(rc)).text;
#else
  return std::string("lookup: ") + gai_strerror(rc);
#endif
}

// Name resolution has no timeout of its own: it runs on a helper thread that the caller stops
// waiting for at the deadline (the helper then cleans up after itself).
struct Lookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int rc = 0;
  addrinfo* res = nullptr;
  ~Lookup() {
    if (res) freeaddrinfo(res);
  }
};

quarvel::Result<std::shared_ptr<Lookup>> resolve(const HostPort& hp, Deadline deadline,
                                                 bool passive) {
  auto lk = std::make_shared<Lookup>();
  try {
    std::thread([lk, hp, passive] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_protocol = IPPROTO_TCP;
      if (passive) hints.ai_flags = AI_PASSIVE;
      addrinfo* res = nullptr;
      int rc =
          getaddrinfo(hp.host.empty() ? nullptr : hp.host.c_str(), hp.port.c_str(), &hints, &res);
      std::lock_guard<std::mutex> l(lk->mu);
      lk->rc = rc;
      lk->res = res;
      lk->done = true;
      lk->cv.notify_all();
    }).detach();
  } catch (...) {
    return quarvel::Error{"lookup " + hp.host + ": cannot start resolver thread"};
  }
  std::unique_lock<std::mutex> l(lk->mu);
  if (!lk->cv.wait_until(l, deadline, [&] { return lk->done; }))
    return timeoutError("lookup " + hp.host);
  if (lk->rc != 0) return quarvel::Error{gaiText(lk->rc) + " (" + hp.host + ")"};
  return lk;
}

// Starts the socket layer, splits "host:port" and resolves it by `deadline`. Errors of the
// resolution name `op` and the address.
quarvel::Result<std::shared_ptr<Lookup>> lookupAddress(const char* op, const std::string& hostPort,
                                                       Deadline deadline, bool passive) {
  if (auto r = startup(); !r) return r.error();
  auto hp = splitHostPort(hostPort);
  if (!hp) return hp.error();
  auto lk = resolve(*hp, deadline, passive);
  if (!lk) return quarvel::Error{std::string(op) + " " + hostPort + ": " + lk.error().text};
  return lk;
}

Native openSocket(int family) {
#ifdef _WIN32
  Native s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
#else
  Native s = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#endif
  if (s != kInvalid && !setNonBlocking(s)) {
    closeNative(s);
    return kInvalid;
  }
  return s;
}

}  // namespace

struct Socket::State {
  // Shared by each call in flight, exclusive while the handle is released, so a handle is never
  // closed (and its number reused) under a running call.
  std::shared_mutex mu;
  std::mutex closeMu;
  Native fd = kInvalid;
  std::atomic<bool> closed{false};
  std::atomic<int64_t> readDeadline{toTicks(Deadline::max())};
  std::atomic<int64_t> writeDeadline{toTicks(Deadline::max())};
  explicit State(Native s) : fd(s) {}
  ~State() {
    if (fd != kInvalid) closeNative(fd);
  }

  // Fails once Close has begun or the read (or write) deadline has passed; checked before every
  // attempt and every wait.
  quarvel::Result<void> usable(bool forWrite, std::string_view op) const {
    if (closed.load()) return quarvel::Error{std::string(op) + ": socket closed"};
    if (std::chrono::steady_clock::now() >= deadline(forWrite)) return timeoutError(op);
    return {};
  }

  // Waits for readiness in slices until the deadline or until Close.
  quarvel::Result<void> wait(bool forWrite, std::string_view op) {
    for (;;) {
      if (auto u = usable(forWrite, op); !u) return u;
      int err = 0;
      Deadline until = std::min(deadline(forWrite), std::chrono::steady_clock::now() + kSlice);
      Ready r = waitSlice(fd, forWrite, until, err);
      if (r == Ready::Yes) return {};
      if (r == Ready::Error) return sockError(op, err);
    }
  }

  Deadline deadline(bool forWrite) const {
    return fromTicks(forWrite ? writeDeadline.load() : readDeadline.load());
  }
};

Socket::Socket() = default;
Socket::Socket(std::unique_ptr<State> s) : s_(std::move(s)) {}
Socket::~Socket() = default;
Socket::Socket(Socket&& o) noexcept = default;
Socket& Socket::operator=(Socket&& o) noexcept = default;

bool Socket::valid() const { return s_ && !s_->closed.load(); }

quarvel::Result<size_t> Socket::Read(uint8_t* p, size_t n) {
  if (!s_) return quarvel::Error{"read: socket closed"};
  std::shared_lock<std::shared_mutex> l(s_->mu);
  int chunk = static_cast<int>(std::min<size_t>(n, 1 << 30));
  for (;;) {
    if (auto u = s_->usable(false, "read"); !u) return u.error();
    auto r = ::recv(s_->fd, reinterpret_cast<char*>(p), chunk, 0);
    if (r >= 0) return static_cast<size_t>(r);
    int e = lastSocketError();
    if (interrupted(e)) continue;
    if (!wouldBlock(e)) return sockError("read", e);
    if (auto w = s_->wait(false, "read"); !w) return w.error();
  }
}

quarvel::Result<void> Socket::Write(const uint8_t* p, size_t n) {
  if (!s_) return quarvel::Error{"write: socket closed"};
  std::shared_lock<std::shared_mutex> l(s_->mu);
  while (n > 0) {
    if (auto u = s_->usable(true, "write"); !u) return u;
    int chunk = static_cast<int>(std::min<size_t>(n, 1 << 30));
    auto r = ::send(s_->fd, reinterpret_cast<const char*>(p), chunk, kSendFlags);
    if (r >= 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    int e = lastSocketError();
    if (interrupted(e)) continue;
    if (!wouldBlock(e)) return sockError("write", e);
    if (auto w = s_->wait(true, "write"); !w) return w;
  }
  return {};
}

void Socket::SetReadDeadline(Deadline d) {
  if (s_) s_->readDeadline.store(toTicks(d));
}
void Socket::SetWriteDeadline(Deadline d) {
  if (s_) s_->writeDeadline.store(toTicks(d));
}

quarvel::Result<void> Socket::Close() {
  if (!s_) return quarvel::Error{"close: socket closed"};
  std::lock_guard<std::mutex> once(s_->closeMu);
  if (s_->closed.exchange(true)) return quarvel::Error{"close: socket closed"};
  ::shutdown(s_->fd, kShutBoth);  // wakes calls blocked in this socket
  std::unique_lock<std::shared_mutex> l(s_->mu);
  int e = closeNativeChecked(s_->fd);
  s_->fd = kInvalid;
  if (e != 0) return sockError("close", e);
  return {};
}

quarvel::Result<void> Socket::ShutdownWrite() {
  if (!valid()) return quarvel::Error{"shutdown: socket closed"};
  std::shared_lock<std::shared_mutex> l(s_->mu);
  if (::shutdown(s_->fd, kShutWrite) != 0) return sockError("shutdown", lastSocketError());
  return {};
}

quarvel::Result<void> Socket::SetNoDelay(bool on) {
  if (!valid()) return quarvel::Error{"setsockopt: socket closed"};
  std::shared_lock<std::shared_mutex> l(s_->mu);
  int v = on ? 1 : 0;
  if (::setsockopt(s_->fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) !=
      0)
    return sockError("setsockopt TCP_NODELAY", lastSocketError());
  return {};
}

quarvel::Result<Socket> Socket::Connect(const std::string& hostPort, Deadline deadline) {
  auto lk = lookupAddress("dial", hostPort, deadline, false);
  if (!lk) return lk.error();
  quarvel::Error last{"dial " + hostPort + ": no address"};
  for (addrinfo* a = (*lk)->res; a; a = a->ai_next) {
    Native s = openSocket(a->ai_family);
    if (s == kInvalid) {
      last = sockError("dial " + hostPort + ": socket", lastSocketError());
      continue;
    }
    auto st = std::make_unique<State>(s);
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0)
      return Socket(std::move(st));
    int e = lastSocketError();
    if (!wouldBlock(e)) {
      last = sockError("dial " + hostPort, e);
      continue;
    }
    st->writeDeadline.store(toTicks(deadline));
    if (auto w = st->wait(true, "dial " + hostPort); !w) {
      last = w.error();
      if (std::chrono::steady_clock::now() >= deadline) break;
      continue;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0)
      soErr = lastSocketError();
    if (soErr != 0) {
      last = sockError("dial " + hostPort, soErr);
      continue;
    }
    st->writeDeadline.store(toTicks(Deadline::max()));
    return Socket(std::move(st));
  }
  return last;
}

bool isTimeout(const quarvel::Error& e) {
  const std::string& t = e.text;
  const size_t k = std::strlen(kTimeoutText);
  return t.size() >= k && t.compare(t.size() - k, k, kTimeoutText) == 0;
}

// ---- TcpListener ----

struct TcpListener::State {
  Socket sock;  // reuses the socket's handle ownership and Close
  uint16_t port = 0;
};

TcpListener::TcpListener() = default;
TcpListener::~TcpListener() = default;
TcpListener::TcpListener(TcpListener&& o) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&& o) noexcept = default;

quarvel::Result<TcpListener> TcpListener::Listen(const std::string& hostPort) {
  auto lk = lookupAddress("listen", hostPort,
                          std::chrono::steady_clock::now() + std::chrono::seconds(10), true);
  if (!lk) return lk.error();
  quarvel::Error last{"listen " + hostPort + ": no address"};
  for (addrinfo* a = (*lk)->res; a; a = a->ai_next) {
    Native s = openSocket(a->ai_family);
    if (s == kInvalid) {
      last = sockError("listen " + hostPort + ": socket", lastSocketError());
      continue;
    }
    auto st = std::make_unique<Socket::State>(s);
#ifndef _WIN32
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    if (::bind(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 ||
        ::listen(s, SOMAXCONN) != 0) {
      last = sockError("listen " + hostPort, lastSocketError());
      continue;
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    uint16_t port = 0;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
      if (ss.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
      else if (ss.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    }
    TcpListener l;
    l.s_ = std::make_unique<State>();
    l.s_->sock = Socket(std::move(st));
    l.s_->port = port;
    return l;
  }
  return last;
}

uint16_t TcpListener::port() const { return s_ ? s_->port : 0; }

quarvel::Result<Socket> TcpListener::Accept(Deadline deadline) {
  if (!s_ || !s_->sock.valid()) return quarvel::Error{"accept: listener closed"};
  Socket::State& ls = *s_->sock.s_;
  std::shared_lock<std::shared_mutex> l(ls.mu);
  ls.readDeadline.store(toTicks(deadline));
  for (;;) {
    if (ls.closed.load()) return quarvel::Error{"accept: listener closed"};
#ifdef _WIN32
    Native c = ::accept(ls.fd, nullptr, nullptr);
#else
    Native c = ::accept4(ls.fd, nullptr, nullptr, SOCK_CLOEXEC);
#endif
    if (c != kInvalid) {
      if (!setNonBlocking(c)) {
        int e = lastSocketError();
        closeNative(c);
        return sockError("accept", e);
      }
      return Socket(std::make_unique<Socket::State>(c));
    }
    int e = lastSocketError();
    if (interrupted(e)) continue;
#ifndef _WIN32
    if (e == ECONNABORTED) continue;
#endif
    if (!wouldBlock(e)) return sockError("accept", e);
    if (auto w = ls.wait(false, "accept"); !w) return w.error();
  }
}

void TcpListener::Close() {
  if (s_ && s_->sock.valid()) (void)s_->sock.Close();
}

}  // namespace proto
