/*
 * Joins a byte stream to a buffered encoder and decoder, turning each relative time limit into an
 * absolute deadline just before the work it bounds.
 */
#include "proto/conn.h"

namespace proto {

// Members initialise in declaration order: c must stay declared before w and r, which dereference
// it, so stream must not be null.
Conn::Conn(std::unique_ptr<Stream> stream, const ConnOptions& o)
    : opt(o), c(std::move(stream)), w(*c, 4096), enc(w), r(*c, 4096), dec(r, o.limits) {}

quarvel::Result<void> Conn::Send(const Msg& m) {
  std::lock_guard<std::mutex> l(wmu);
  // Set under the lock, so waiting for another sender uses up none of this limit and that sender's
  // deadline isn't moved mid-write.
  c->SetWriteDeadline(std::chrono::steady_clock::now() + opt.write);
  if (auto e = enc.Encode(m); !e) return e;
  return w.Flush();
}

quarvel::Result<void> Conn::Recv(Msg& m) {
  c->SetReadDeadline(std::chrono::steady_clock::now() + opt.read);
  return dec.Decode(m);
}

quarvel::Result<void> Conn::Close() { return c->Close(); }

std::unique_ptr<Conn> NewConn(std::unique_ptr<Stream> c, ConnOptions o) {
  // std::make_unique can't reach the private constructor; this friend can.
  return std::unique_ptr<Conn>(new Conn(std::move(c), o));
}

std::unique_ptr<Conn> NewConn(Socket c, ConnOptions o) {
  return NewConn(std::make_unique<Socket>(std::move(c)), std::move(o));
}

quarvel::Result<std::unique_ptr<Conn>> Dial(const std::string& hostPort, ConnOptions o) {
  auto s = Socket::Connect(hostPort, std::chrono::steady_clock::now() + o.dial);
  if (!s) return s.error();
  (void)s->SetNoDelay(true);
  return NewConn(std::move(*s), std::move(o));
}

}  // namespace proto
