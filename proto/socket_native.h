// The operating system's sockets, reduced to what socket.cpp needs (internal to proto).
//
// socket_posix.cpp and socket_win.cpp each implement these functions; socket.cpp builds Socket
// and TcpListener on top of them, with the deadlines, Close from another thread and the name
// lookup that both platforms share. Every handle made here is non-blocking and is not inherited
// by child processes, so a game started by the launcher never holds the launcher's connections.
//
// Functions that fail report the platform's error code through an out parameter or return it;
// the code is read right after the failing call, before anything else can replace it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace proto::native {

// A socket handle: an int on POSIX, a SOCKET (pointer-sized) on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;  // also INVALID_SOCKET (~0) seen as a signed value

using Deadline = std::chrono::steady_clock::time_point;

// One resolved address, in the platform's sockaddr form.
struct Endpoint {
  int family = 0;
  std::vector<uint8_t> addr;  // the sockaddr bytes
};

// Once per process before any other call (Winsock start-up; nothing on POSIX).
quarvel::Result<void> startup();

// Name resolution of host (UTF-8; empty: every local address when `passive`) and port, for TCP,
// returning by `until` at the latest (kind Timeout then). The error names `host` and has kind
// Unreachable when the name does not resolve. On Windows a lookup still running at `until` is
// cancelled; where the system cannot cancel one (POSIX getaddrinfo) it finishes on a helper
// thread of its own, which holds nothing of the caller's.
quarvel::Result<std::vector<Endpoint>> resolve(const std::string& host, const std::string& port,
                                               bool passive, Deadline until);

// The endpoint of a numeric IPv4 or IPv6 address, parsed in place without any lookup; nothing
// when `host` is not such an address (a name, or empty).
std::optional<Endpoint> numericEndpoint(const std::string& host, uint16_t port);

// "OP: <system text>" for the platform error code `code`, with its kind.
quarvel::Error error(std::string_view op, int code);
// The code of the last failed socket call of this thread (errno or WSAGetLastError()).
int lastError();
// Codes that mean "not ready yet, wait and retry" and "interrupted, retry at once".
bool wouldBlock(int code);
bool interrupted(int code);
// Codes of accept that concern only the one connection that went away before it was taken.
bool acceptRetry(int code);

// A new non-blocking, non-inheritable TCP socket of `family`, or kInvalid with `err` set.
Handle open(int family, int& err);
// A connection from the listening socket `h`, non-blocking and non-inheritable, or kInvalid with
// `err` set.
Handle accept(Handle h, int& err);
// Closes `h`; 0 or the error code.
int close(Handle h);

// Starts connecting; 0 when connected at once, else the error code (wouldBlock: in progress).
int connectStart(Handle h, const Endpoint& e);
// The outcome of a connection attempt that became writable: 0 or its error code.
int connectResult(Handle h);
// Binds to `e` and listens with `backlog` (0: the system's most); 0 or the error code.
int bindListen(Handle h, const Endpoint& e, int backlog);
// The bound port, 0 if unknown.
uint16_t localPort(Handle h);

// One recv/send of at most n bytes: the count, or -1 with `err` set. send never raises SIGPIPE.
int64_t recvSome(Handle h, uint8_t* p, size_t n, int& err);
int64_t sendSome(Handle h, const uint8_t* p, size_t n, int& err);
// Shuts down both directions, or only sending; 0 or the error code.
int shutdownBoth(Handle h);
int shutdownWrite(Handle h);
// TCP no-delay on or off; 0 or the error code.
int setNoDelay(Handle h, bool on);

enum class Ready { Yes, Timeout, Error };
// Waits until `h` is readable (or writable) or `until` passes. An interrupted wait counts as
// Timeout (the caller checks the clock again). On Error, `err` is set.
Ready waitReady(Handle h, bool forWrite, Deadline until, int& err);

// Waits until one of `hs` (sockets connecting) is writable or has failed, or `until` passes.
// Returns its index, -1 at `until` (or an interrupted wait), -2 on error with `err` set.
int waitAnyConnected(const std::vector<Handle>& hs, Deadline until, int& err);

// The addresses in the order to try them: the families taking turns, each family's addresses in
// their own order, starting with the family of the first address. Portable.
std::vector<Endpoint> interleaveFamilies(std::vector<Endpoint> eps);

// Whether a child process would inherit `h` (for tests of the promise above).
bool inheritable(Handle h);

}  // namespace proto::native
