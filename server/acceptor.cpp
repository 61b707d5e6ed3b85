#include "server/acceptor.h"

#include <boost/asio/post.hpp>
#include <vector>

#include "server/log.h"

namespace server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Accepting again at once after running out of descriptors (or memory) would spin: the pending
// connection keeps the socket readable. Closed connections free some meanwhile.
constexpr auto kStarvedRetry = std::chrono::milliseconds(100);

bool outOfResources(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == boost::system::errc::too_many_files_open_in_system;
}

std::string addressText(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  }
  return a.to_string();
}

void add(PortMetrics* m, std::atomic<int64_t> PortMetrics::*field) {
  if (m) (m->*field).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Admission::Admission(Admission&& o) noexcept
    : acceptor_(o.acceptor_), keys_(std::move(o.keys_)), id_(o.id_) {
  o.acceptor_ = nullptr;
}

Admission::~Admission() {
  if (acceptor_) acceptor_->gone(id_);
}

void Admission::release() {
  if (acceptor_) acceptor_->release(id_);
}

void Admission::retake() {
  if (acceptor_) acceptor_->retake(id_);
}

void Admission::setBusy(bool busy) {
  if (acceptor_) acceptor_->setBusy(id_, busy);
}

void Admission::ended(ConnectionEnd what, std::string_view detail) {
  if (acceptor_) acceptor_->ended(keys_.key, what, detail);
}

Acceptor::Acceptor(asio::io_context& io, bool strands, ConnectionCaps caps, std::string name,
                   PortMetrics* metrics)
    : caps_(caps),
      name_(std::move(name)),
      metrics_(metrics),
      log_(name_),
      strands_(strands),
      strand_(asio::make_strand(io)),
      acceptor_(strand_),
      retry_(strand_),
      summary_(strand_) {
  if (caps_.perWide <= 0) caps_.perWide = 4 * caps_.perAddress;
}

Acceptor::~Acceptor() = default;

quarvel::Result<std::unique_ptr<Acceptor>> Acceptor::listen(EventLoop& loop,
                                                            const std::string& host, int port,
                                                            ConnectionCaps caps, std::string name,
                                                            PortMetrics* metrics) {
  std::unique_ptr<Acceptor> a(
      new Acceptor(loop.context(), loop.threads() > 1, caps, std::move(name), metrics));
  const std::string where = host + ":" + std::to_string(port);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return quarvel::Error{"cannot listen on " + where + ": bad address"};
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  a->acceptor_.open(endpoint.protocol(), ec);
  if (!ec) a->acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a->acceptor_.bind(endpoint, ec);
  if (!ec) a->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return quarvel::Error{"cannot listen on " + where + ": " + ec.message()};
  a->port_ = a->acceptor_.local_endpoint().port();
  return a;
}

int Acceptor::open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void Acceptor::start(Serve serve) {
  // Nothing else uses the acceptor yet, so this may run off the strand.
  serve_ = std::move(serve);
  armSummary();
  accept();
}

void Acceptor::armSummary() {
  {
    std::lock_guard lock(mu_);
    ++pending_;
  }
  summary_.expires_after(caps_.summaryPeriod);
  summary_.async_wait([this](const boost::system::error_code& ec) {
    struct Done {
      Acceptor* a;
      ~Done() {
        std::lock_guard lock(a->mu_);
        --a->pending_;
        a->changed_.notify_all();
      }
    } done{this};
    if (ec || !acceptor_.is_open()) return;
    log_.flush();
    armSummary();
  });
}

void Acceptor::accept() {
  {
    std::lock_guard lock(mu_);
    ++pending_;
  }
  // With several loop threads each connection gets a strand of its own, so its handlers still run
  // one at a time. One thread runs them one at a time anyway, and a strand would only cost.
  auto done = [this](const boost::system::error_code& ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  };
  if (strands_) {
    acceptor_.async_accept(asio::make_strand(strand_.get_inner_executor()), std::move(done));
  } else {
    acceptor_.async_accept(strand_.get_inner_executor(), std::move(done));
  }
}

void Acceptor::onAccept(const boost::system::error_code& ec, tcp::socket socket) {
  // Declared first, so it runs last: once pending_ drops, waitUntilEmpty() may destroy us.
  struct Done {
    Acceptor* a;
    ~Done() {
      std::lock_guard lock(a->mu_);
      --a->pending_;
      a->changed_.notify_all();
    }
  } done{this};

  if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;  // closed
  if (ec) {
    if (!outOfResources(ec)) {
      logLine(name_ + ": accept failed: " + ec.message());
      return accept();
    }
    if (!starved_) logLine(name_ + ": accept failed: " + ec.message() + "; retrying");
    starved_ = true;
    {
      std::lock_guard lock(mu_);
      ++pending_;
    }
    retry_.expires_after(kStarvedRetry);
    retry_.async_wait([this](const boost::system::error_code& ec) {
      Done retried{this};
      if (!ec && acceptor_.is_open()) accept();
    });
    return;
  }
  starved_ = false;
  // The next accept is under way before this connection is served, so a connection whose
  // set-up throws does not stop the port.
  accept();

  boost::system::error_code ec2;
  const auto remote = socket.remote_endpoint(ec2);
  if (ec2) return;  // gone already; the socket closes with this handler
  std::string address = addressText(remote.address());
  if (caps_.peerAs) address = caps_.peerAs(address);
  ClientKeys keys = clientKeys(address);
  std::string over;  // which cap turns it away
  uint64_t id = 0;
  std::shared_ptr<Connection> victim;
  std::string victimKey;
  {
    std::lock_guard lock(mu_);
    const auto k = keys_.find(keys.key);
    const int fromKey = k == keys_.end() ? 0 : k->second.held;
    const auto w = keys.wide.empty() ? wide_.end() : wide_.find(keys.wide);
    const int fromWide = w == wide_.end() ? 0 : w->second;
    if (fromKey >= caps_.perAddress) {
      over = std::to_string(fromKey) +
             (keys.key == keys.peer ? " open from this address" : " open from " + keys.key);
    } else if (!keys.wide.empty() && fromWide >= caps_.perWide) {
      over = std::to_string(fromWide) + " open from " + keys.wide;
    } else if (open_ >= caps_.total) {
      uint64_t v = 0;
      if (victimLocked(keys, v)) {
        Entry& e = entries_.at(v);
        victim = e.conn.lock();
        victimKey = e.key;
        unholdLocked(v, e);
        e.evicted = true;
      } else {
        over = std::to_string(open_) + " open in total";
      }
    }
    if (over.empty()) {
      id = nextId_++;
      Entry& e = entries_[id];
      e.key = keys.key;
      e.wide = keys.wide;
      e.network = keys.trust;
      e.idleSince = Clock::now();
      e.held = false;
      holdLocked(id, e);
    }
  }
  if (!over.empty()) {
    // Closed at once, so the client learns now rather than after a timeout.
    socket.close(ec2);
    add(metrics_, &PortMetrics::refused);
    log_.note(keys.key, ConnectionEnd::Refused, over);
    return;
  }
  add(metrics_, &PortMetrics::accepted);
  if (victim) {
    add(metrics_, &PortMetrics::evicted);
    log_.note(victimKey, ConnectionEnd::Evicted);
    victim->end();
    victim.reset();  // may be the last reference: outside the lock
  }
  std::shared_ptr<Connection> c = serve_(std::move(socket), Admission(this, std::move(keys), id));
  if (!c) return;
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.conn = c;
}

bool Acceptor::victimLocked(const ClientKeys& keys, uint64_t& victim) {
  // A place is taken only from a holder left with no fewer than the newcomer: two networks (or
  // keys) one place apart do not take each other's places in turn for ever.
  const auto own = networks_.find(keys.trust);
  const int fromNetwork = own == networks_.end() ? 0 : own->second.held;
  const NetworkPlaces* busiest = nullptr;
  for (const auto& [n, places] : networks_) {
    if (n != keys.trust && (!busiest || places.held > busiest->held)) busiest = &places;
  }
  if (busiest && busiest->held >= fromNetwork + 2) {
    const KeyPlaces* k = busiestKeyLocked(busiest->keys, {});
    return k && pickLocked(*k, victim);
  }
  // The networks are even: within the newcomer's own, keys are evened out the same way.
  if (own == networks_.end()) return false;
  const auto ownKey = keys_.find(keys.key);
  const int fromKey = ownKey == keys_.end() ? 0 : ownKey->second.held;
  const KeyPlaces* k = busiestKeyLocked(own->second.keys, keys.key);
  return k && k->held >= fromKey + 2 && pickLocked(*k, victim);
}

const Acceptor::KeyPlaces* Acceptor::busiestKeyLocked(const std::unordered_set<std::string>& keys,
                                                      const std::string& except) const {
  const KeyPlaces* busiest = nullptr;
  for (const auto& key : keys) {
    if (key == except) continue;
    const auto k = keys_.find(key);
    if (k != keys_.end() && (!busiest || k->second.held > busiest->held)) busiest = &k->second;
  }
  return busiest;
}

bool Acceptor::pickLocked(const KeyPlaces& key, uint64_t& victim) const {
  const Entry* best = nullptr;
  uint64_t bestId = 0;
  for (const uint64_t id : key.ids) {
    const Entry& e = entries_.at(id);
    if (e.conn.expired()) continue;  // not served yet, or on its way out
    const bool better = !best || (best->busy && !e.busy) ||
                        (best->busy == e.busy && !e.busy && e.idleSince < best->idleSince);
    if (better) {
      best = &e;
      bestId = id;
    }
  }
  if (!best) return false;
  victim = bestId;
  return true;
}

void Acceptor::holdLocked(uint64_t id, Entry& e) {
  if (e.held) return;
  e.held = true;
  KeyPlaces& k = keys_[e.key];
  ++k.held;
  k.ids.insert(id);
  if (!e.wide.empty()) ++wide_[e.wide];
  NetworkPlaces& n = networks_[e.network];
  ++n.held;
  n.keys.insert(e.key);
  ++open_;
  publishOpenLocked();
}

void Acceptor::unholdLocked(uint64_t id, Entry& e) {
  if (!e.held) return;
  e.held = false;
  bool keyGone = false;
  if (auto k = keys_.find(e.key); k != keys_.end()) {
    k->second.ids.erase(id);
    if (--k->second.held <= 0) {
      keys_.erase(k);
      keyGone = true;
    }
  }
  if (auto n = networks_.find(e.network); n != networks_.end()) {
    if (keyGone) n->second.keys.erase(e.key);
    if (--n->second.held <= 0) networks_.erase(n);
  }
  if (!e.wide.empty()) {
    if (auto w = wide_.find(e.wide); w != wide_.end() && --w->second <= 0) wide_.erase(w);
  }
  --open_;
  publishOpenLocked();
}

void Acceptor::publishOpenLocked() {
  if (metrics_) metrics_->open.store(open_, std::memory_order_relaxed);
}

void Acceptor::release(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) unholdLocked(id, it->second);
}

void Acceptor::retake(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end() && !it->second.evicted) {
    holdLocked(id, it->second);
  }
}

void Acceptor::setBusy(uint64_t id, bool busy) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end() || it->second.busy == busy) return;
  it->second.busy = busy;
  if (!busy) it->second.idleSince = Clock::now();
}

void Acceptor::ended(const std::string& key, ConnectionEnd what, std::string_view detail) {
  if (what == ConnectionEnd::TimedOut || what == ConnectionEnd::TooSlow) {
    add(metrics_, &PortMetrics::timedOut);
  }
  log_.note(key, what, detail);
}

void Acceptor::close() {
  asio::post(strand_, [this] { closeNow(); });
}

void Acceptor::closeNow() {
  boost::system::error_code ec;
  acceptor_.close(ec);  // the pending accept ends with operation_aborted
  retry_.cancel();
  summary_.cancel();
  serve_ = nullptr;
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : entries_) {
      if (auto c = e.conn.lock()) live.push_back(std::move(c));
    }
  }
  // Outside the lock: dropping the last reference to a connection that has just finished
  // destroys it, and its admission takes the lock.
  for (const auto& c : live) c->end();
  live.clear();
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

void Acceptor::waitUntilEmpty() {
  {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return closed_ && pending_ == 0 && entries_.empty(); });
  }
  log_.flush();
}

void Acceptor::gone(uint64_t id) {
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) {
    unholdLocked(id, it->second);
    entries_.erase(it);
  }
  // Under the lock: the waiter may destroy us as soon as it can take it.
  changed_.notify_all();
}

}  // namespace server
