// The only translation unit that includes Boost.Beast's HTTP code (heavy templates: one place).
#include "server/http_server.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <optional>

#include "server/event_loop.h"
#include "server/http_route.h"
#include "server/log.h"
#include "server/session.h"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Request heads beyond this are refused; a launcher's are a few hundred bytes.
constexpr size_t kMaxHead = 16 * 1024;

}  // namespace

// Sessions run on the loop's threads, one handler at a time each (see Acceptor); what they share
// here (the status source) is safe for concurrent use.
struct HttpServer::Impl {
  Impl(std::shared_ptr<StatusSource> status, HttpLimits limits, std::shared_ptr<Metrics> metrics)
      : status(std::move(status)), limits(std::move(limits)), metrics(std::move(metrics)) {}

  std::shared_ptr<StatusSource> status;
  HttpLimits limits;
  std::shared_ptr<Metrics> metrics;
  ServedPort port;
};

namespace {

class HttpSession : public Session<HttpSession> {
 public:
  HttpSession(HttpServer::Impl& server, tcp::socket socket, Admission place)
      : Session(socket.get_executor(), std::move(place)),
        server_(server),
        stream_(std::move(socket)),
        stallTimer_(stream_.get_executor()),
        floorTimer_(stream_.get_executor()) {}

  void start() { waitForRequest(); }

 private:
  friend class Session<HttpSession>;
  void onEnd() { close(); }

  // A connection with no request under way: the idle limit until the first byte, then the head
  // limit for the whole head, however slowly it trickles in.
  void waitForRequest() {
    if (!stream_.socket().is_open()) return;  // ended meanwhile
    place_.setBusy(false);
    if (buffer_.size() > 0) return readHead();
    stream_.expires_after(server_.limits.idle);
    stream_.async_read_some(
        buffer_.prepare(kMaxHead), [self = shared_from_this()](beast::error_code ec, size_t n) {
          if (ec) {
            // A kept-alive connection that goes quiet is nothing to report.
            if (self->served_ == 0 && ec != asio::error::operation_aborted) {
              self->place_.ended(
                  ec == beast::error::timeout ? ConnectionEnd::TimedOut : ConnectionEnd::Silent,
                  ec == beast::error::timeout ? "no request within the idle limit" : "");
            }
            return self->close();
          }
          self->buffer_.commit(n);
          self->readHead();
        });
  }

  // Only the head is read: every request served is a GET or HEAD, which has no body, so one that
  // announces a body is refused as soon as its head is in (see onRequest), never read.
  void readHead() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(kMaxHead));
    parser_->body_limit(boost::none);  // a length over any limit still gets the same answer
    stream_.expires_after(server_.limits.head);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onRequest(ec); });
  }

  void onRequest(beast::error_code ec) {
    if (ec == beast::error::timeout) {
      place_.ended(ConnectionEnd::TimedOut, "request head not complete within its limit");
      return close();
    }
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted) {
      if (ec == http::error::end_of_stream) place_.ended(ConnectionEnd::CutOff);
      return close();
    }
    place_.setBusy(true);
    if (ec) {
      // Malformed or oversized: answer 400 once and close.
      keepAlive_ = false;
      logLine("http " + peer_ + " - " + logText("-") + " 400");
      server_.metrics->httpAnswered(400);
      return send(badRequest(), 11);
    }
    ++served_;
    const auto& req = parser_->get();
    // A body follows the head (a length above 0, or chunks): answered now, and the connection
    // closes rather than read it to find the next request.
    const bool body = !parser_->is_done();
    keepAlive_ = !body && req.keep_alive() && served_ < server_.limits.requestsPerConnection;
    RouteExtras extras;
    extras.metrics = server_.metrics.get();
    extras.metricsFrom = &server_.limits.metricsFrom;
    extras.peer = peer_;
    Answer answer = body ? bodyRefused(req.target())
                         : route(req.method_string(), req.target(), *server_.status, extras);
    if (body) answer.headOnly = req.method() == http::verb::head;
    logLine("http " + peer_ + " " + logToken(req.method_string()) + " " + logText(answer.path) +
            " " + std::to_string(answer.status));
    server_.metrics->httpAnswered(answer.status);
    send(std::move(answer), req.version());
  }

  // Puts `answer` into HTTP/1.1 form for a request of `version` and sends it; then the connection
  // waits for its next request or closes.
  void send(Answer answer, unsigned version) {
    if (answer.file) {
      return sendFile(std::move(*answer.file), answer.contentType, version, answer.headOnly);
    }
    http::response<http::string_body> res(static_cast<http::status>(answer.status), version);
    res.set(http::field::content_type, answer.contentType);
    res.body() = std::move(answer.body);
    res.keep_alive(keepAlive_);
    res.prepare_payload();
    if (answer.headOnly) res.body() = {};  // the length of the GET answer, no body
    serialize(res, out_);
    if (!keepAlive_) return sendLast();
    sendKept();
  }

  // An answer in out_ on a connection that stays open. The kernel takes a small answer whole at
  // once nearly always, and then the connection goes straight back to waiting, with no write
  // operation or timer of its own; what it does not take goes out under the write-stall limit.
  void sendKept() {
    const auto sent = sendNow(out_);
    if (!sent) return close();
    if (*sent == out_.size()) return waitForRequest();
    stream_.expires_after(server_.limits.writeStall);
    asio::async_write(stream_, asio::buffer(out_.data() + *sent, out_.size() - *sent),
                      [self = shared_from_this()](beast::error_code ec, size_t n) {
                        self->server_.metrics->served(static_cast<int64_t>(n));
                        if (ec) return self->closeAfterWrite(ec);
                        self->waitForRequest();
                      });
  }

  // A write that failed: a client that took nothing for too long is reported.
  void closeAfterWrite(beast::error_code ec) {
    if (ec == beast::error::timeout) {
      place_.ended(ConnectionEnd::TooSlow, "took nothing of an answer within the write limit");
    }
    close();
  }

  // Sends as much of `bytes` as the socket takes without waiting: the count sent, or nullopt when
  // the client is gone.
  std::optional<size_t> sendNow(const std::string& bytes) {
    const int fd = stream_.socket().native_handle();
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n =
          ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      server_.metrics->served(static_cast<int64_t>(sent));
      return std::nullopt;
    }
    server_.metrics->served(static_cast<int64_t>(sent));
    return sent;
  }

  // The head through Beast, the body straight from the file by sendfile(2): the kernel copies the
  // pages to the socket without passing them through our buffers.
  void sendFile(OpenFile file, const std::string& contentType, unsigned version, bool head) {
    file_ = std::move(file.fd);
    offset_ = 0;
    remaining_ = head ? 0 : file.stamp.size;
    auto res = std::make_shared<http::response<http::empty_body>>(http::status::ok, version);
    res->set(http::field::content_type, contentType);
    res->content_length(static_cast<uint64_t>(file.stamp.size));
    res->keep_alive(keepAlive_);
    if (remaining_ == 0 && !keepAlive_) {
      serialize(*res, out_);
      return sendLast();
    }
    stream_.expires_after(server_.limits.writeStall);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res](beast::error_code ec, size_t n) {
                        self->server_.metrics->served(static_cast<int64_t>(n));
                        if (ec) return self->closeAfterWrite(ec);
                        self->stream_.expires_never();
                        self->startFloor();
                        self->pumpFile();
                      });
  }

  // The download floor: every window, the client must have taken floor × window bytes, or all
  // that was left at the window's start if that is less; a client that reads a byte now and then
  // would otherwise hold its place (and the file) for ever.
  void startFloor() {
    ++body_;
    floorOffset_ = offset_;
    floorRemaining_ = remaining_;
    armFloor();
  }

  void armFloor() {
    floorTimer_.expires_after(server_.limits.floorWindow);
    floorTimer_.async_wait([self = shared_from_this(), body = body_](beast::error_code ec) {
      if (ec || body != self->body_ || !self->file_.valid() || !self->stream_.socket().is_open()) {
        return;  // cancelled, or the body is done or the connection closed meanwhile
      }
      const int64_t window =
          std::chrono::duration_cast<std::chrono::milliseconds>(self->server_.limits.floorWindow)
              .count();
      const int64_t need = std::min<int64_t>(
          self->server_.limits.floorBytesPerSecond * window / 1000, self->floorRemaining_);
      if (static_cast<int64_t>(self->offset_ - self->floorOffset_) < need) {
        self->place_.ended(ConnectionEnd::TooSlow,
                           "took " + std::to_string(self->offset_ - self->floorOffset_) +
                               " bytes of a download in " + std::to_string(window / 1000) +
                               " s, below the floor");
        return self->close();
      }
      self->floorOffset_ = self->offset_;
      self->floorRemaining_ = self->remaining_;
      self->armFloor();
    });
  }

  void pumpFile() {
    auto& sock = stream_.socket();
    if (!sock.native_non_blocking()) {
      beast::error_code ec;
      sock.native_non_blocking(true, ec);
      if (ec) return close();
    }
    while (remaining_ > 0) {
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(remaining_, 1 << 20));
      // The call that may send the last byte of the connection's last answer: as in sendLast().
      const bool last = !keepAlive_ && static_cast<int64_t>(chunk) == remaining_;
      if (last) place_.release();
      const ssize_t n = ::sendfile(sock.native_handle(), file_.get(), &offset_, chunk);
      const int err = errno;
      if (last && n != static_cast<ssize_t>(chunk)) place_.retake();
      errno = err;
      if (n > 0) {
        remaining_ -= n;
        server_.metrics->served(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        stallTimer_.expires_after(server_.limits.writeStall);
        stallTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
          if (ec) return;
          // The client took nothing for too long.
          self->place_.ended(ConnectionEnd::TooSlow,
                             "took nothing of a download within the write limit");
          self->close();
        });
        sock.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
          self->stallTimer_.cancel();
          if (ec) return self->close();
          self->pumpFile();
        });
        return;
      }
      // n == 0: the file shrank under us and cannot fill its announced length; an error: the
      // client is gone. Either way the connection ends rather than carry a short body.
      return close();
    }
    file_ = UniqueFd();
    ++body_;
    floorTimer_.cancel();
    if (!keepAlive_) return close();
    waitForRequest();
  }

  // The last answer of the connection, whole. Its place is given up before the bytes go out, so a
  // client that reads the answer and reconnects at once finds the place free (it cannot see the
  // answer before the place is free). An answer the kernel does not take at once (a client that
  // does not read) takes its place back until it is out.
  void sendLast() {
    place_.release();
    const auto sent = sendNow(out_);
    if (!sent) return close();
    if (*sent == out_.size()) return close();
    place_.retake();
    stream_.expires_after(server_.limits.writeStall);
    asio::async_write(stream_, asio::buffer(out_.data() + *sent, out_.size() - *sent),
                      [self = shared_from_this()](beast::error_code ec, size_t n) {
                        self->server_.metrics->served(static_cast<int64_t>(n));
                        if (ec) return self->closeAfterWrite(ec);
                        self->close();
                      });
  }

  // The bytes of `res` exactly as Beast writes them, into `out` (whose memory is kept from one
  // answer to the next).
  template <class Body>
  static void serialize(http::response<Body>& res, std::string& out) {
    out.clear();
    http::response_serializer<Body> sr(res);
    beast::error_code ec;
    do {
      sr.next(ec, [&](beast::error_code&, const auto& buffers) {
        size_t n = 0;
        for (const auto b : beast::buffers_range_ref(buffers)) {
          out.append(static_cast<const char*>(b.data()), b.size());
          n += b.size();
        }
        sr.consume(n);
      });
    } while (!ec && !sr.is_done());
  }

  void close() {
    // First, so the place is free by the time the client sees the connection end.
    place_.release();
    beast::error_code ec;
    stallTimer_.cancel();
    floorTimer_.cancel();
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  HttpServer::Impl& server_;
  beast::tcp_stream stream_;
  asio::steady_timer stallTimer_;
  asio::steady_timer floorTimer_;
  uint64_t body_ = 0;           // counts the bodies sent, so a stale floor check does nothing
  off_t floorOffset_ = 0;       // where the floor's window began
  int64_t floorRemaining_ = 0;  // what was left to send then
  beast::flat_buffer buffer_{kMaxHead};
  std::string out_;  // the answer being sent, whole
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keepAlive_ = false;
  int served_ = 0;
  UniqueFd file_;
  off_t offset_ = 0;
  int64_t remaining_ = 0;
};

}  // namespace

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { stop(); }

int HttpServer::port() const { return impl_->port.port(); }
StatusSource& HttpServer::status() { return *impl_->status; }
int HttpServer::connections() const { return impl_->port.open(); }
Metrics& HttpServer::metrics() { return *impl_->metrics; }
void HttpServer::flushLog() { impl_->port.flushLog(); }

void HttpServer::stop() {
  if (!impl_ || !impl_->port.close()) return;
  impl_->port.stopOwnLoop();
}

quarvel::Result<std::unique_ptr<HttpServer>> HttpServer::start(const std::string& host, int port,
                                                               const std::string& dir,
                                                               const std::string& onlineFile,
                                                               HttpLimits limits) {
  auto loop = std::make_unique<EventLoop>(limits.threads);
  auto s = start(*loop, host, port, dir, onlineFile, limits);
  if (s) (*s)->impl_->port.own(std::move(loop));
  return s;
}

quarvel::Result<std::unique_ptr<HttpServer>> HttpServer::start(EventLoop& loop,
                                                               const std::string& host, int port,
                                                               const std::string& dir,
                                                               const std::string& onlineFile,
                                                               HttpLimits limits) {
  return start(loop, host, port, std::make_shared<StatusSource>(dir, onlineFile), limits);
}

quarvel::Result<std::unique_ptr<HttpServer>> HttpServer::start(EventLoop& loop,
                                                               const std::string& host, int port,
                                                               std::shared_ptr<StatusSource> status,
                                                               HttpLimits limits,
                                                               std::shared_ptr<Metrics> metrics) {
  if (!metrics) metrics = std::make_shared<Metrics>();
  if (!status->hasMetrics()) status->setMetrics(metrics);
  const ConnectionCaps caps{limits.perAddress, limits.perWide, limits.total, limits.summaryPeriod,
                            limits.peerAs};
  auto impl = std::make_unique<Impl>(std::move(status), std::move(limits), metrics);
  auto listening = impl->port.listen(loop, host, port, caps, "http", &impl->metrics->http);
  if (!listening) return listening.error();
  impl->port.serve<HttpSession>(*impl);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

}  // namespace server
