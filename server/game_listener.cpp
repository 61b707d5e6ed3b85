// Boost.Asio is included only where a port is served (heavy headers: few translation units).
#include "server/game_listener.h"

#include <atomic>
#include <boost/asio.hpp>

#include "proto/codec.h"
#include "proto/framing.h"
#include "proto/io.h"
#include "server/event_loop.h"
#include "server/hash_queue.h"
#include "server/log.h"
#include "server/session.h"

namespace server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// How a failed request is named in the log: operators (and the tests) tell a client that went
// quiet from one that sent garbage.
const char* kindWord(quarvel::ErrorKind k) {
  switch (k) {
    case quarvel::ErrorKind::Timeout:
      return "timed out";
    case quarvel::ErrorKind::EndOfStream:
      return "end of stream";
    case quarvel::ErrorKind::Closed:
      return "connection closed";
    case quarvel::ErrorKind::BadData:
      return "bad data";
    default:
      return "failed";
  }
}

// Serves the bytes received so far to the decoder. At their end it reports what ended them: the
// peer's close (the decoder turns that into a clean or a cut-off end) or the per-connection cap.
class ReceivedBytes : public proto::Reader {
 public:
  ReceivedBytes(std::string_view bytes, bool capped) : inner_(bytes), capped_(capped) {}
  quarvel::Result<size_t> Read(uint8_t* p, size_t n) override {
    auto r = inner_.Read(p, n);
    if (r && *r == 0 && n > 0 && capped_) {
      return quarvel::Error{"read: connection sent too much", quarvel::ErrorKind::BadData};
    }
    return r;
  }

 private:
  proto::MemoryReader inner_;
  bool capped_;
};

}  // namespace

// A first guess at one hash's time on a worker of a small 2-core host (about 0.13 s for the
// default 210,000 iterations), scaled by the iteration count; replaced by measured times as soon as
// hashes have run.
static std::chrono::microseconds firstHashEstimate(int iterations) {
  return std::chrono::microseconds(static_cast<int64_t>(iterations) * 6 / 10);
}

struct GameListener::Impl {
  Impl(LoginDecider& decider, GameListenerOptions options, std::shared_ptr<Metrics> metrics)
      : decider(decider),
        options(options),
        metrics(std::move(metrics)),
        queue(std::make_unique<HashQueue>(options.workers, options.maxQueueWait,
                                          firstHashEstimate(decider.iterations()),
                                          this->metrics.get())) {}

  LoginDecider& decider;
  GameListenerOptions options;
  std::shared_ptr<Metrics> metrics;
  // Once it is stopping, checks still queued are skipped; those under way finish.
  ServedPort port;
  std::unique_ptr<HashQueue> queue;
  std::atomic<int64_t> logins{0};  // loginsReceived()
};

namespace {

// One login connection. Its handlers run one at a time on its executor (see Acceptor); the
// password check runs on the hash queue and posts its result back to that executor.
class LoginSession : public Session<LoginSession> {
 public:
  LoginSession(GameListener::Impl& l, tcp::socket socket, Admission place)
      : Session(socket.get_executor(), std::move(place)),
        l_(l),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        watch_(l.options.maxMessage) {}

  void start() {
    // One deadline for the whole request, however its bytes trickle in.
    timer_.expires_after(l_.options.read);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->phase_ != Phase::Reading) return;
      self->phase_ = Phase::Done;
      self->place_.ended(ConnectionEnd::TimedOut, "request not complete within its limit");
      self->close();
    });
    read();
  }

 private:
  friend class Session<LoginSession>;
  enum class Phase { Reading, Checking, Replying, Lingering, Done };

  // A login being checked keeps its connection until the check is done; its reply is dropped.
  void onEnd() {
    ending_ = true;
    if (phase_ != Phase::Checking) close();
  }

  void logLine(const std::string& what) { server::logLine("login " + peer_ + " " + what); }

  // The decision's log line and its count.
  void decided(const std::string& nick, const LoginDecision& d) {
    logLine("nick=" + logText(nick) + " " + d.outcome);
    l_.metrics->loginAnswered(outcomeOf(d));
  }

  void read() {
    if (received_.size() >= l_.options.maxStream) return decode(/*capped=*/true);
    const size_t room = std::min<uint64_t>(sizeof chunk_, l_.options.maxStream - received_.size());
    socket_.async_read_some(
        asio::buffer(chunk_, room),
        [self = shared_from_this()](boost::system::error_code ec, size_t n) {
          if (self->phase_ != Phase::Reading) return;
          if (ec) return self->decode(/*capped=*/false);  // closed or reset: decide on what came
          self->received_.append(self->chunk_, n);
          // Nothing is decoded before the login's value message (or framing the decoder refuses)
          // has arrived, so a trickle costs one pass over its bytes.
          if (self->watch_.ready(self->received_)) return self->decode(/*capped=*/false);
          self->read();
        });
  }

  void decode(bool capped) {
    phase_ = Phase::Checking;
    place_.setBusy(true);
    timer_.cancel();
    ReceivedBytes bytes(received_, capped);
    proto::DecoderLimits limits;
    limits.maxMessage = l_.options.maxMessage;
    proto::StreamDecoder decoder(bytes, limits);
    proto::Msg in;
    if (auto r = decoder.Decode(in); !r) {
      // Summed up per address (a client can cause these in bulk), not a line each.
      if (proto::isEndOfStream(r.error())) {
        place_.ended(ConnectionEnd::Silent);
      } else {
        const ConnectionEnd what = r.error().kind == quarvel::ErrorKind::BadData
                                       ? ConnectionEnd::BadData
                                       : ConnectionEnd::CutOff;
        place_.ended(what,
                     std::string("request ") + kindWord(r.error().kind) + ": " + r.error().text);
      }
      return close();
    }
    if (!in.Login) {
      logLine("refused: no login in the message");
      l_.metrics->loginAnswered(LoginOutcome::Invalid);
      proto::Msg out;
      out.Fail = kFailNoLogin;
      return reply(out);
    }
    // The checks that need no hash run here on the loop; the hash (about 0.1 s of CPU) runs on
    // the queue's workers.
    LoginRequest req{in.Login->Nick, in.Login->Pass, in.Login->Version, in.Login->Check};
    ++l_.logins;
    auto begun = l_.decider.begin(req, place_.peer(), RateLimiter::Clock::now());
    if (const auto* d = std::get_if<LoginDecision>(&begun)) {
      decided(req.nick, *d);
      return replyFail(d->fail);
    }
    auto pending = std::make_shared<PendingLogin>(std::move(std::get<PendingLogin>(begun)));
    std::chrono::milliseconds wait{0};
    // The queue takes turns by key, an IPv6 client's by its /48: a site cannot jump the queue
    // by spreading its checks over its /64s.
    const std::string& queueKey = place_.keys().wide.empty() ? place_.key() : place_.keys().wide;
    const bool queued = l_.queue->tryPush(
        queueKey,
        [self = shared_from_this(), pending]() -> bool {
          if (self->l_.port.stopping()) {
            self->l_.decider.abandon(*pending);
            asio::post(self->socket_.get_executor(), [self] { self->close(); });
            return false;
          }
          bool hashed = false;
          const LoginDecision d = self->l_.decider.finish(*pending, &hashed);
          self->decided(pending->req.nick, d);
          asio::post(self->socket_.get_executor(), [self, fail = d.fail] {
            if (self->ending_) return self->close();
            self->replyFail(fail);
          });
          return hashed;
        },
        &wait);
    if (!queued) {
      l_.decider.abandon(*pending);
      logLine("nick=" + logText(req.nick) + " refused: busy, checks queued for about " +
              std::to_string(wait.count()) + " ms");
      l_.metrics->loginAnswered(LoginOutcome::Busy);
      replyFail(kFailBusy);
    }
  }

  void replyFail(const std::string& fail) {
    proto::Msg out;
    out.Fail = fail;
    reply(out);
  }

  void reply(const proto::Msg& out) {
    phase_ = Phase::Replying;
    proto::StringWriter w;
    proto::StreamEncoder enc(w);
    if (auto e = enc.Encode(out); !e) {
      logLine("reply not sent: " + logText(e.error().text));
      return close();
    }
    reply_ = std::move(w.out);
    timer_.expires_after(l_.options.write);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->phase_ != Phase::Replying) return;
      self->phase_ = Phase::Done;
      self->place_.ended(ConnectionEnd::TooSlow, "reply not taken within its limit");
      self->close();
    });
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        if (self->phase_ != Phase::Replying) return;
                        if (ec) {
                          self->phase_ = Phase::Done;
                          self->place_.ended(ConnectionEnd::CutOff,
                                             "reply not sent: " + ec.message());
                          return self->close();
                        }
                        self->linger();
                      });
  }

  // Half-closes, then reads and discards what the peer still sends until it closes or a second
  // passes. Closing with unread input would reset the connection and could destroy the reply.
  void linger() {
    phase_ = Phase::Lingering;
    place_.setBusy(false);  // answered: the first to go when a place is needed
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->close();
    });
    discard();
  }

  void discard() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](boost::system::error_code ec, size_t) {
                              if (ec) return self->close();
                              self->discard();
                            });
  }

  void close() {
    phase_ = Phase::Done;
    // First, so the place is free by the time the client sees the connection end.
    place_.release();
    boost::system::error_code ec;
    timer_.cancel();
    socket_.close(ec);
  }

  GameListener::Impl& l_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  Phase phase_ = Phase::Reading;
  bool ending_ = false;  // end() was called: no reply any more
  std::string received_;
  proto::ValueWatch watch_;  // over received_
  std::string reply_;
  char chunk_[4096];
};

}  // namespace

GameListener::GameListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GameListener::~GameListener() { stop(); }

int GameListener::port() const { return impl_->port.port(); }
int GameListener::connections() const { return impl_->port.open(); }
int64_t GameListener::loginsReceived() const { return impl_->logins; }
Metrics& GameListener::metrics() { return *impl_->metrics; }
void GameListener::flushLog() { impl_->port.flushLog(); }

quarvel::Result<std::unique_ptr<GameListener>> GameListener::start(const std::string& host,
                                                                   int port, LoginDecider& decider,
                                                                   GameListenerOptions options) {
  auto loop = std::make_unique<EventLoop>(1);
  auto l = start(*loop, host, port, decider, options);
  if (l) (*l)->impl_->port.own(std::move(loop));
  return l;
}

quarvel::Result<std::unique_ptr<GameListener>> GameListener::start(
    EventLoop& loop, const std::string& host, int port, LoginDecider& decider,
    GameListenerOptions options, std::shared_ptr<Metrics> metrics) {
  if (!metrics) metrics = std::make_shared<Metrics>();
  auto impl = std::make_unique<Impl>(decider, options, std::move(metrics));
  auto listening =
      impl->port.listen(loop, host, port,
                        ConnectionCaps{options.perAddress, options.perWide, options.total,
                                       options.summaryPeriod, options.peerAs},
                        "login", &impl->metrics->login);
  if (!listening) return listening.error();
  impl->port.serve<LoginSession>(*impl);
  return std::unique_ptr<GameListener>(new GameListener(std::move(impl)));
}

void GameListener::stop() {
  // Connections whose check is under way close when it is done, on the queue that is still running.
  if (!impl_ || !impl_->port.close()) return;
  impl_->queue->join();
  impl_->port.stopOwnLoop();
}

}  // namespace server
