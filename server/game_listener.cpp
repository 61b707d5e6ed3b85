#include "server/game_listener.h"

#include "proto/codec.h"
#include "proto/conn.h"
#include "server/log.h"

namespace server {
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

}  // namespace

GameListener::GameListener(TcpServerSocket socket, LoginDecider& decider,
                           GameListenerOptions options)
    : socket_(std::move(socket)), decider_(decider), options_(options) {}

quarvel::Result<std::unique_ptr<GameListener>> GameListener::start(const std::string& host,
                                                                   int port, LoginDecider& decider,
                                                                   GameListenerOptions options) {
  auto socket = TcpServerSocket::listen(host, port);
  if (!socket) return socket.error();
  std::unique_ptr<GameListener> l(new GameListener(std::move(*socket), decider, options));
  for (int i = 0; i < std::max(1, options.workers); ++i) {
    l->workers_.emplace_back([p = l.get()] { p->workerLoop(); });
  }
  l->acceptThread_ = std::thread([p = l.get()] { p->acceptLoop(); });
  return l;
}

GameListener::~GameListener() { stop(); }

void GameListener::stop() {
  {
    // Set under the lock: a worker between its check of stopping_ and its wait would otherwise
    // miss the notification and sleep forever, and the join below with it.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  std::lock_guard lock(mu_);
  queue_.clear();
}

void GameListener::acceptLoop() {
  while (!stopping_) {
    // A short wait keeps the loop responsive to stop() without closing the socket under it.
    auto fd = socket_.accept(std::chrono::milliseconds(200));
    if (!fd) {
      logLine("login: accept failed: " + fd.error().text);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!fd->valid()) continue;
    std::unique_lock lock(mu_);
    if (queue_.size() >= options_.maxQueued) {
      lock.unlock();
      logLine("login: too many waiting connections, one dropped");
      continue;  // fd closes here
    }
    queue_.push_back(std::move(*fd));
    lock.unlock();
    cv_.notify_one();
  }
}

void GameListener::workerLoop() {
  for (;;) {
    UniqueFd fd;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      fd = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      serve(std::move(fd));
    } catch (const std::exception& e) {
      logLine(std::string("login: connection failed: ") + e.what());
    } catch (...) {
      logLine("login: connection failed");
    }
  }
}

void GameListener::serve(UniqueFd fd) {
  auto owned = std::make_unique<TcpStream>(std::move(fd), options_.maxStream);
  TcpStream* stream = owned.get();
  const std::string peer = stream->peer();
  proto::ConnOptions co;
  co.read = options_.read;
  co.write = options_.write;
  co.limits.maxMessage = options_.maxMessage;
  auto conn = proto::NewConn(std::unique_ptr<proto::Stream>(std::move(owned)), co);

  proto::Msg in;
  if (auto r = conn->Recv(in); !r) {
    if (proto::isEndOfStream(r.error())) {
      logLine("login " + peer + " closed without a request");
    } else {
      logLine("login " + peer + " request " + kindWord(r.error().kind) + ": " +
              logText(r.error().text));
    }
    (void)stream->Close();
    return;
  }

  proto::Msg out;
  if (!in.Login) {
    out.Fail = kFailNoLogin;
    logLine("login " + peer + " refused: no login in the message");
  } else {
    const LoginRequest req{in.Login->Nick, in.Login->Pass, in.Login->Version, in.Login->Check};
    const LoginDecision d = decider_.decide(req, peer, RateLimiter::Clock::now());
    out.Fail = d.fail;
    logLine("login " + peer + " nick=" + logText(req.nick) + " " + d.outcome);
  }
  if (auto s = conn->Send(out); !s) {
    logLine("login " + peer + " reply not sent: " + logText(s.error().text));
    (void)stream->Close();
    return;
  }
  stream->closeAfterReply(std::chrono::milliseconds(1000));
}

}  // namespace server
