// The server's event loop: one Boost.Asio io_context and the threads that run it. Both ports'
// acceptors, connections and timers live on it; nothing on it blocks (slow work goes to pools).
#pragma once

#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace server {

class EventLoop {
 public:
  // Starts `threads` threads (at least one) running the loop. It keeps running with nothing to
  // do until stop().
  explicit EventLoop(int threads = 1);
  ~EventLoop();  // stop()
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Valid until the EventLoop is destroyed. Whatever is bound to it (sockets, timers) must be
  // gone before then; handlers still queued at stop() are destroyed unrun.
  boost::asio::io_context& context();
  // Threads running the loop (fixed at construction).
  int threads() const;

  // Stops the loop and joins its threads. Everything served on it must have been stopped first
  // (their stop() needs the loop running). Idempotent; not from a loop thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace server
