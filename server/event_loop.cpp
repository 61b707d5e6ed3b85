#include "server/event_loop.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

#include "server/log.h"

namespace server {

namespace asio = boost::asio;

struct EventLoop::Impl {
  // The number of threads is the context's concurrency hint. With one, handlers that the loop's
  // own thread posts (a cancelled timer's, a composed operation's next step) are queued without
  // the lock or a wake-up of the reactor, which otherwise costs an epoll_ctl() per post. Other
  // threads may still post at any time.
  explicit Impl(int threads) : io(threads) {}

  asio::io_context io;
  // Keeps run() from returning while nothing is pending (before the first listener starts).
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      asio::make_work_guard(io)};
  std::vector<std::thread> threads;
  std::atomic<bool> stopped{false};
};

EventLoop::EventLoop(int threads) : impl_(std::make_unique<Impl>(std::max(1, threads))) {
  Impl* p = impl_.get();
  for (int i = 0; i < std::max(1, threads); ++i) {
    p->threads.emplace_back([p] {
      // A handler that throws loses its own connection at most; the loop goes on.
      for (;;) {
        try {
          p->io.run();
          return;
        } catch (const std::exception& e) {
          logLine(std::string("loop: handler failed: ") + e.what());
        } catch (...) {
          logLine("loop: handler failed");
        }
      }
    });
  }
}

EventLoop::~EventLoop() { stop(); }

asio::io_context& EventLoop::context() { return impl_->io; }
int EventLoop::threads() const { return static_cast<int>(impl_->threads.size()); }

void EventLoop::stop() {
  if (impl_->stopped.exchange(true)) return;
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace server
