// What every port of the server has whatever it speaks: the acceptor under its caps, an event loop
// of the port's own when it was given none, the stop that ends every connection, and the base of
// a connection, which holds its place under the caps for as long as it lives. Each protocol adds
// only its session's I/O (game_listener.cpp, http_server.cpp).
//
// Includes Boost.Asio: only for the translation units that serve a port.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <string>

#include "base/result.h"
#include "server/acceptor.h"
#include "server/event_loop.h"

namespace server {

// One connection of a port. `Derived` is the protocol's session: it is made as
// `Derived(owner, socket, place)`, has start() called once right after, on the acceptor's strand,
// and its onEnd() runs on the connection's executor when the port ends the connection.
template <class Derived>
class Session : public Connection, public std::enable_shared_from_this<Derived> {
 public:
  void end() final {
    boost::asio::post(executor_, [self = this->shared_from_this()] { self->onEnd(); });
  }

 protected:
  Session(boost::asio::any_io_executor executor, Admission place)
      : place_(std::move(place)), peer_(place_.peer()), executor_(std::move(executor)) {}

  // A base's members outlive the derived class's: the connection counts as gone only once the
  // protocol's socket is. Its place in the caps is freed earlier, by release(), once the
  // connection has decided to close.
  Admission place_;
  const std::string peer_;

 private:
  boost::asio::any_io_executor executor_;
};

// A port being served. Not thread-safe except where said; the owning listener calls it.
class ServedPort {
 public:
  using tcp = boost::asio::ip::tcp;

  // Binds `host`:`port` (0 picks a free port) on `loop` under `caps`; `name` begins its log lines
  // and `metrics` (may be null) must outlive the port.
  quarvel::Result<void> listen(EventLoop& loop, const std::string& host, int port,
                               ConnectionCaps caps, std::string name, PortMetrics* metrics) {
    auto acceptor = Acceptor::listen(loop, host, port, caps, std::move(name), metrics);
    if (!acceptor) return acceptor.error();
    acceptor_ = std::move(*acceptor);
    return {};
  }

  // Begins accepting after listen(): each admitted connection becomes a `S` serving `owner` (which
  // must outlive the port's stop). Once.
  template <class S, class Owner>
  void serve(Owner& owner) {
    acceptor_->start([&owner](tcp::socket socket, Admission place) -> std::shared_ptr<Connection> {
      boost::system::error_code ec;
      socket.set_option(tcp::no_delay(true), ec);
      auto session = std::make_shared<S>(owner, std::move(socket), std::move(place));
      session->start();
      return session;
    });
  }

  // The port runs on `loop`, which it stops once every connection is gone (stopOwnLoop()).
  void own(std::unique_ptr<EventLoop> loop) { ownLoop_ = std::move(loop); }

  int port() const { return acceptor_->port(); }
  int open() const { return acceptor_->open(); }  // any thread
  void flushLog() { acceptor_->flushLog(); }      // any thread

  // Whether close() has begun; connections read it to drop work they have not begun. Any thread.
  bool stopping() const { return stopping_; }

  // The first call stops accepting, ends every connection and waits until all are gone, and
  // returns true; later calls return false at once. The loop must be running; not from one of
  // its threads.
  bool close() {
    if (stopping_.exchange(true)) return false;
    acceptor_->close();
    acceptor_->waitUntilEmpty();
    return true;
  }

  // Stops the loop given to own(), if any. After close(), once nothing more needs the loop.
  void stopOwnLoop() {
    if (ownLoop_) ownLoop_->stop();
  }

 private:
  std::unique_ptr<EventLoop> ownLoop_;  // outlives the acceptor
  std::unique_ptr<Acceptor> acceptor_;
  std::atomic<bool> stopping_{false};
};

}  // namespace server
