// Shared by the native benchmark programs: Google Benchmark's console table, plus each
// benchmark's CPU time per iteration kept by name, so a program can print its work as a ratio
// to a baseline measured in the same run (CPU time is steadier than wall time on a shared
// machine).
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class CpuTimeRecorder : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so logs stay plain.
  CpuTimeRecorder() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        seconds_[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
      }
    }
  }

  // CPU seconds per iteration of the named benchmark; 0 when it did not run.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

// Runs the registered benchmarks (filtered by the usual --benchmark_* flags) through `rec`.
// Returns false after reporting unrecognised arguments.
inline bool runBenchmarks(int& argc, char** argv, CpuTimeRecorder& rec) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  return true;
}

}  // namespace bench
