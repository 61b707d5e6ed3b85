#include "server/acceptor.h"

#include <boost/asio/post.hpp>
#include <vector>

#include "server/address_prefix.h"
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

}  // namespace

Admission::Admission(Admission&& o) noexcept
    : acceptor_(o.acceptor_),
      peer_(std::move(o.peer_)),
      key_(std::move(o.key_)),
      id_(o.id_),
      held_(o.held_) {
  o.acceptor_ = nullptr;
}

Admission::~Admission() {
  if (!acceptor_) return;
  release();
  acceptor_->gone(id_);
}

void Admission::release() {
  if (!acceptor_ || !held_) return;
  held_ = false;
  acceptor_->count(key_, -1);
}

void Admission::retake() {
  if (!acceptor_ || held_) return;
  held_ = true;
  acceptor_->count(key_, +1);
}

Acceptor::Acceptor(asio::io_context& io, bool strands, ConnectionCaps caps, std::string name)
    : caps_(caps),
      name_(std::move(name)),
      strands_(strands),
      strand_(asio::make_strand(io)),
      acceptor_(strand_),
      retry_(strand_) {}

Acceptor::~Acceptor() = default;

quarvel::Result<std::unique_ptr<Acceptor>> Acceptor::listen(EventLoop& loop,
                                                            const std::string& host, int port,
                                                            ConnectionCaps caps, std::string name) {
  std::unique_ptr<Acceptor> a(
      new Acceptor(loop.context(), loop.threads() > 1, caps, std::move(name)));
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
  accept();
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
  std::string peer = addressText(remote.address());
  std::string key = addressPrefix(peer);
  std::string over;  // which cap turns it away
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    int& fromPeer = perAddress_[key];
    if (open_ >= caps_.total) {
      over = std::to_string(open_) + " open in total";
    } else if (fromPeer >= caps_.perAddress) {
      over = std::to_string(fromPeer) +
             (key == peer ? " open from this address" : " open from " + key);
    } else {
      ++fromPeer;
      ++open_;
      ++live_;
      id = nextId_++;
    }
    if (fromPeer == 0) perAddress_.erase(key);
  }
  if (!over.empty()) {
    // Closed at once, so the client learns now rather than after a timeout.
    socket.close(ec2);
    logLine(name_ + " " + peer + ": closed at once, " + over);
    return;
  }
  std::shared_ptr<Connection> c =
      serve_(std::move(socket), Admission(this, std::move(peer), std::move(key), id));
  if (!c) return;
  std::lock_guard lock(mu_);
  connections_[id] = c;
}

void Acceptor::close() {
  asio::post(strand_, [this] { closeNow(); });
}

void Acceptor::closeNow() {
  boost::system::error_code ec;
  acceptor_.close(ec);  // the pending accept ends with operation_aborted
  retry_.cancel();
  serve_ = nullptr;
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, weak] : connections_) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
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
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return closed_ && pending_ == 0 && live_ == 0; });
}

void Acceptor::count(const std::string& key, int delta) {
  std::lock_guard lock(mu_);
  if (int& n = perAddress_[key]; (n += delta) <= 0) perAddress_.erase(key);
  open_ += delta;
}

void Acceptor::gone(uint64_t id) {
  std::lock_guard lock(mu_);
  --live_;
  connections_.erase(id);
  // Under the lock: the waiter may destroy us as soon as it can take it.
  changed_.notify_all();
}

}  // namespace server
