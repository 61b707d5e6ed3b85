/*
 * Accepts connections on one thread and serves each on a worker of its own, which reads the
 * request head, looks up a script by path and lets it write the answer through a Peer. The script
 * factories differ mainly in the length they announce, what they send and when they wait. One
 * mutex guards the routes, request log, open sockets and worker list, and it also backs the
 * condition variable that ends waits. Shutdown relies on every wait noticing the stop flag or
 * having its socket shut down.
 */
#include "launcher/net/testing/scripted_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace net::testing {

namespace {

SOCKET sock(uintptr_t s) { return static_cast<SOCKET>(s); }

// Each line in `extra` must bring its own CRLF, since the closing blank line is added right after
// it. With no length header, Connection: close is what lets the client take the end of the
// connection as the end of the body.
std::string head(int status, std::string_view reason, std::string_view extra) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n" +
         std::string(extra) + "Connection: close\r\n\r\n";
}

std::string lengthHeader(uint64_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; }

}  // namespace

bool Peer::send(std::string_view bytes) {
  // The socket is non-blocking and waits are short, so a stop is noticed even while a client
  // that no longer reads keeps its end open (Wine's shutdown() does not wake a blocked send).
  while (!bytes.empty()) {
    if (server_.stopping()) return false;
    // The cap of 1 MiB keeps the size within int. A call may take fewer bytes than offered, so
    // only the accepted count is dropped from the front.
    const int n = ::send(sock(socket_), bytes.data(),
                         static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)), 0);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(sock(socket_), &writable);
      timeval wait{0, 50 * 1000};
      // The result is not needed: writable or timed out after 50 ms, the loop checks the stop flag
      // and tries again.
      select(0, nullptr, &writable, nullptr, &wait);
      continue;
    }
    return false;
  }
  return true;
}

// One block is reused for all pieces, so memory stays at 1 MiB whatever `n` is: 2.5 MiB goes out
// as 1, 1 and 0.5 MiB.
bool Peer::sendFiller(uint64_t n) {
  const std::string block(1 << 20, 'x');
  while (n > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, block.size()));
    if (!send(std::string_view(block).substr(0, piece))) return false;
    n -= piece;
  }
  return true;
}

void Peer::stall() {
  std::unique_lock lock(server_.mu_);
  // The destructor sets the flag under this same mutex, so a stop cannot slip in between the
  // predicate check and the sleep.
  server_.stopped_.wait(lock, [&] { return server_.stopping(); });
}

bool Peer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(server_.mu_);
  // wait_for returns the predicate's final value, so true means stopped and the negation means the
  // full pause elapsed.
  return !server_.stopped_.wait_for(lock, d, [&] { return server_.stopping(); });
}

Script ok(std::string body, bool withLength) {
  return [body = std::move(body), withLength](Peer& p) {
    p.send(head(200, "OK", withLength ? lengthHeader(body.size()) : "") + body);
  };
}

Script reply(int status, std::string body) {
  return [status, body = std::move(body)](Peer& p) {
    p.send(
        head(status, "Scripted", lengthHeader(body.size()) + "Content-Type: application/json\r\n") +
        body);
  };
}

Script cut(std::string body, uint64_t announced) {
  return [body = std::move(body), announced](Peer& p) {
    p.send(head(200, "OK", lengthHeader(announced)) + body);
  };
}

Script endless() {
  return [](Peer& p) {
    // UINT64_MAX is in practice unlimited; a failed send is what ends the loop.
    if (p.send(head(200, "OK", ""))) p.sendFiller(UINT64_MAX);
  };
}

Script stallAfter(std::string prefix, uint64_t announced) {
  return [prefix = std::move(prefix), announced](Peer& p) {
    if (p.send(head(200, "OK", lengthHeader(announced)) + prefix)) p.stall();
  };
}

Script trickle(std::string body, int pieces, std::chrono::milliseconds gap) {
  return [body = std::move(body), pieces, gap](Peer& p) {
    if (!p.send(head(200, "OK", lengthHeader(body.size())))) return;
    // Rounds up, so the last part may be shorter and there can be fewer parts than asked: 10 bytes
    // in 4 pieces go as 3, 3, 3, 1, but in 6 pieces as five parts of 2. `pieces` must be at least
    // 1.
    const size_t step = (body.size() + pieces - 1) / pieces;
    for (size_t off = 0; off < body.size(); off += step) {
      if (off > 0 && !p.pause(gap)) return;
      if (!p.send(std::string_view(body).substr(off, step))) return;
    }
  };
}

Script redirect(std::string location) {
  return [location = std::move(location)](Peer& p) {
    p.send(head(302, "Found", "Location: " + location + "\r\n" + lengthHeader(0)));
  };
}

Script filler(uint64_t n, std::string prefix) {
  return [n, prefix = std::move(prefix)](Peer& p) {
    if (p.send(head(200, "OK", lengthHeader(prefix.size() + n)) + prefix)) p.sendFiller(n);
  };
}

Script flood(std::optional<uint64_t> announced, uint64_t limit,
             std::shared_ptr<std::atomic<uint64_t>> sent) {
  return [announced, limit, sent](Peer& p) {
    if (!p.send(head(200, "OK", announced ? lengthHeader(*announced) : ""))) return;
    // The limit is checked before each block, so the total can pass it by less than one block: a
    // limit of 100000 stops at 131072. A block is counted only once all of it was sent, and the
    // count starts from whatever `sent` already holds.
    const std::string block(64 * 1024, 'x');
    while (*sent < limit && p.send(block)) *sent += block.size();
  };
}

ScriptedServer::ScriptedServer(const std::string& ip, int port) : ip_(ip) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    std::fprintf(stderr, "scripted server: WSAStartup failed\n");
    std::abort();
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  int len = sizeof a;
  // getsockname overwrites the address with the bound one, which is how port 0 becomes the real
  // port. On failure port_ stays 0, so ok() reports false and no thread starts.
  if (s == INVALID_SOCKET || inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 ||
      bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::fprintf(stderr, "scripted server: cannot listen on %s:%d (%d)\n", ip.c_str(), port,
                 WSAGetLastError());
    if (s != INVALID_SOCKET) closesocket(s);
    return;
  }
  // Both fields are set before the thread starts, because acceptLoop reads listener_ without a
  // lock.
  listener_ = static_cast<uintptr_t>(s);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    // Wake clients blocked in recv/send on our sockets; the workers close them.
    for (uintptr_t s : open_) shutdown(sock(s), SD_BOTH);
  }
  stopped_.notify_all();
  // The acceptor is joined first: afterwards nothing adds to workers_ and nothing uses the
  // listener, so it can be closed and the list walked without the mutex. Holding the mutex while
  // joining would deadlock, as workers take it to finish.
  if (acceptor_.joinable()) acceptor_.join();
  if (ok()) closesocket(sock(listener_));
  for (auto& t : workers_) t.join();
  WSACleanup();
}

void ScriptedServer::route(std::string path, Script script) {
  std::lock_guard lock(mu_);
  routes_[std::move(path)] = std::move(script);
}

std::string ScriptedServer::url(std::string_view path) const {
  return "http://" + ip_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void ScriptedServer::acceptLoop() {
  while (!stopping()) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(sock(listener_), &ready);
    timeval wait{0, 50 * 1000};
    // The 50 ms timeout bounds how long a stop goes unnoticed when no client connects.
    if (select(0, &ready, nullptr, nullptr, &wait) <= 0) continue;
    SOCKET c = accept(sock(listener_), nullptr, nullptr);
    if (c == INVALID_SOCKET) continue;
    std::lock_guard lock(mu_);
    // Checked again under the lock: the destructor may have already gone through open_, and a
    // socket added after that would never be shut down, leaving its worker blocked in recv.
    if (stop_) {
      closesocket(c);
      break;
    }
    open_.push_back(static_cast<uintptr_t>(c));
    workers_.emplace_back([this, c] { serve(static_cast<uintptr_t>(c)); });
  }
}

void ScriptedServer::serve(uintptr_t socket) {
  // Read the request head; the client sends nothing after it for a GET.
  std::string request;
  char buf[4096];
  // The socket is still blocking here. The size check stops a head that never ends, and a client
  // that closes early leaves the loop with what arrived.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const int n = recv(sock(socket), buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  std::string path;
  if (request.rfind("GET ", 0) == 0) {
    const size_t end = request.find(' ', 4);
    // "GET /a HTTP/1.1" has its second space at index 6, so two characters from index 4 give "/a".
    // A query string stays part of the path, and other methods leave it empty.
    if (end != std::string::npos) path = request.substr(4, end - 4);
  }
  Script script;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(path);
    // The script is copied so it runs without the mutex, which stall() and pause() lock
    // themselves.
    if (auto it = routes_.find(path); it != routes_.end()) script = it->second;
  }
  // Peer::send depends on this mode: a blocking send could not check the stop flag.
  u_long nonBlocking = 1;
  ioctlsocket(sock(socket), FIONBIO, &nonBlocking);
  Peer peer(socket, *this);
  if (script) {
    script(peer);
  } else {
    peer.send(head(404, "Not Found", lengthHeader(9)) + "not found");
  }
  // Orderly close: let the client read everything we sent before the connection goes.
  shutdown(sock(socket), SD_SEND);
  {
    // Removed before the handle is closed, since Winsock may reuse its value and the destructor
    // would then shut down an unrelated socket.
    std::lock_guard lock(mu_);
    open_.erase(std::remove(open_.begin(), open_.end(), socket), open_.end());
  }
  closesocket(sock(socket));
}

}  // namespace net::testing
