// A small portable TCP layer (POSIX sockets and Winsock) with absolute deadlines.
//
// Deadlines are points on the steady clock. A deadline covers every read (or write) until it is
// replaced; an operation that reaches it fails with an error of kind Timeout (isTimeout()).
// No deadline (the default) waits forever.
//
// Errors carry kinds: Timeout at a deadline, Closed after Close or when the peer resets the
// connection, Unreachable for a refused connection or a name that does not resolve. Sockets are
// never inherited by child processes.
//
// Threads: one reader and one writer may use a Socket at the same time; Close() may be called
// from any thread and makes blocked reads and writes fail promptly.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "proto/io.h"

namespace proto {

namespace native {
struct Endpoint;
}

using Deadline = std::chrono::steady_clock::time_point;

// A connected byte stream with separate read and write deadlines, as Conn uses it: one thread
// reading and one writing at the same time, each setting its own direction's deadline, and
// Close from any thread making blocked calls fail.
class Stream : public Reader, public Writer {
 public:
  // Absolute deadlines: each covers every later read (or write) until it is replaced; a call
  // that reaches it fails with an error for which isTimeout() is true.
  virtual void SetReadDeadline(Deadline d) = 0;
  virtual void SetWriteDeadline(Deadline d) = 0;
  virtual quarvel::Result<void> Close() = 0;
};

// True for the error of an operation that reached its deadline (kind Timeout).
bool isTimeout(const quarvel::Error& e);

// One connected TCP socket. Move-only; the destructor closes it.
class Socket : public Stream {
 public:
  Socket();
  ~Socket() override;
  Socket(Socket&& o) noexcept;
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const;

  // Reads up to n bytes; 0 at the peer's clean close.
  quarvel::Result<size_t> Read(uint8_t* p, size_t n) override;
  // Writes all n bytes or fails (a timeout may leave some of them sent).
  quarvel::Result<void> Write(const uint8_t* p, size_t n) override;
  void SetReadDeadline(Deadline d) override;
  void SetWriteDeadline(Deadline d) override;
  // Shuts both directions down, waking blocked calls, and releases the handle once they have
  // left (within one 100 ms readiness wait). Later calls fail with "socket closed".
  quarvel::Result<void> Close() override;
  // Half-closes: no more writes; the peer reads end of stream.
  quarvel::Result<void> ShutdownWrite();
  // TCP no-delay (Nagle off).
  quarvel::Result<void> SetNoDelay(bool on);
  // Whether a child process would inherit the handle (never, for sockets made here; for tests).
  bool inheritable() const;

  // Connects to "host:port" (IPv6 literals in brackets), name resolution included, by
  // `deadline`. The resolved addresses are tried with the families taking turns; while one
  // attempt is pending the next starts 250 ms after it (at once when it fails), so a silent
  // address cannot use up the deadline; the first to connect wins and the others are closed.
  static quarvel::Result<Socket> Connect(const std::string& hostPort, Deadline deadline);
  // The same over numeric "ip:port" addresses taken in the order given (no lookup): what Connect
  // does with the addresses of a name, for a caller (a test) that lays them out itself.
  static quarvel::Result<Socket> ConnectFirst(const std::vector<std::string>& hostPorts,
                                              Deadline deadline);

  struct State;  // platform handle and deadlines

 private:
  explicit Socket(std::unique_ptr<State> s);
  static quarvel::Result<Socket> connectAny(const std::vector<native::Endpoint>& eps,
                                            const std::string& what, Deadline deadline);
  friend class TcpListener;
  std::unique_ptr<State> s_;
};

// A listening TCP socket. Move-only.
class TcpListener {
 public:
  TcpListener();
  ~TcpListener();
  TcpListener(TcpListener&& o) noexcept;
  TcpListener& operator=(TcpListener&& o) noexcept;
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds "host:port" (port 0 picks a free one; host may be empty for every address) and
  // listens, the system completing up to `backlog` connections ahead of Accept (0: its most).
  static quarvel::Result<TcpListener> Listen(const std::string& hostPort, int backlog = 0);
  // The bound port.
  uint16_t port() const;
  // Waits for the next connection, up to `deadline` (default: forever). Several threads may wait
  // at once, each until its own deadline.
  quarvel::Result<Socket> Accept(Deadline deadline = Deadline::max());
  // Stops listening; a blocked Accept fails.
  void Close();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace proto
