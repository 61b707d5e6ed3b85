// One run of wrk (the HTTP load generator) as a child process, with its summary read back exactly
// through a small Lua hook rather than from the rounded text it prints.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace serverbench {

struct WrkRun {
  std::string program;  // full path of wrk
  std::string url;
  int connections = 8;
  int threads = 1;
  std::chrono::seconds duration{3};
  std::filesystem::path work;  // a private folder for the hook script and wrk's output
};

struct WrkSummary {
  uint64_t requests = 0;  // whole answers received
  double seconds = 0;
  uint64_t bytes = 0;
  // Failures by wrk's classes; any of them makes the run unusable as a figure.
  uint64_t connectErrors = 0, readErrors = 0, writeErrors = 0, timeouts = 0, badStatus = 0;

  double requestsPerSecond() const { return seconds > 0 ? requests / seconds : 0; }
  uint64_t failures() const {
    return connectErrors + readErrors + writeErrors + timeouts + badStatus;
  }
};

// Runs wrk to its end (killed if it overruns its duration by 30 s) and reads its summary. Fails
// when wrk cannot start, exits with an error, or prints no summary; failed requests are counted
// in the summary, not turned into an error.
quarvel::Result<WrkSummary> runWrk(const WrkRun& run);

}  // namespace serverbench
