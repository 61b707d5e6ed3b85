// Socket and TcpListener over the platform layer of socket_native.h (the same on every platform).
//
// Sockets are non-blocking underneath; each read, write, connect or accept that would block
// waits for readiness in short slices until its deadline, so that Close() from another thread
// (which sets `closed` and shuts the socket down) ends a blocked call promptly on every platform.
#include "proto/socket.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "proto/socket_native.h"

namespace proto {
namespace {

using native::Handle;
using native::kInvalid;
using quarvel::ErrorKind;

constexpr const char* kTimeoutText = "i/o timeout";
constexpr auto kSlice = std::chrono::milliseconds(100);

quarvel::Error timeoutError(std::string_view op) {
  return quarvel::Error{std::string(op) + ": " + kTimeoutText, ErrorKind::Timeout};
}
quarvel::Error closedError(std::string_view op, const char* what = "socket closed") {
  return quarvel::Error{std::string(op) + ": " + what, ErrorKind::Closed};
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

// The port as a number when it is one (1 to 5 decimal digits, at most 65535).
std::optional<uint16_t> numericPort(const std::string& port) {
  if (port.empty() || port.size() > 5) return std::nullopt;
  uint32_t n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

quarvel::Result<std::vector<native::Endpoint>> resolve(const HostPort& hp, Deadline deadline,
                                                       bool passive) {
  // An address literal needs no resolver: parse it here, so that dialing 127.0.0.1 never waits
  // on a lookup thread (under a loaded Wine the first getaddrinfo calls can take seconds).
  if (auto port = numericPort(hp.port)) {
    if (auto e = native::numericEndpoint(hp.host, *port)) return std::vector<native::Endpoint>{*e};
  }
  return native::resolve(hp.host, hp.port, passive, deadline);
}

// Starts the socket layer, splits "host:port" and resolves it by `deadline`. Errors of the
// resolution name `op` and the address, and keep their kind.
quarvel::Result<std::vector<native::Endpoint>> lookupAddress(const char* op,
                                                             const std::string& hostPort,
                                                             Deadline deadline, bool passive) {
  if (auto r = native::startup(); !r) return r.error();
  auto hp = splitHostPort(hostPort);
  if (!hp) return hp.error();
  auto found = resolve(*hp, deadline, passive);
  if (!found) {
    return quarvel::Error{std::string(op) + " " + hostPort + ": " + found.error().text,
                          found.error().kind};
  }
  return found;
}

}  // namespace

struct Socket::State {
  // Shared by each call in flight, exclusive while the handle is released, so a handle is never
  // closed (and its number reused) under a running call.
  std::shared_mutex mu;
  std::mutex closeMu;
  Handle fd = kInvalid;
  std::atomic<bool> closed{false};
  std::atomic<int64_t> readDeadline{toTicks(Deadline::max())};
  std::atomic<int64_t> writeDeadline{toTicks(Deadline::max())};
  explicit State(Handle s) : fd(s) {}
  ~State() {
    if (fd != kInvalid) native::close(fd);
  }

  Deadline deadline(bool forWrite) const {
    return fromTicks(forWrite ? writeDeadline.load() : readDeadline.load());
  }

  // Fails once Close has begun or `until` has passed; checked before every attempt and wait.
  quarvel::Result<void> usable(Deadline until, std::string_view op) const {
    if (closed.load()) return closedError(op);
    if (std::chrono::steady_clock::now() >= until) return timeoutError(op);
    return {};
  }

  // Waits for readiness in slices until the direction's deadline (read again each slice, so a
  // deadline replaced meanwhile applies at once) or until Close.
  quarvel::Result<void> wait(bool forWrite, std::string_view op) {
    return waitSlices(forWrite, op, [&] { return deadline(forWrite); });
  }
  // The same up to a deadline of the caller's own, so concurrent callers (Accept, Connect) never
  // share one.
  quarvel::Result<void> waitUntil(bool forWrite, Deadline until, std::string_view op) {
    return waitSlices(forWrite, op, [&] { return until; });
  }

 private:
  template <class F>
  quarvel::Result<void> waitSlices(bool forWrite, std::string_view op, F&& currentDeadline) {
    for (;;) {
      const Deadline until = currentDeadline();
      if (auto u = usable(until, op); !u) return u;
      int err = 0;
      const Deadline slice = std::min(until, std::chrono::steady_clock::now() + kSlice);
      const native::Ready r = native::waitReady(fd, forWrite, slice, err);
      if (r == native::Ready::Yes) return {};
      if (r == native::Ready::Error) return native::error(op, err);
    }
  }
};

Socket::Socket() = default;
Socket::Socket(std::unique_ptr<State> s) : s_(std::move(s)) {}
Socket::~Socket() = default;
Socket::Socket(Socket&& o) noexcept = default;
Socket& Socket::operator=(Socket&& o) noexcept = default;

bool Socket::valid() const { return s_ && !s_->closed.load(); }

quarvel::Result<size_t> Socket::Read(uint8_t* p, size_t n) {
  if (!s_) return closedError("read");
  std::shared_lock<std::shared_mutex> l(s_->mu);
  for (;;) {
    if (auto u = s_->usable(s_->deadline(false), "read"); !u) return u.error();
    int e = 0;
    const int64_t r = native::recvSome(s_->fd, p, n, e);
    if (r >= 0) return static_cast<size_t>(r);
    if (native::interrupted(e)) continue;
    if (!native::wouldBlock(e)) return native::error("read", e);
    if (auto w = s_->wait(false, "read"); !w) return w.error();
  }
}

quarvel::Result<void> Socket::Write(const uint8_t* p, size_t n) {
  if (!s_) return closedError("write");
  std::shared_lock<std::shared_mutex> l(s_->mu);
  while (n > 0) {
    if (auto u = s_->usable(s_->deadline(true), "write"); !u) return u;
    int e = 0;
    const int64_t r = native::sendSome(s_->fd, p, n, e);
    if (r >= 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (native::interrupted(e)) continue;
    if (!native::wouldBlock(e)) return native::error("write", e);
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
  if (!s_) return closedError("close");
  std::lock_guard<std::mutex> once(s_->closeMu);
  if (s_->closed.exchange(true)) return closedError("close");
  (void)native::shutdownBoth(s_->fd);  // wakes calls blocked in this socket
  std::unique_lock<std::shared_mutex> l(s_->mu);
  const int e = native::close(s_->fd);
  s_->fd = kInvalid;
  if (e != 0) return native::error("close", e);
  return {};
}

quarvel::Result<void> Socket::ShutdownWrite() {
  if (!valid()) return closedError("shutdown");
  std::shared_lock<std::shared_mutex> l(s_->mu);
  if (const int e = native::shutdownWrite(s_->fd); e != 0) return native::error("shutdown", e);
  return {};
}

quarvel::Result<void> Socket::SetNoDelay(bool on) {
  if (!valid()) return closedError("setsockopt");
  std::shared_lock<std::shared_mutex> l(s_->mu);
  if (const int e = native::setNoDelay(s_->fd, on); e != 0)
    return native::error("setsockopt TCP_NODELAY", e);
  return {};
}

bool Socket::inheritable() const {
  if (!valid()) return false;
  std::shared_lock<std::shared_mutex> l(s_->mu);
  return s_->fd != kInvalid && native::inheritable(s_->fd);
}

// One address that does not answer must not use up the whole deadline (a broken IPv6 path is the
// usual case): the next attempt starts kNextAttempt after the previous one while that one is
// still pending, or at once when it fails. The first to connect wins; the others are closed.
constexpr auto kNextAttempt = std::chrono::milliseconds(250);

quarvel::Result<Socket> Socket::connectAny(const std::vector<native::Endpoint>& eps,
                                           const std::string& what, Deadline deadline) {
  const std::string op = "dial " + what;
  quarvel::Error last{op + ": no address", ErrorKind::Unreachable};
  std::vector<std::unique_ptr<State>> pending;
  size_t next = 0;
  auto nextStart = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return pending.empty() ? last : timeoutError(op);
    if (next < eps.size() && (pending.empty() || now >= nextStart)) {
      const native::Endpoint& a = eps[next++];
      nextStart = now + kNextAttempt;
      int e = 0;
      const Handle s = native::open(a.family, e);
      if (s == kInvalid) {
        last = native::error(op + ": socket", e);
        continue;
      }
      auto st = std::make_unique<State>(s);
      e = native::connectStart(s, a);
      if (e == 0) return Socket(std::move(st));
      if (!native::wouldBlock(e)) {
        last = native::error(op, e);
        continue;
      }
      pending.push_back(std::move(st));
      continue;
    }
    if (pending.empty()) return last;

    std::vector<Handle> hs;
    for (const auto& p : pending) hs.push_back(p->fd);
    const Deadline until = next < eps.size() ? std::min(nextStart, deadline) : deadline;
    int err = 0;
    const int i = native::waitAnyConnected(hs, until, err);
    if (i == -2) return native::error(op, err);
    if (i < 0) continue;
    if (const int soErr = native::connectResult(hs[static_cast<size_t>(i)]); soErr != 0) {
      last = native::error(op, soErr);
      pending.erase(pending.begin() + i);
      nextStart = std::chrono::steady_clock::now();  // a failed attempt hands over at once
      continue;
    }
    return Socket(std::move(pending[static_cast<size_t>(i)]));
  }
}

quarvel::Result<Socket> Socket::Connect(const std::string& hostPort, Deadline deadline) {
  auto found = lookupAddress("dial", hostPort, deadline, false);
  if (!found) return found.error();
  return connectAny(native::interleaveFamilies(std::move(*found)), hostPort, deadline);
}

quarvel::Result<Socket> Socket::ConnectFirst(const std::vector<std::string>& hostPorts,
                                             Deadline deadline) {
  if (auto r = native::startup(); !r) return r.error();
  std::vector<native::Endpoint> eps;
  std::string what;
  for (const auto& hp : hostPorts) {
    auto split = splitHostPort(hp);
    if (!split) return split.error();
    auto port = numericPort(split->port);
    auto e = port ? native::numericEndpoint(split->host, *port) : std::nullopt;
    if (!e) return quarvel::Error{"dial " + hp + ": not a numeric address"};
    eps.push_back(std::move(*e));
    what += (what.empty() ? "" : ",") + hp;
  }
  return connectAny(eps, what, deadline);
}

bool isTimeout(const quarvel::Error& e) { return e.is(ErrorKind::Timeout); }

// ---- TcpListener ----

struct TcpListener::State {
  Socket sock;  // reuses the socket's handle ownership and Close
  uint16_t port = 0;
};

TcpListener::TcpListener() = default;
TcpListener::~TcpListener() = default;
TcpListener::TcpListener(TcpListener&& o) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&& o) noexcept = default;

quarvel::Result<TcpListener> TcpListener::Listen(const std::string& hostPort, int backlog) {
  auto found = lookupAddress("listen", hostPort,
                             std::chrono::steady_clock::now() + std::chrono::seconds(10), true);
  if (!found) return found.error();
  quarvel::Error last{"listen " + hostPort + ": no address"};
  for (const native::Endpoint& a : *found) {
    int e = 0;
    const Handle s = native::open(a.family, e);
    if (s == kInvalid) {
      last = native::error("listen " + hostPort + ": socket", e);
      continue;
    }
    auto st = std::make_unique<Socket::State>(s);
    if (const int b = native::bindListen(s, a, backlog); b != 0) {
      last = native::error("listen " + hostPort, b);
      continue;
    }
    TcpListener l;
    l.s_ = std::make_unique<State>();
    l.s_->port = native::localPort(s);
    l.s_->sock = Socket(std::move(st));
    return l;
  }
  return last;
}

uint16_t TcpListener::port() const { return s_ ? s_->port : 0; }

quarvel::Result<Socket> TcpListener::Accept(Deadline deadline) {
  if (!s_ || !s_->sock.valid()) return closedError("accept", "listener closed");
  Socket::State& ls = *s_->sock.s_;
  std::shared_lock<std::shared_mutex> l(ls.mu);
  for (;;) {
    if (ls.closed.load()) return closedError("accept", "listener closed");
    int e = 0;
    const Handle c = native::accept(ls.fd, e);
    if (c != kInvalid) return Socket(std::make_unique<Socket::State>(c));
    if (native::interrupted(e) || native::acceptRetry(e)) continue;
    if (!native::wouldBlock(e)) return native::error("accept", e);
    if (auto w = ls.waitUntil(false, deadline, "accept"); !w) return w.error();
  }
}

void TcpListener::Close() {
  if (s_ && s_->sock.valid()) (void)s_->sock.Close();
}

}  // namespace proto
