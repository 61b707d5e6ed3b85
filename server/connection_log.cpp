/*
 * Counts connection endings per client key in memory and writes them as summary lines when flush()
 * is called. note() adds to the table under the mutex; flush() takes the whole table out under the
 * same mutex, then formats and logs with it released, so threads that note an ending do not wait
 * for the log.
 */
#include "server/connection_log.h"

#include <vector>

#include "server/log.h"

namespace server {

namespace {

// Distinct keys remembered between two flushes; more (an IPv6 flood from many /64s) are summed
// up without their keys, so the table stays small.
constexpr size_t kMaxKeys = 4096;

// Indexed by ConnectionEnd: the order must follow the enum, as the assertion below compares only
// the number of entries.
constexpr const char* kWords[] = {
    "closed at once",         "evicted for other addresses", "timed out",
    "too slow to take an answer", "closed without a request", "cut off inside a request",
    "bad data",
};
static_assert(std::size(kWords) == static_cast<size_t>(ConnectionEnd::Count_));

}  // namespace

ConnectionLog::ConnectionLog(std::string port, size_t maxLines)
    : port_(std::move(port)), maxLines_(maxLines), since_(std::chrono::steady_clock::now()) {}

void ConnectionLog::note(const std::string& key, ConnectionEnd what, std::string_view detail) {
  const size_t i = static_cast<size_t>(what);
  std::lock_guard lock(mu_);
  Counts* c = nullptr;
  // A key already in the table keeps its own counts even when the table is full; only new keys go
  // to the common sum.
  if (auto it = pending_.find(key); it != pending_.end()) {
    c = &it->second;
  } else if (pending_.size() < kMaxKeys) {
    c = &pending_[key];
  } else {
    c = &others_;
    ++otherKeys_;  // an upper bound: a key is counted once per event here
  }
  ++c->n[i];
  if (!detail.empty()) c->last[i].assign(detail);
}

std::string ConnectionLog::describe(const Counts& c) {
  std::string out;
  for (size_t i = 0; i < c.n.size(); ++i) {
    if (c.n[i] == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(c.n[i]) + " " + kWords[i];
    if (!c.last[i].empty()) out += " (last: " + logText(c.last[i]) + ")";
  }
  return out;
}

void ConnectionLog::flush() {
  std::map<std::string, Counts> pending;
  Counts others;
  int64_t otherKeys = 0;
  std::chrono::steady_clock::duration period;
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    period = now - since_;
    since_ = now;
    pending.swap(pending_);
    others = std::move(others_);
    // Moving an array of integers only copies it, so without this reset the same counts would be
    // logged again at the next flush.
    others_ = Counts{};
    otherKeys = otherKeys_;
    otherKeys_ = 0;
  }
  if (pending.empty() && otherKeys == 0) return;
  const std::string when =
      "in the last " +
      std::to_string(std::max<int64_t>(
          1, std::chrono::duration_cast<std::chrono::seconds>(period).count())) +
      " s ";
  size_t lines = 0;
  for (auto& [key, counts] : pending) {
    // The map is sorted by key, so the first keys in text order get the lines, not the busiest.
    // With 100 keys and a limit of 64, the other 36 are added to `others` and share one line.
    if (lines < maxLines_) {
      logLine(port_ + " " + key + ": " + when + describe(counts));
      ++lines;
      continue;
    }
    for (size_t i = 0; i < counts.n.size(); ++i) {
      others.n[i] += counts.n[i];
      if (!counts.last[i].empty()) others.last[i] = std::move(counts.last[i]);
    }
    ++otherKeys;
  }
  if (otherKeys > 0) {
    logLine(port_ + " " + std::to_string(otherKeys) + " more addresses: " + when +
            describe(others));
  }
}

}  // namespace server
