// The server's side of a TCP connection as a proto::Stream, plus the listening socket. The server
// keeps its own POSIX socket layer (it is Linux-only) because the login check needs what proto's
// portable sockets do not expose: the peer's address for rate limiting, a cap on the bytes one
// connection may send, and a lingering close that lets the reply arrive intact.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "proto/socket.h"
#include "base/unique_fd.h"

namespace server {

using quarvel::UniqueFd;

// One accepted connection. Used by one worker thread at a time (Conn's reads and writes come from
// the same thread here).
class TcpStream : public proto::Stream {
 public:
  // Takes ownership of `fd`; reads beyond `maxBytes` in total fail, so a peer cannot make the
  // decoder store definitions without end.
  TcpStream(UniqueFd fd, uint64_t maxBytes);

  quarvel::Result<size_t> Read(uint8_t* p, size_t n) override;
  quarvel::Result<void> Write(const uint8_t* p, size_t n) override;
  void SetReadDeadline(proto::Deadline d) override { readDeadline_ = d; }
  void SetWriteDeadline(proto::Deadline d) override { writeDeadline_ = d; }
  quarvel::Result<void> Close() override;

  // Half-closes the sending side, then reads and discards what the peer still sends until it
  // closes or `linger` passes, then closes. Closing with unread input would reset the connection
  // and could destroy the reply in flight.
  void closeAfterReply(std::chrono::milliseconds linger);

  // The peer's IP address as text ("127.0.0.1", "::1"; IPv4-mapped addresses as IPv4).
  const std::string& peer() const { return peer_; }

 private:
  // Waits until `fd_` is ready for `events` or `deadline`; false on timeout or error.
  quarvel::Result<void> wait(short events, proto::Deadline deadline, const char* op);

  UniqueFd fd_;
  uint64_t maxBytes_;
  uint64_t readBytes_ = 0;
  proto::Deadline readDeadline_ = proto::Deadline::max();
  proto::Deadline writeDeadline_ = proto::Deadline::max();
  std::string peer_;
};

// A listening TCP socket.
class TcpServerSocket {
 public:
  // Binds `host`:`port` (0: a free port) with SO_REUSEADDR and listens with the system's largest
  // backlog, so a burst of connections waits in the kernel instead of being refused.
  static quarvel::Result<TcpServerSocket> listen(const std::string& host, int port);

  int port() const { return port_; }

  // Waits up to `timeout` for a connection; an invalid fd (and no error) when none came.
  quarvel::Result<UniqueFd> accept(std::chrono::milliseconds timeout);

 private:
  UniqueFd fd_;
  int port_ = 0;
};

}  // namespace server
