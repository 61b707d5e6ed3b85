// Cost of the artwork, each piece also as a multiple of the cost of merely writing the same
// number of pixels (filling images of the same sizes), measured in the same run so the ratio
// holds on any machine.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "logo/header.h"
#include "logo/ico.h"
#include "logo/png.h"
#include "logo/rondatika.h"

namespace {

// The baseline: create each image and write every pixel once.
void fill(const std::vector<std::pair<int, int>>& sizes) {
  for (auto [w, h] : sizes) {
    logo::Image img(w, h);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) img.set(x, y, {10, 20, 30, 255});
    }
    benchmark::DoNotOptimize(img.bytes().data());
    benchmark::ClobberMemory();
  }
}

void BM_Header(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(logo::Header(460, 190));
}
void BM_FillHeader(benchmark::State& s) {
  for (auto _ : s) fill({{460, 190}});
}
void BM_Icon(benchmark::State& s) {
  int n = static_cast<int>(s.range(0));
  for (auto _ : s) benchmark::DoNotOptimize(logo::Icon(n));
}
void BM_FillIcon(benchmark::State& s) {
  int n = static_cast<int>(s.range(0));
  for (auto _ : s) fill({{n, n}});
}
void BM_ICO(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(logo::ICO({16, 32, 48, 256}));
}
void BM_FillICO(benchmark::State& s) {
  for (auto _ : s) fill({{16, 16}, {32, 32}, {48, 48}, {256, 256}});
}

BENCHMARK(BM_Header)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillHeader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Icon)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillIcon)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ICO)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillICO)->Unit(benchmark::kMicrosecond);

// Prints the usual table and remembers each benchmark's CPU time per iteration (steadier than
// wall time on a shared machine).
class Recorder : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so logs stay plain.
  Recorder() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
        seconds[r.benchmark_name()] = r.cpu_accumulated_time / static_cast<double>(r.iterations);
      }
    }
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();

  const struct {
    const char* label;
    const char* work;
    const char* baseline;
  } rows[] = {
      {"Header(460,190)", "BM_Header", "BM_FillHeader"},
      {"Icon(64)", "BM_Icon/64", "BM_FillIcon/64"},
      {"Icon(256)", "BM_Icon/256", "BM_FillIcon/256"},
      {"ICO(16,32,48,256)", "BM_ICO", "BM_FillICO"},
  };
  std::printf("\n%-20s %12s %12s %10s\n", "artwork", "cpu (us)", "fill (us)", "ratio");
  for (const auto& row : rows) {
    auto w = rec.seconds.find(row.work);
    auto b = rec.seconds.find(row.baseline);
    if (w == rec.seconds.end() || b == rec.seconds.end() || b->second <= 0) continue;
    std::printf("%-20s %12.1f %12.2f %10.1f\n", row.label, w->second * 1e6, b->second * 1e6,
                w->second / b->second);
  }
  return 0;
}
