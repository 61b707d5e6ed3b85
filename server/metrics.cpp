/*
 * Sorts each observation into a counter slot and turns all the counters into the text page. The
 * updates and render() share the same relaxed atomics, so a page made during traffic is no single
 * snapshot: one figure may already include an event that another lacks. Slots are tied to labels
 * by array position, through the enum, the code list or the wait bounds, so those orders must
 * match between counting and rendering.
 */
#include "server/metrics.h"

#include <cstdio>

namespace server {

namespace {

// A code's position here is its slot in httpAnswers_, for counting and for labelling. That array
// has one slot more than this list, for all other codes, so adding a code means enlarging it too.
constexpr int kHttpCodes[] = {200, 400, 403, 404};

// Six significant digits without trailing zeros: 0.005 gives "0.005" and 1 gives "1", which keeps
// the le labels short.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Call once per family, before its samples. The help text goes out unescaped, so it must hold no
// line break or backslash.
void head(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// Labels come ready-made without braces: port="http" with value 5 gives name{port="http"} 5.
void sample(std::string& out, const char* name, std::string_view labels, int64_t value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

}  // namespace

std::string_view outcomeLabel(LoginOutcome o) {
  switch (o) {
    case LoginOutcome::Accepted:
      return "accepted";
    case LoginOutcome::NewPlayer:
      return "new_player";
    case LoginOutcome::WrongPassword:
      return "wrong_password";
    case LoginOutcome::TooManyFailures:
      return "too_many_failures";
    case LoginOutcome::AddressBudget:
      return "address_budget";
    case LoginOutcome::NewPlayerBudget:
      return "new_player_budget";
    case LoginOutcome::ServerNewPlayerBudget:
      return "server_new_player_budget";
    case LoginOutcome::Busy:
      return "busy";
    case LoginOutcome::Invalid:
      return "invalid";
    case LoginOutcome::Error:
    case LoginOutcome::Count_:
      break;
  }
  return "error";
}

// A wait of 30 ms is 0.03 s: it passes 0.005, 0.01 and 0.025 and stops at slot 3 (0.05). A wait
// equal to a bound stays in that bucket, since le means "at most"; above 5 s the index ends at 10,
// the +Inf slot.
void Metrics::hashQueueWait(std::chrono::microseconds wait) {
  const double seconds = static_cast<double>(wait.count()) / 1e6;
  size_t i = 0;
  while (i < kWaitBounds.size() && seconds > kWaitBounds[i]) ++i;
  waitBuckets_[i].fetch_add(1, std::memory_order_relaxed);
  waitMicros_.fetch_add(wait.count(), std::memory_order_relaxed);
  waitCount_.fetch_add(1, std::memory_order_relaxed);
}

// 404 lands in slot 3; an unlisted code such as 500 runs off the list into slot 4, "other".
void Metrics::httpAnswered(int status) {
  size_t i = 0;
  while (i < std::size(kHttpCodes) && kHttpCodes[i] != status) ++i;
  httpAnswers_[i].fetch_add(1, std::memory_order_relaxed);
}

std::string Metrics::render() const {
  const auto get = [](const std::atomic<int64_t>& a) { return a.load(std::memory_order_relaxed); };
  std::string out;
  out.reserve(4096);

  head(out, "quarvel_logins_total", "counter", "Login checks answered, by outcome.");
  for (size_t i = 0; i < logins_.size(); ++i) {
    const std::string label =
        "outcome=\"" + std::string(outcomeLabel(static_cast<LoginOutcome>(i))) + "\"";
    sample(out, "quarvel_logins_total", label, get(logins_[i]));
  }

  head(out, "quarvel_hash_queue_wait_seconds", "histogram",
       "Time a password check waited in the hash queue for a worker.");
  // The format wants cumulative buckets while the slots are stored apart: slots 2, 0, 1 are
  // written as 2, 2, 3.
  int64_t cumulative = 0;
  for (size_t i = 0; i <= kWaitBounds.size(); ++i) {
    cumulative += get(waitBuckets_[i]);
    const std::string le = i < kWaitBounds.size() ? number(kWaitBounds[i]) : "+Inf";
    sample(out, "quarvel_hash_queue_wait_seconds_bucket", "le=\"" + le + "\"", cumulative);
  }
  // Written by hand because sample() takes whole numbers and this sum is in fractional seconds.
  out += "quarvel_hash_queue_wait_seconds_sum " +
         number(static_cast<double>(get(waitMicros_)) / 1e6) + "\n";
  sample(out, "quarvel_hash_queue_wait_seconds_count", "", get(waitCount_));

  const struct {
    const char* port;
    const PortMetrics* m;
  } ports[] = {{"http", &http}, {"login", &login}};
  const struct {
    const char* name;
    const char* type;
    const char* help;
    std::atomic<int64_t> PortMetrics::*field;
  } perPort[] = {
      {"quarvel_connections_open", "gauge", "Connections holding a place, by port.",
       &PortMetrics::open},
      {"quarvel_connections_accepted_total", "counter", "Connections given a place, by port.",
       &PortMetrics::accepted},
      {"quarvel_connections_refused_total", "counter",
       "Connections closed at once over a cap, by port.", &PortMetrics::refused},
      {"quarvel_connections_evicted_total", "counter",
       "Connections closed to make room for a client of another address, by port.",
       &PortMetrics::evicted},
      {"quarvel_connections_timed_out_total", "counter",
       "Connections closed at a deadline or below the download floor, by port.",
       &PortMetrics::timedOut},
  };
  // Families outside, ports inside: the samples of one family must stand together under its
  // header.
  for (const auto& metric : perPort) {
    head(out, metric.name, metric.type, metric.help);
    for (const auto& p : ports) {
      sample(out, metric.name, std::string("port=\"") + p.port + "\"", get(p.m->*metric.field));
    }
  }

  head(out, "quarvel_http_requests_total", "counter", "HTTP requests answered, by status code.");
  for (size_t i = 0; i < httpAnswers_.size(); ++i) {
    const std::string code = i < std::size(kHttpCodes) ? std::to_string(kHttpCodes[i]) : "other";
    sample(out, "quarvel_http_requests_total", "code=\"" + code + "\"", get(httpAnswers_[i]));
  }
  head(out, "quarvel_served_bytes_total", "counter",
       "Bytes sent to HTTP clients (heads and bodies, files included).");
  sample(out, "quarvel_served_bytes_total", "", get(bytesServed_));
  head(out, "quarvel_publishes_total", "counter",
       "Newly published sets of files the server switched to since it started.");
  sample(out, "quarvel_publishes_total", "", get(publishes_));
  return out;
}

}  // namespace server
