// Winsock half of the socket layer (see socket_native.h).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/win/win32.h"
#include "proto/socket_native.h"

namespace proto::native {
namespace {

int clampLength(size_t n) { return static_cast<int>(std::min<size_t>(n, 1 << 30)); }

// Makes `s` non-blocking and, unless `inheritOff` already holds, not inheritable. 0 or the code.
int prepare(SOCKET s, bool inheritOff) {
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return WSAGetLastError();
  if (!inheritOff && !SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0))
    return static_cast<int>(GetLastError());
  return 0;
}

}  // namespace

quarvel::Result<void> startup() {
  static const int err = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d);
  }();
  if (err != 0) return quarvel::win32Error("WSAStartup", static_cast<unsigned long>(err));
  return {};
}

namespace {

// Declared by the SDK for Windows 8 and later; MinGW's headers lack it (its import is there).
extern "C" int WSAAPI GetAddrInfoExCancel(LPHANDLE handle);

// One asynchronous GetAddrInfoExW. The system writes into it until its completion routine runs,
// so it lives until both the caller and that routine have let go of it: a caller that gave up at
// its deadline leaves the rest (the addresses, the record) to the routine.
struct AsyncLookup {
  OVERLAPPED ov{};  // first: the routine gets its address back
  ADDRINFOEXW* result = nullptr;
  HANDLE cancel = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  DWORD code = 0;
  std::atomic<int> holders{2};

  void release() {
    if (--holders > 0) return;
    if (result) FreeAddrInfoExW(result);
    delete this;
  }
};

void CALLBACK lookupDone(DWORD code, DWORD, LPWSAOVERLAPPED ov) {
  auto* lk = reinterpret_cast<AsyncLookup*>(ov);
  {
    std::lock_guard<std::mutex> l(lk->mu);
    lk->done = true;
    lk->code = code;
  }
  lk->cv.notify_all();
  lk->release();
}

quarvel::Error lookupError(const std::string& host, DWORD code) {
  quarvel::Error e = quarvel::win32Error("lookup", code);
  e.text += " (" + host + ")";
  if (code == WSAETIMEDOUT) {
    e.kind = quarvel::ErrorKind::Timeout;  // the lookup's own limit, the dial's deadline
  } else if (code != WSA_NOT_ENOUGH_MEMORY) {
    e.kind = quarvel::ErrorKind::Unreachable;
  }
  return e;
}

}  // namespace

quarvel::Result<std::vector<Endpoint>> resolve(const std::string& host, const std::string& port,
                                               bool passive, Deadline until) {
  // The wide call: a host name in any script reaches the resolver (which encodes it for IDN).
  auto whost = quarvel::toUtf16(host);
  if (!whost) return whost.error();
  auto wport = quarvel::toUtf16(port);
  if (!wport) return wport.error();
  ADDRINFOEXW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  if (passive) hints.ai_flags = AI_PASSIVE;

  const auto now = std::chrono::steady_clock::now();
  if (now >= until)
    return quarvel::Error{"lookup " + host + ": i/o timeout", quarvel::ErrorKind::Timeout};
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  timeval limit{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};

  auto* lk = new AsyncLookup;
  const int rc = GetAddrInfoExW(host.empty() ? nullptr : whost->c_str(), wport->c_str(), NS_ALL,
                                nullptr, &hints, &lk->result, &limit, &lk->ov,
                                reinterpret_cast<LPLOOKUPSERVICE_COMPLETION_ROUTINE>(&lookupDone),
                                &lk->cancel);
  // Only a pending lookup calls the routine; one that ended at once (either way) does not.
  DWORD code = static_cast<DWORD>(rc);
  if (rc == WSA_IO_PENDING) {
    std::unique_lock<std::mutex> l(lk->mu);
    if (!lk->cv.wait_until(l, until, [&] { return lk->done; })) {
      l.unlock();
      // The routine still runs (at once, with WSA_E_CANCELLED, where cancelling works) and frees
      // what is left.
      GetAddrInfoExCancel(&lk->cancel);
      lk->release();
      return quarvel::Error{"lookup " + host + ": i/o timeout", quarvel::ErrorKind::Timeout};
    }
    code = lk->code;
  } else {
    lk->holders = 1;  // finished at once: no routine will run
  }
  if (code != 0) {
    lk->release();
    return lookupError(host, code);
  }
  std::vector<Endpoint> out;
  // (MinGW declares ai_next as a pointer to a differently spelled struct of the same layout.)
  for (const ADDRINFOEXW* a = lk->result; a; a = reinterpret_cast<const ADDRINFOEXW*>(a->ai_next)) {
    const auto* b = reinterpret_cast<const uint8_t*>(a->ai_addr);
    out.push_back(Endpoint{a->ai_family, std::vector<uint8_t>(b, b + a->ai_addrlen)});
  }
  lk->release();
  return out;
}

quarvel::Error error(std::string_view op, int code) {
  return quarvel::win32Error(op, static_cast<unsigned long>(code));
}
int lastError() { return WSAGetLastError(); }
bool wouldBlock(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
bool interrupted(int code) { return code == WSAEINTR; }
bool acceptRetry(int code) { return code == WSAECONNRESET || code == WSAECONNABORTED; }

Handle open(int family, int& err) {
  bool inheritOff = true;
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // Systems older than Windows 7 SP1 lack the flag: clear the inherit bit by hand.
    inheritOff = false;
    s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  }
  if (s == INVALID_SOCKET) {
    err = WSAGetLastError();
    return kInvalid;
  }
  if (const int e = prepare(s, inheritOff); e != 0) {
    closesocket(s);
    err = e;
    return kInvalid;
  }
  return static_cast<Handle>(s);
}

Handle accept(Handle h, int& err) {
  SOCKET c = ::accept(static_cast<SOCKET>(h), nullptr, nullptr);
  if (c == INVALID_SOCKET) {
    err = WSAGetLastError();
    return kInvalid;
  }
  // An accepted socket takes over the listener's properties; say what we need all the same.
  if (const int e = prepare(c, false); e != 0) {
    closesocket(c);
    err = e;
    return kInvalid;
  }
  return static_cast<Handle>(c);
}

int close(Handle h) { return closesocket(static_cast<SOCKET>(h)) == 0 ? 0 : WSAGetLastError(); }

int connectStart(Handle h, const Endpoint& e) {
  const int rc = ::connect(static_cast<SOCKET>(h), reinterpret_cast<const sockaddr*>(e.addr.data()),
                           static_cast<int>(e.addr.size()));
  return rc == 0 ? 0 : WSAGetLastError();
}

int connectResult(Handle h) {
  int soErr = 0;
  int len = sizeof soErr;
  if (::getsockopt(static_cast<SOCKET>(h), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr),
                   &len) != 0)
    return WSAGetLastError();
  return soErr;
}

int bindListen(Handle h, const Endpoint& e, int backlog) {
  // No SO_REUSEADDR: on Windows it would let another program take over the port.
  const SOCKET s = static_cast<SOCKET>(h);
  if (::bind(s, reinterpret_cast<const sockaddr*>(e.addr.data()),
             static_cast<int>(e.addr.size())) != 0)
    return WSAGetLastError();
  return ::listen(s, backlog > 0 ? backlog : SOMAXCONN) == 0 ? 0 : WSAGetLastError();
}

uint16_t localPort(Handle h) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(static_cast<SOCKET>(h), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

int64_t recvSome(Handle h, uint8_t* p, size_t n, int& err) {
  const int r = ::recv(static_cast<SOCKET>(h), reinterpret_cast<char*>(p), clampLength(n), 0);
  if (r == SOCKET_ERROR) err = WSAGetLastError();
  return r == SOCKET_ERROR ? -1 : r;
}

int64_t sendSome(Handle h, const uint8_t* p, size_t n, int& err) {
  const int r = ::send(static_cast<SOCKET>(h), reinterpret_cast<const char*>(p), clampLength(n), 0);
  if (r == SOCKET_ERROR) err = WSAGetLastError();
  return r == SOCKET_ERROR ? -1 : r;
}

int shutdownBoth(Handle h) {
  return ::shutdown(static_cast<SOCKET>(h), SD_BOTH) == 0 ? 0 : WSAGetLastError();
}
int shutdownWrite(Handle h) {
  return ::shutdown(static_cast<SOCKET>(h), SD_SEND) == 0 ? 0 : WSAGetLastError();
}

int setNoDelay(Handle h, bool on) {
  const BOOL v = on ? TRUE : FALSE;
  return ::setsockopt(static_cast<SOCKET>(h), IPPROTO_TCP, TCP_NODELAY,
                      reinterpret_cast<const char*>(&v), sizeof v) == 0
             ? 0
             : WSAGetLastError();
}

Ready waitReady(Handle h, bool forWrite, Deadline until, int& err) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= until) return Ready::Timeout;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  const SOCKET s = static_cast<SOCKET>(h);
  fd_set rd, wr, ex;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  FD_SET(s, forWrite ? &wr : &rd);
  FD_SET(s, &ex);  // a failed connect shows up here, not as writable
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  const int r = ::select(0, &rd, &wr, &ex, &tv);
  if (r == SOCKET_ERROR) {
    err = WSAGetLastError();
    return Ready::Error;
  }
  return r > 0 ? Ready::Yes : Ready::Timeout;
}

int waitAnyConnected(const std::vector<Handle>& hs, Deadline until, int& err) {
  const auto now = std::chrono::steady_clock::now();
  if (now >= until) return -1;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  fd_set wr, ex;
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  for (Handle h : hs) {
    FD_SET(static_cast<SOCKET>(h), &wr);
    FD_SET(static_cast<SOCKET>(h), &ex);  // a failed connect shows up here, not as writable
  }
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  const int r = ::select(0, nullptr, &wr, &ex, &tv);
  if (r == SOCKET_ERROR) {
    err = WSAGetLastError();
    return -2;
  }
  for (size_t i = 0; i < hs.size(); ++i) {
    const SOCKET s = static_cast<SOCKET>(hs[i]);
    if (FD_ISSET(s, &wr) || FD_ISSET(s, &ex)) return static_cast<int>(i);
  }
  return -1;
}

bool inheritable(Handle h) {
  DWORD flags = 0;
  return GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(h)), &flags) &&
         (flags & HANDLE_FLAG_INHERIT) != 0;
}

}  // namespace proto::native
