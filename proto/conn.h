// One message connection: whole Msg values over a connected byte stream, with time limits.
//
// Send may be called from several threads (serialised by the write lock); Recv from one reading
// thread, concurrently with Send; Close from any thread, making blocked Send/Recv fail.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "proto/codec.h"
#include "proto/io.h"
#include "proto/msg.h"
#include "base/result.h"
#include "proto/socket.h"

namespace proto {

struct ConnOptions {
  std::chrono::milliseconds dial{8000};    // resolution and connection together
  std::chrono::milliseconds write{10000};  // per Send, from its start
  std::chrono::milliseconds read{30000};   // per Recv, from its start
  // Bounds of what one Recv accepts. Each user sets limits.maxMessage to the largest message it
  // expects (the default is the format's maximum); memory is bounded by the budget either way.
  DecoderLimits limits;
};

class Conn {
 public:
  // Sets the write deadline, encodes m into the write buffer and flushes it. The first socket
  // write error is kept: every later Send fails with it without writing.
  quarvel::Result<void> Send(const Msg& m);
  // Sets the read deadline and decodes the next value into m (see StreamDecoder::Decode;
  // isEndOfStream() tells a clean close by the peer).
  quarvel::Result<void> Recv(Msg& m);
  // Closes the stream without flushing; a Send or Recv blocked on another thread fails. A second
  // Close returns an error. After any error of Send or Recv the Conn is spent: discard it.
  quarvel::Result<void> Close();

  // Releases the stream (closing it if Close was not called). No other thread may still be
  // inside Send, Recv or Close.
  ~Conn() = default;

  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

 private:
  Conn(std::unique_ptr<Stream> c, const ConnOptions& o);
  friend std::unique_ptr<Conn> NewConn(std::unique_ptr<Stream> c, ConnOptions o);

  ConnOptions opt;
  std::unique_ptr<Stream> c;
  BufferedWriter w;
  StreamEncoder enc;
  BufferedReader r;
  StreamDecoder dec;
  std::mutex wmu;
};

// Builds a Conn over an already connected stream. Cannot fail.
std::unique_ptr<Conn> NewConn(std::unique_ptr<Stream> c, ConnOptions o = {});
// The same for a socket from Socket::Connect or TcpListener::Accept.
std::unique_ptr<Conn> NewConn(Socket c, ConnOptions o = {});

// Connects to "host:port" within o.dial, turns TCP no-delay on and wraps the connection.
quarvel::Result<std::unique_ptr<Conn>> Dial(const std::string& hostPort, ConnOptions o = {});

}  // namespace proto
