// Connection endings that a client can cause in bulk (refused over a cap, evicted, timed out,
// closed without or in the middle of a request), logged as one summary line per client key per
// period instead of one line each: a siege of idle connections that are dropped and re-opened
// all day would otherwise write thousands of lines a minute.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace server {

enum class ConnectionEnd {
  Refused,   // closed at once over a cap
  Evicted,   // its place given to a client of another address
  TimedOut,  // a request (or, on the login port, its reply) not done within its limit
  TooSlow,   // an answer the client took too slowly (the download floor, the write stall)
  Silent,    // closed by the client without a request
  CutOff,    // closed by the client inside a request
  BadData,   // malformed, oversized or over the decoder's budget
  Count_
};

class ConnectionLog {
 public:
  // `port` begins each line ("login", "http"). At most `maxLines` keys get a line of their own
  // per flush; the rest are summed up in one more line.
  explicit ConnectionLog(std::string port, size_t maxLines = 64);

  // One ending of a connection from client `key`. `detail` (why it was refused, the decoder's
  // error) is kept, the last one per kind, for the summary. Any thread.
  void note(const std::string& key, ConnectionEnd what, std::string_view detail = {});

  // Writes the lines for what was noted since the last flush, and forgets it. Any thread.
  void flush();

 private:
  struct Counts {
    std::array<int64_t, static_cast<size_t>(ConnectionEnd::Count_)> n{};
    std::array<std::string, static_cast<size_t>(ConnectionEnd::Count_)> last;
  };
  static std::string describe(const Counts& c);

  const std::string port_;
  const size_t maxLines_;
  std::mutex mu_;
  std::map<std::string, Counts> pending_;
  Counts others_;  // keys beyond the table's bound
  int64_t otherKeys_ = 0;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace server
