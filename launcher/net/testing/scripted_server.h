// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks, scripted per path, so a test
// can play a server that answers badly: wrong status, no Content-Length, a body cut off, a
// stall, a redirect, a huge body. Windows only (Winsock), so it runs inside the test process
// under Wine. Each connection serves one request and is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace net::testing {

// The answering side of one connection, handed to a route's script.
class Peer {
 public:
  // Sends all of `bytes`; false once the client has gone or the server is stopping.
  bool send(std::string_view bytes);
  // Blocks until the server stops: a server that stalls mid-answer.
  void stall();
  // Waits `d`, or less if the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds d);
  // Sends `n` filler bytes ('x'), in large pieces.
  bool sendFiller(uint64_t n);

 private:
  friend class ScriptedServer;
  Peer(uintptr_t socket, class ScriptedServer& server) : socket_(socket), server_(server) {}
  uintptr_t socket_;
  ScriptedServer& server_;
};

using Script = std::function<void(Peer&)>;

// Common answers.
// 200 with `body`, with or without a Content-Length header (without: the end of the body is the
// end of the connection).
Script ok(std::string body, bool withLength = true);
// Any status with a body and its length.
Script reply(int status, std::string body);
// Announces `announced` bytes, sends `body` (shorter: a cut body; longer: a server that sends
// more than it announced), then closes the connection.
Script cut(std::string body, uint64_t announced);
// 200 without a Content-Length, then filler ('x') until the client goes or the server stops.
Script endless();
// Sends the headers (and `prefix` of the body, announcing `announced` bytes), then stalls.
Script stallAfter(std::string prefix, uint64_t announced);
// 200 with `body` and its length, sent in `pieces` parts with `gap` between them: a slow server
// that keeps making progress.
Script trickle(std::string body, int pieces, std::chrono::milliseconds gap);
// 302 to `location`.
Script redirect(std::string location);
// 200 with `prefix` followed by `n` bytes of filler ('x'), with a Content-Length.
Script filler(uint64_t n, std::string prefix = "");
// A hostile server: 200 announcing `announced` bytes (nullopt: no length), then filler in 64 KiB
// pieces until the client goes, the server stops or `limit` bytes are out (a bound so the test
// ends by itself). `sent` counts the body bytes the client's socket took.
Script flood(std::optional<uint64_t> announced, uint64_t limit,
             std::shared_ptr<std::atomic<uint64_t>> sent);
// What a flood announces in the attacks on a bounded download: a length far beyond any program,
// and none at all.
struct FloodLength {
  const char* name;
  std::optional<uint64_t> announced;
};
inline const FloodLength kFloodLengths[] = {{"Content-Length 10^12", uint64_t{1'000'000'000'000}},
                                            {"no Content-Length", std::nullopt}};

class ScriptedServer {
 public:
  // Starts listening on `ip`:`port` (an ephemeral port by default); check ok() afterwards.
  explicit ScriptedServer(const std::string& ip = "127.0.0.1", int port = 0);
  // Stops: ends stalls, closes every connection, joins every thread.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Answers GET `path` with `script`. Unknown paths get 404. Set routes before requests arrive.
  void route(std::string path, Script script);

  // Whether it is listening (false: the address was taken or Winsock failed).
  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  // "http://IP:PORT" followed by `path`.
  std::string url(std::string_view path = "") const;
  // Paths requested so far, in arrival order.
  std::vector<std::string> requests() const;

 private:
  friend class Peer;
  void acceptLoop();
  void serve(uintptr_t socket);
  bool stopping() const { return stop_.load(); }

  std::string ip_;
  uintptr_t listener_ = ~uintptr_t{0};
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  std::map<std::string, Script> routes_;
  std::vector<std::string> requests_;
  std::vector<uintptr_t> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace net::testing
