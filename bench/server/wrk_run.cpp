/*
 * Turns one load run into exact figures: the Lua hook is written beside the output file, wrk runs
 * with it under a deadline, and the captured text is searched for the hook's line. The hook's
 * format string and the extraction at the end must keep the same eight numbers in the same order.
 * Errors met once the output has been read quote it in full.
 */
#include "bench/server/wrk_run.h"

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "bench/server/child_process.h"

namespace serverbench {

namespace {

// wrk calls done() once, after the run, with exact counts; its own text rounds them.
constexpr const char* kReportScript = R"(done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("summary %d %d %d %d %d %d %d %d\n", summary.requests,
    summary.duration, summary.bytes, e.connect, e.read, e.write, e.timeout, e.status))
end
)";

}  // namespace

quarvel::Result<WrkSummary> runWrk(const WrkRun& run) {
  const auto script = run.work / "report.lua";
  const auto output = run.work / "wrk.out";
  // The unnamed stream closes at the end of the statement, so the whole script is on disk before
  // wrk starts.
  std::ofstream(script) << kReportScript;
  std::ofstream(output, std::ios::trunc);  // one run's text only
  const std::string seconds = std::to_string(run.duration.count()) + "s";
  auto wrk = ChildProcess::start({run.program, "-t", std::to_string(run.threads), "-c",
                                  std::to_string(run.connections), "-d", seconds, "--timeout",
                                  "5s", "-s", script.string(), run.url},
                                 output.string(), SIGKILL);
  if (!wrk) return wrk.error();
  auto status = wrk->wait(run.duration + std::chrono::seconds(30));
  if (!status) return quarvel::Error{"wrk " + run.url + ": " + status.error().text};

  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // WEXITSTATUS means something only after a normal exit, so a wrk ended by a signal must be
  // caught first.
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return quarvel::Error{"wrk " + run.url + " failed (wait status " + std::to_string(*status) +
                          "):\n" + text};
  }
  // The hook's line comes after wrk's own report, so the last match is taken; at + 8 then skips
  // "summary ".
  const size_t at = text.rfind("summary ");
  if (at == std::string::npos) {
    return quarvel::Error{"wrk " + run.url + " printed no summary:\n" + text};
  }
  WrkSummary s;
  uint64_t micros = 0;
  std::istringstream line(text.substr(at + 8));
  line >> s.requests >> micros >> s.bytes >> s.connectErrors >> s.readErrors >> s.writeErrors >>
      s.timeouts >> s.badStatus;
  if (!line || micros == 0) {
    return quarvel::Error{"wrk " + run.url + ": unreadable summary:\n" + text};
  }
  // The hook reports microseconds: 3000000 becomes 3.0.
  s.seconds = micros / 1e6;
  return s;
}

}  // namespace serverbench
