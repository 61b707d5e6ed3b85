#include "server/http_server.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "server/log.h"

namespace server {
namespace {

// cpp-httplib's own pool queues every accepted connection, without limit. This one makes the
// accepting thread wait while `maxQueued` connections already wait for a worker, so a flood of
// connections stays in the kernel's listen queue instead of using up our descriptors. Waiting is
// bounded: workers give up stalled clients after the read and write limits.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(int workers, size_t maxQueued) : maxQueued_(maxQueued) {
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }

  // Called by the accepting thread only.
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    roomCv_.wait(lock, [&] { return jobs_.size() < maxQueued_; });
    jobs_.push_back(std::move(fn));
    lock.unlock();
    jobCv_.notify_one();
  }

  // Runs what is queued (each job just closes its connection once the server has stopped), then
  // joins the workers.
  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      shutdown_ = true;
    }
    jobCv_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        jobCv_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      roomCv_.notify_one();
      try {
        fn();
      } catch (const std::exception& e) {
        logLine(std::string("http: connection failed: ") + e.what());
      } catch (...) {
        logLine("http: connection failed");
      }
    }
  }

  const size_t maxQueued_;
  std::mutex mu_;
  std::condition_variable jobCv_;
  std::condition_variable roomCv_;
  std::deque<std::function<void()>> jobs_;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

std::string statusJson(VersionCache& versions, OnlineList& online) {
  const std::vector<std::string> players = online.players();
  // Keys in the record's field order, for people reading the body.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["Online"] = static_cast<int64_t>(players.size());
  j["Players"] = nlohmann::ordered_json::array();
  for (const auto& p : players) j["Players"].push_back(p);
  j["Version"] = versions.version("Quarvel.exe");
  j["Launcher"] = versions.version("QuarvelLauncher.exe");
  // A name in the online file that is not UTF-8 would make dump() throw: its bad bytes are
  // replaced instead.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

HttpServer::HttpServer(const std::string& dir, const std::string& onlineFile)
    : dir_(dir), versions_(dir), online_(onlineFile), http_(std::make_unique<httplib::Server>()) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

void HttpServer::routes() {
  http_->Get("/status", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(statusJson(versions_, online_), "application/json");
  });

  // [\s\S] rather than '.': a decoded name may hold line breaks, which must reach the check below
  // (and get 404 there) rather than fall through the pattern.
  http_->Get(R"(/files/([\s\S]*))", [this](const httplib::Request& req, httplib::Response& res) {
    auto file = openServable(dir_, req.matches[1].str());
    if (!file) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    const auto size = static_cast<size_t>(file->stamp.size);
    if (size == 0) {
      // cpp-httplib treats a provider of length 0 as one of unknown length and omits the header.
      res.set_content("", "application/octet-stream");
      return;
    }
    const auto fd = std::make_shared<UniqueFd>(std::move(file->fd));
    // A fixed length keeps the body uncompressed and the Content-Length exact; the file is read
    // in 64 KiB slices as the client takes them, never whole.
    res.set_content_provider(size, "application/octet-stream",
                             [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                               char buf[64 * 1024];
                               const size_t want = std::min(length, sizeof buf);
                               ssize_t n;
                               do {
                                 n = ::pread(fd->get(), buf, want, static_cast<off_t>(offset));
                               } while (n < 0 && errno == EINTR);
                               // A file that shrank under us cannot fill its announced length: drop
                               // the connection instead of sending a short or padded body.
                               if (n <= 0) return false;
                               return sink.write(buf, static_cast<size_t>(n));
                             });
  });

  http_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    logLine("http " + req.remote_addr + " " + req.method + " " + logText(req.path) + " " +
            std::to_string(res.status));
  });
}

quarvel::Result<std::unique_ptr<HttpServer>> HttpServer::start(const std::string& host, int port,
                                                               const std::string& dir,
                                                               const std::string& onlineFile,
                                                               int workers) {
  std::unique_ptr<HttpServer> s(new HttpServer(dir, onlineFile));
  s->routes();
  s->http_->new_task_queue = [workers] {
    return new BoundedPool(std::max(1, workers), kHttpQueuedConnections);
  };
  // Stalled clients give up their worker after these; a download in progress keeps going as long
  // as each write makes progress within the write limit.
  s->http_->set_read_timeout(10, 0);
  s->http_->set_write_timeout(30, 0);
  s->http_->set_keep_alive_timeout(5);
  // Headers and body leave in separate writes; with Nagle on, each answer on a kept-alive
  // connection would wait for the client's delayed ACK (tens of milliseconds).
  s->http_->set_tcp_nodelay(true);
  s->http_->set_keep_alive_max_count(1000);
  s->http_->set_payload_max_length(64 * 1024);
  if (port == 0) {
    s->port_ = s->http_->bind_to_any_port(host);
    if (s->port_ <= 0) return quarvel::Error{"cannot listen on " + host + ":0"};
  } else {
    if (!s->http_->bind_to_port(host, port)) {
      return quarvel::Error{"cannot listen on " + host + ":" + std::to_string(port)};
    }
    s->port_ = port;
  }
  httplib::Server* http = s->http_.get();
  s->thread_ = std::thread([http] {
    try {
      http->listen_after_bind();
    } catch (const std::exception& e) {
      logLine(std::string("http: stopped: ") + e.what());
    } catch (...) {
      logLine("http: stopped");
    }
  });
  // stop() only reaches a server that is already running: wait for it, so an early stop cannot
  // leave the thread listening forever.
  for (int i = 0; i < 500 && !http->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return s;
}

}  // namespace server
