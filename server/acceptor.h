// Accepting on one port of the event loop, with caps on open connections per client key, per
// IPv6 /48 and in total. A connection over the per-key or per-/48 cap is closed at once, so a
// flood from one address costs a descriptor only for a moment. When the total is reached, places
// are shared fairly by network first (IPv4 /24, IPv6 /48), then by client key within a network:
// a newcomer takes the place of an idle connection (or, when there is none, the oldest) of the
// busiest key of a network holding at least two more places than its own; failing that, of the
// busiest key of its own network holding at least two more than its own key. So neither a few
// addresses with many connections nor many addresses of a few networks with one each can keep
// anybody else out, and a network that holds many places loses them before a single address
// holding two. Both ports use this.
//
// Includes Boost.Asio: only for the translation units that serve a port.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/result.h"
#include "server/address_prefix.h"
#include "server/connection_log.h"
#include "server/event_loop.h"
#include "server/metrics.h"

namespace server {

// Open connections allowed on one port.
struct ConnectionCaps {
  int perAddress = 64;  // from one client key (an IPv6 client: from its /64)
  int perWide = 0;      // from one IPv6 /48; 0: four times perAddress
  int total = 1024;
  // How often the summary of refused, evicted and timed-out connections is logged.
  std::chrono::milliseconds summaryPeriod{60000};
  // The address a peer counts (and is logged and rate-limited) as; null: its own. Tests only:
  // loopback offers no IPv6 networks to spread connections over.
  PeerAs peerAs;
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
// until it gives it up early with release() (or the acceptor takes it for a client of another
// address, and ends the connection); destroying it frees the place if it is still held and
// tells the acceptor the connection is gone (any thread).
class Admission {
 public:
  Admission(Admission&& o) noexcept;
  Admission& operator=(Admission&&) = delete;
  ~Admission();

  // The client's address as text; an IPv4 client of an IPv6 socket is shown (and counted) as
  // IPv4.
  const std::string& peer() const { return keys_.peer; }
  // What the caps and rate limits count the client by: its IPv4 address or its IPv6 /64
  // (addressPrefix()).
  const std::string& key() const { return keys_.key; }
  const ClientKeys& keys() const { return keys_; }

  // Frees the place in the caps now, while the connection object lives on. A connection calls
  // it once it has decided to close, before the client can see the close: a client that
  // reconnects as soon as it does must find the place free. Idempotent.
  void release();
  // Takes the place back after release(), even over a cap: the close turned out not to be
  // immediate (a last answer the client is slow to take), and until it is, the connection
  // counts. Nothing once the place was taken for another client.
  void retake();
  // Whether the connection is serving an answer (or checking a login) rather than waiting for
  // its client: when a place must be taken, idle connections go first.
  void setBusy(bool busy);
  // How the connection ended, for the port's summary log line and its metrics.
  void ended(ConnectionEnd what, std::string_view detail = {});

 private:
  friend class Acceptor;
  Admission(Acceptor* acceptor, ClientKeys keys, uint64_t id)
      : acceptor_(acceptor), keys_(std::move(keys)), id_(id) {}
  Acceptor* acceptor_;
  ClientKeys keys_;
  uint64_t id_;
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
  // `metrics` (may be null) must outlive the acceptor.
  static quarvel::Result<std::unique_ptr<Acceptor>> listen(EventLoop& loop, const std::string& host,
                                                           int port, ConnectionCaps caps,
                                                           std::string name,
                                                           PortMetrics* metrics = nullptr);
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

  // Writes the summary of connection endings now rather than at the end of its period (tests,
  // and close()). Any thread.
  void flushLog() { log_.flush(); }

 private:
  friend class Admission;
  using Clock = std::chrono::steady_clock;
  Acceptor(boost::asio::io_context& io, bool strands, ConnectionCaps caps, std::string name,
           PortMetrics* metrics);

  // One live connection (its Admission not yet destroyed).
  struct Entry {
    std::string key, wide, network;
    std::weak_ptr<Connection> conn;  // set once serve_ returned it
    bool held = true;                // counted in the caps
    bool busy = false;
    bool evicted = false;  // its place was taken for another client
    Clock::time_point idleSince;
  };
  struct KeyPlaces {
    int held = 0;
    std::set<uint64_t> ids;  // the connections holding a place, oldest first
  };
  // A network (ClientKeys::trust: IPv4 /24, IPv6 /48) and the keys of it that hold places.
  struct NetworkPlaces {
    int held = 0;
    std::unordered_set<std::string> keys;
  };

  void accept();
  void onAccept(const boost::system::error_code& ec, tcp::socket socket);
  void closeNow();
  void armSummary();
  // Under mu_:
  void holdLocked(uint64_t id, Entry& e);
  void unholdLocked(uint64_t id, Entry& e);
  // The connection whose place a client of `keys` takes when the total is reached, or none
  // (false).
  bool victimLocked(const ClientKeys& keys, uint64_t& victim);
  // The busiest key among `keys` other than `except`, or null.
  const KeyPlaces* busiestKeyLocked(const std::unordered_set<std::string>& keys,
                                    const std::string& except) const;
  // `key`'s connection idle longest (busy ones only when none is idle); false when it has none
  // that is being served.
  bool pickLocked(const KeyPlaces& key, uint64_t& victim) const;
  void publishOpenLocked();

  void release(uint64_t id);
  void retake(uint64_t id);
  void setBusy(uint64_t id, bool busy);
  void ended(const std::string& key, ConnectionEnd what, std::string_view detail);
  void gone(uint64_t id);  // a connection's Admission is destroyed

  ConnectionCaps caps_;
  std::string name_;
  PortMetrics* metrics_;
  ConnectionLog log_;
  const bool strands_;  // a strand per connection (the loop has several threads)
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;             // used on strand_ only
  boost::asio::steady_timer retry_;    // after running out of descriptors; strand_ only
  boost::asio::steady_timer summary_;  // the summary log's period; strand_ only
  Serve serve_;                        // strand_ only
  bool starved_ = false;               // strand_ only: the last accept failed for lack of resources
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::unordered_map<uint64_t, Entry> entries_;
  std::unordered_map<std::string, KeyPlaces> keys_;          // places held, by client key
  std::unordered_map<std::string, int> wide_;                // places held, by IPv6 /48
  std::unordered_map<std::string, NetworkPlaces> networks_;  // places held, by network
  int open_ = 0;                                             // places held
  uint64_t nextId_ = 0;
  int pending_ = 0;      // accept, retry or summary waits in flight, whose handlers use `this`
  bool closed_ = false;  // the close handler has run: nothing new is accepted
};

}  // namespace server
