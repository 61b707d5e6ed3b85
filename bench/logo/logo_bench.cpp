// Cost of the artwork, each piece also as a multiple of the cost of merely writing the same
// number of pixels (filling images of the same sizes), measured in the same run so the ratio
// holds on any machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/cpu_time_recorder.h"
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

}  // namespace

int main(int argc, char** argv) {
  bench::CpuTimeRecorder rec;
  if (!bench::runBenchmarks(argc, argv, rec)) return 1;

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
    const double work = rec.seconds(row.work), base = rec.seconds(row.baseline);
    if (work <= 0 || base <= 0) continue;
    std::printf("%-20s %12.1f %12.2f %10.1f\n", row.label, work * 1e6, base * 1e6, work / base);
  }
  return 0;
}
