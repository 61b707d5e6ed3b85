// CPU time of the two servers while they are loaded, so the comparison has a figure that the
// other work on a shared machine disturbs far less than requests per second.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace serverbench {

// A fixed set of threads or processes whose time on CPU is summed.
class CpuMeter {
 public:
  // The threads of this process that were not in `before` (taken with threadsOfThisProcess()).
  static CpuMeter newThreadsSince(const std::vector<pid_t>& before);
  // Every process in process group `pgid` now (nginx's master and workers).
  static CpuMeter processGroup(pid_t pgid);

  // Nanoseconds on CPU so far, summed over the set (from /proc/.../schedstat, exact to the
  // nanosecond unlike the 10 ms ticks of /proc/PID/stat). A member that has gone counts 0.
  uint64_t nanos() const;
  bool empty() const { return files_.empty(); }

 private:
  std::vector<std::string> files_;
};

std::vector<pid_t> threadsOfThisProcess();

}  // namespace serverbench
