// Encode and decode throughput of a large Welcome (100,000 Edit entries), each also against a
// plain copy of the same bytes measured in the same run, so the ratio holds on any machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cpu_time_recorder.h"
#include "bench/proto/bench_messages.h"
#include "proto/codec.h"

namespace {

constexpr int kEdits = 100000;

proto::Msg welcome() { return bench::welcomeWithEdits(kEdits); }

const proto::Msg& sample() {
  static const proto::Msg m = welcome();
  return m;
}

const std::string& encoded() {
  static const std::string bytes = [] {
    proto::StringWriter w;
    proto::StreamEncoder enc(w);
    (void)enc.Encode(sample());
    return w.out;
  }();
  return bytes;
}

// Collects bytes in a buffer kept across iterations, so only the encoding is measured.
class ReusedWriter : public proto::Writer {
 public:
  quarvel::Result<void> Write(const uint8_t* p, size_t n) override {
    out.append(reinterpret_cast<const char*>(p), n);
    return {};
  }
  std::string out;
};

void BM_Encode(benchmark::State& s) {
  ReusedWriter w;
  w.out.reserve(encoded().size());
  for (auto _ : s) {
    w.out.clear();
    proto::StreamEncoder enc(w);  // a new stream: definitions included, as on a connection
    if (!enc.Encode(sample())) s.SkipWithError("encode failed");
    benchmark::DoNotOptimize(w.out.data());
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * encoded().size()));
}

void BM_Decode(benchmark::State& s) {
  for (auto _ : s) {
    proto::MemoryReader r(encoded());
    proto::StreamDecoder dec(r);
    proto::Msg m;
    if (!dec.Decode(m)) s.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m.Welcome->Edits.data());
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * encoded().size()));
}

// The same into one Msg kept across iterations: its Edit list keeps its capacity, so this is
// the decoder's work without the first-touch cost of fresh memory.
void BM_DecodeReuse(benchmark::State& s) {
  proto::Msg m;
  for (auto _ : s) {
    proto::MemoryReader r(encoded());
    proto::StreamDecoder dec(r);
    if (!dec.Decode(m)) s.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m.Welcome->Edits.data());
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * encoded().size()));
}

void BM_Copy(benchmark::State& s) {
  const std::string& src = encoded();
  std::vector<char> dst(src.size());
  for (auto _ : s) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * src.size()));
}

BENCHMARK(BM_Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeReuse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::CpuTimeRecorder rec;
  if (!bench::runBenchmarks(argc, argv, rec)) return 1;

  const double copy = rec.seconds("BM_Copy");
  if (copy <= 0) return 0;
  const double mb = static_cast<double>(encoded().size()) / 1e6;
  std::printf("\nWelcome with %d edits: %.2f MB on the wire\n", kEdits, mb);
  std::printf("%-12s %12s %12s\n", "", "MB/s", "copy/this");
  std::printf("%-12s %12.0f %12s\n", "copy", mb / copy, "1.0");
  for (const char* name : {"BM_Encode", "BM_Decode", "BM_DecodeReuse"}) {
    const double t = rec.seconds(name);
    if (t <= 0) continue;
    std::printf("%-12s %12.0f %12.1f\n", name + 3, mb / t, t / copy);
  }
  return 0;
}
