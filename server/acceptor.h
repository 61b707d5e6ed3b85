// Accepting on one port of the event loop, with caps on open connections per client address and
// in total: a connection over a cap is closed at once, so a flood from one address costs a
// descriptor only for a moment and leaves room for everybody else. Both ports use this.
//
// Includes Boost.Asio: only for the translation units that serve a port.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "server/event_loop.h"

namespace server {

// Open connections allowed on one port.
struct ConnectionCaps {
  int perAddress = 64;  // from one client address (an IPv6 client: from its /64)
  int total = 1024;
};

// One connection served on a port, as its acceptor knows it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Ends the connection soon: it closes its socket and lets its pending handlers finish. Any
  // thread; the work is posted to the connection's own executor.
  virtual void end() = 0;
};

class Acceptor;

// A connection's place under the caps. The connection holds it for as long as it lives, or
// until it gives it up early with release(); destroying it frees the place if it is still held
// and tells the acceptor the connection is gone (any thread).
class Admission {
 public:
  Admission(Admission&& o) noexcept;
  Admission& operator=(Admission&&) = delete;
  ~Admission();

  // The client's address as text; an IPv4 client of an IPv6 socket is shown (and counted) as
  // IPv4.
  const std::string& peer() const { return peer_; }
  // What the caps and rate limits count the client by: its IPv4 address or its IPv6 /64
  // (addressPrefix()).
  const std::string& key() const { return key_; }

  // Frees the place in both caps now, while the connection object lives on. A connection calls
  // it once it has decided to close, before the client can see the close: a client that
  // reconnects as soon as it does must find the place free. Idempotent.
  void release();
  // Takes the place back after release(), even over a cap: the close turned out not to be
  // immediate (a last answer the client is slow to take), and until it is, the connection counts.
  void retake();

 private:
  friend class Acceptor;
  Admission(Acceptor* acceptor, std::string peer, std::string key, uint64_t id)
      : acceptor_(acceptor), peer_(std::move(peer)), key_(std::move(key)), id_(id) {}
  Acceptor* acceptor_;
  std::string peer_;
  std::string key_;
  uint64_t id_;
  bool held_ = true;  // counted in the caps; changed by the owning connection only
};

class Acceptor {
 public:
  using tcp = boost::asio::ip::tcp;
  // Takes an admitted connection: `socket` is bound to a strand of its own (on a loop of one
  // thread, to the loop itself: its handlers run one at a time anyway). Returns the
  // connection that now owns the socket and the admission (nullptr when it closed at once).
  // Runs on the acceptor's strand and must not block.
  using Serve = std::function<std::shared_ptr<Connection>(tcp::socket socket, Admission place)>;

  // Binds `host`:`port` (0 picks a free port) on `loop`. `name` begins its log lines ("http").
  static quarvel::Result<std::unique_ptr<Acceptor>> listen(EventLoop& loop, const std::string& host,
                                                           int port, ConnectionCaps caps,
                                                           std::string name);
  // Precondition: never started, or close() and then waitUntilEmpty() returned.
  ~Acceptor();

  int port() const { return port_; }
  int open() const;  // connections holding a place right now; any thread

  // Begins accepting; `serve` is kept until close(). Once.
  void start(Serve serve);

  // Stops accepting and ends every connection. Returns at once; any thread.
  void close();
  // After close(): waits until the listening socket is shut and every connection is gone (its
  // Admission destroyed). The loop must be running; not from a loop thread.
  void waitUntilEmpty();

 private:
  friend class Admission;
  Acceptor(boost::asio::io_context& io, bool strands, ConnectionCaps caps, std::string name);

  void accept();
  void onAccept(const boost::system::error_code& ec, tcp::socket socket);
  void closeNow();
  void count(const std::string& key, int delta);  // a place taken (+1) or freed (-1)
  void gone(uint64_t id);                         // a connection's Admission is destroyed

  ConnectionCaps caps_;
  std::string name_;
  const bool strands_;  // a strand per connection (the loop has several threads)
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;           // used on strand_ only
  boost::asio::steady_timer retry_;  // after running out of descriptors; strand_ only
  Serve serve_;                      // strand_ only
  bool starved_ = false;             // strand_ only: the last accept failed for lack of resources
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, int> perAddress_;  // places held, by client key (address or /64)
  int open_ = 0;                           // places held
  int live_ = 0;  // connections not yet destroyed (some may have released their place)
  uint64_t nextId_ = 0;
  std::map<uint64_t, std::weak_ptr<Connection>> connections_;
  int pending_ = 0;      // accept or retry waits in flight, whose handlers use `this`
  bool closed_ = false;  // the close handler has run: nothing new is accepted
};

}  // namespace server
