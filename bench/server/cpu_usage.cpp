/*
 * Picks a set of schedstat paths once, by thread or by process group, and later sums the first
 * number of each. The set is fixed when the meter is made, so threads or processes started
 * afterwards are not counted. The sums are running totals, so the cost of a stretch of work is the
 * difference between two readings.
 */
#include "bench/server/cpu_usage.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace serverbench {

namespace fs = std::filesystem;

namespace {

std::vector<pid_t> numericEntries(const fs::path& dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  // With `ec`, a directory that cannot be opened gives an empty list instead of an exception.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      out.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return out;
}

// Field 5 of /proc/PID/stat (after the parenthesised name, which may hold spaces): the group.
pid_t processGroupOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may itself contain ')', so the last one is the end: "12 (a) b) S 1 12" leaves " S 1
  // 12", whose third item is the group.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string state;
  pid_t ppid = 0, pgrp = -1;
  rest >> state >> ppid >> pgrp;
  return pgrp;
}

}  // namespace

std::vector<pid_t> threadsOfThisProcess() { return numericEntries("/proc/self/task"); }

CpuMeter CpuMeter::newThreadsSince(const std::vector<pid_t>& before) {
  CpuMeter m;
  for (pid_t tid : threadsOfThisProcess()) {
    if (std::find(before.begin(), before.end(), tid) == before.end()) {
      m.files_.push_back("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    }
  }
  return m;
}

CpuMeter CpuMeter::processGroup(pid_t pgid) {
  CpuMeter m;
  for (pid_t pid : numericEntries("/proc")) {
    if (processGroupOf(pid) == pgid) {
      m.files_.push_back("/proc/" + std::to_string(pid) + "/schedstat");
    }
  }
  return m;
}

uint64_t CpuMeter::nanos() const {
  uint64_t total = 0;
  for (const auto& f : files_) {
    std::ifstream in(f);
    uint64_t ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

}  // namespace serverbench
