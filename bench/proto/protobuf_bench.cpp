// Our stream codec and protobuf side by side on the same records: a large Welcome and a stream of
// Logins, each encoded, decoded into a fresh message and decoded into one kept message.
//
// Both sides put framed messages on a stream: ours its own messages (a new stream, and so the
// definitions, for every Welcome; one stream for all the Logins), protobuf each message behind
// its varint length, written after ByteSizeLong as protobuf's delimited writing does and read
// with ParseFromArray. Before anything is timed, each side decodes what it encoded and the two
// results must equal the record we started from.
//
// Rounds alternate which side runs first; each side's figure is the median of its rounds, in CPU
// time of the thread that ran it, which a loaded machine disturbs less than wall time. The ratio is
// protobuf's time over ours: above 1 we are faster.
//
//   quarvel-bench-proto-vs-protobuf [--rounds N] [--row TEXT] [--side ours|protobuf]
//
// --row keeps the rows whose name contains TEXT, --side runs one side only. For instruction
// counts per message: one round of one side under callgrind, counting only the timed runs:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*timedRun*'
//     quarvel-bench-proto-vs-protobuf --rounds 1 --row "Login, encode" --side ours
// (one command line)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/proto/bench_records.pb.h"
#include "bench/proto/protobuf_records.h"
#include "bench/proto/bench_messages.h"
#include "proto/codec.h"

namespace {

constexpr int kEdits = 100000;
constexpr int kWelcomesPerRun = 2;
constexpr int kLoginsPerRun = 50000;

proto::Msg welcome() { return bench::welcomeWithEdits(kEdits); }

proto::Msg login() {
  proto::Msg m;
  m.Login = proto::Login{.Nick = "Alex", .Pass = "correct horse", .Version = 10, .Check = true};
  return m;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "quarvel-bench-proto-vs-protobuf: %s\n", what);
  std::exit(1);
}

// Appends to a string kept across messages; the caller clears it.
class ReusedWriter : public proto::Writer {
 public:
  quarvel::Result<void> Write(const uint8_t* p, size_t n) override {
    out.append(reinterpret_cast<const char*>(p), n);
    return {};
  }
  std::string out;
};

std::string ourStream(const proto::Msg& m, int count) {
  proto::StringWriter w;
  proto::StreamEncoder enc(w);
  for (int i = 0; i < count; ++i)
    if (!enc.Encode(m)) die("encode failed");
  return w.out;
}

// Our encoding of m on a new stream: the value message, definitions left out.
std::string ourValue(const proto::Msg& m) { return ourStream(m, 2).substr(ourStream(m, 1).size()); }

// protobuf's delimited form: the varint length, then the message. Returns the bytes written.
size_t putDelimited(const quarvel_bench::Msg& m, uint8_t* p) {
  const size_t size = m.ByteSizeLong();
  uint8_t* q =
      google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32_t>(size), p);
  q = m.SerializeWithCachedSizesToArray(q);
  return static_cast<size_t>(q - p);
}

// Calls f(bytes, size) for each delimited message of s.
template <class F>
void forEachDelimited(const std::string& s, F&& f) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    uint32_t size = 0;
    for (int shift = 0;; shift += 7) {
      size |= static_cast<uint32_t>(*p & 0x7F) << shift;
      if (*p++ < 0x80) break;
    }
    f(p, static_cast<int>(size));
    p += size;
  }
}

std::string protobufStream(const quarvel_bench::Msg& m, int count) {
  std::string s;
  std::vector<uint8_t> buf(m.ByteSizeLong() + 10);
  for (int i = 0; i < count; ++i)
    s.append(reinterpret_cast<char*>(buf.data()), putDelimited(m, buf.data()));
  return s;
}

// Decodes both sides' streams of m and checks every value equals m (compared through our own
// encoding, which carries every field).
void checkBothSides(const proto::Msg& m, const std::string& ours, const std::string& theirs) {
  const std::string want = ourValue(m);
  proto::MemoryReader r(ours);
  proto::StreamDecoder dec(r);
  for (proto::Msg got; dec.Decode(got); got = proto::Msg{})
    if (ourValue(got) != want) die("our decoding differs from the record encoded");
  forEachDelimited(theirs, [&](const uint8_t* p, int n) {
    quarvel_bench::Msg got;
    if (!got.ParseFromArray(p, n)) die("protobuf parse failed");
    if (ourValue(bench::fromProtobuf(got)) != want)
      die("protobuf's decoding differs from the record encoded");
  });
}

struct Side {
  std::function<void()> run;  // one timed run of the row's messages
  size_t wireBytes = 0;       // on the wire per message
  std::vector<double> seconds;
};

struct Row {
  std::string name;
  int messages = 0;  // per run
  Side ours, theirs;
};

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Named for callgrind's --toggle-collect: only what runs inside counts.
[[gnu::noinline]] void timedRun(const std::function<void()>& run) { run(); }

// Runs one job at a time on a thread of its own and times it in that thread's CPU time. Each
// side has its own worker and so, with glibc, its own malloc arena: neither side's allocations
// pay for consolidating the many small blocks the other side freed (which, on one shared heap,
// made a run that followed protobuf's fresh decoding several times slower).
class Worker {
 public:
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  double time(const std::function<void()>& job) {
    std::unique_lock<std::mutex> l(m_);
    job_ = &job;
    done_ = false;
    cv_.notify_all();
    cv_.wait(l, [&] { return done_; });
    return seconds_;
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return stop_ || job_; });
      if (stop_) return;
      const std::function<void()>* job = job_;
      job_ = nullptr;
      l.unlock();
      const double t0 = threadSeconds();
      timedRun(*job);
      const double t = threadSeconds() - t0;
      l.lock();
      seconds_ = t;
      done_ = true;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
  bool done_ = false, stop_ = false;
  double seconds_ = 0;
  std::thread thread_;  // last: starts once the rest is ready
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The records and streams every row works on, made and checked once.
struct Fixture {
  proto::Msg welcome = ::welcome();
  proto::Msg login = ::login();
  quarvel_bench::Msg pbWelcome, pbLogin;
  std::string ourWelcomes, ourLogins;  // whole streams: definitions, then the values
  std::string pbWelcomes, pbLogins;
  size_t definitions = 0;  // bytes of the definitions that start each of our streams

  Fixture() {
    if (!bench::toProtobuf(welcome, pbWelcome) || !bench::toProtobuf(login, pbLogin))
      die("record not convertible");
    ourWelcomes = ourStream(welcome, kWelcomesPerRun);
    ourLogins = ourStream(login, kLoginsPerRun);
    definitions = ourStream(login, 1).size() - ourValue(login).size();
    pbWelcomes = protobufStream(pbWelcome, kWelcomesPerRun);
    pbLogins = protobufStream(pbLogin, kLoginsPerRun);
    checkBothSides(welcome, ourWelcomes, pbWelcomes);
    checkBothSides(login, ourLogins, pbLogins);
  }
};

// Decoding rows: our stream through one decoder, protobuf's messages one by one; `reuse` keeps
// one message across all runs instead of a fresh one per message.
Row decodeRow(std::string name, int messages, const std::string& ours, const std::string& theirs,
              size_t ourBytes, bool reuse) {
  Row row{std::move(name), messages, {}, {}};
  row.ours.wireBytes = ourBytes;
  row.theirs.wireBytes = theirs.size() / static_cast<size_t>(messages);
  auto kept = std::make_shared<proto::Msg>();
  row.ours.run = [&ours, reuse, kept] {
    proto::MemoryReader r(ours);
    proto::StreamDecoder dec(r);
    for (;;) {
      if (reuse) {
        if (!dec.Decode(*kept)) break;
        benchmark::DoNotOptimize(kept.get());
      } else {
        proto::Msg m;
        if (!dec.Decode(m)) break;
        benchmark::DoNotOptimize(&m);
      }
    }
  };
  auto keptPb = std::make_shared<quarvel_bench::Msg>();
  row.theirs.run = [&theirs, reuse, keptPb] {
    forEachDelimited(theirs, [&](const uint8_t* p, int n) {
      if (reuse) {
        if (!keptPb->ParseFromArray(p, n)) die("protobuf parse failed");
        benchmark::DoNotOptimize(keptPb.get());
      } else {
        quarvel_bench::Msg m;
        if (!m.ParseFromArray(p, n)) die("protobuf parse failed");
        benchmark::DoNotOptimize(&m);
      }
    });
  };
  return row;
}

std::vector<Row> rows(const Fixture& f) {
  std::vector<Row> out;
  const size_t welcomeValue = ourValue(f.welcome).size();
  const size_t loginValue = ourValue(f.login).size();
  const size_t definitions = f.definitions;

  {
    Row row{"Welcome with 100,000 Edits, encode", kWelcomesPerRun, {}, {}};
    auto w = std::make_shared<ReusedWriter>();
    w->out.reserve(definitions + welcomeValue);
    row.ours.wireBytes = welcomeValue;
    row.ours.run = [&f, w] {
      for (int i = 0; i < kWelcomesPerRun; ++i) {
        w->out.clear();
        proto::StreamEncoder enc(*w);  // a new stream: the definitions come first
        if (!enc.Encode(f.welcome)) die("encode failed");
        benchmark::DoNotOptimize(w->out.data());
      }
    };
    auto buf = std::make_shared<std::vector<uint8_t>>(f.pbWelcomes.size());
    row.theirs.wireBytes = f.pbWelcomes.size() / kWelcomesPerRun;
    row.theirs.run = [&f, buf] {
      for (int i = 0; i < kWelcomesPerRun; ++i) {
        benchmark::DoNotOptimize(putDelimited(f.pbWelcome, buf->data()));
        benchmark::ClobberMemory();
      }
    };
    out.push_back(std::move(row));
  }
  out.push_back(decodeRow("Welcome, decode into a fresh message", kWelcomesPerRun, f.ourWelcomes,
                          f.pbWelcomes, welcomeValue, false));
  out.push_back(decodeRow("Welcome, decode reusing the message", kWelcomesPerRun, f.ourWelcomes,
                          f.pbWelcomes, welcomeValue, true));
  {
    Row row{"Login, encode", kLoginsPerRun, {}, {}};
    // One stream whose definitions went out before timing, as on a connection.
    auto w = std::make_shared<ReusedWriter>();
    auto enc = std::make_shared<proto::StreamEncoder>(*w);
    if (!enc->Encode(f.login)) die("encode failed");
    row.ours.wireBytes = loginValue;
    row.ours.run = [&f, w, enc] {
      for (int i = 0; i < kLoginsPerRun; ++i) {
        w->out.clear();
        if (!enc->Encode(f.login)) die("encode failed");
        benchmark::DoNotOptimize(w->out.data());
      }
    };
    auto buf = std::make_shared<std::vector<uint8_t>>(f.pbLogins.size());
    row.theirs.wireBytes = f.pbLogins.size() / kLoginsPerRun;
    row.theirs.run = [&f, buf] {
      for (int i = 0; i < kLoginsPerRun; ++i) {
        benchmark::DoNotOptimize(putDelimited(f.pbLogin, buf->data()));
        benchmark::ClobberMemory();
      }
    };
    out.push_back(std::move(row));
  }
  out.push_back(
      decodeRow("Login, decode fresh", kLoginsPerRun, f.ourLogins, f.pbLogins, loginValue, false));
  out.push_back(decodeRow("Login, decode reusing the message", kLoginsPerRun, f.ourLogins,
                          f.pbLogins, loginValue, true));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 21;
  std::string only, side;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--row" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--side" && i + 1 < argc) {
      side = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--row TEXT] [--side ours|protobuf]\n", argv[0]);
      return 2;
    }
  }
  // Keep every heap at the size it grew to, as in a long-running program: no run pays the kernel
  // for zeroing pages that an earlier run (of either side) gave back, which otherwise made a row's
  // time depend on which rows ran before it, by up to six times.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const bool runOurs = side.empty() || side == "ours";
  const bool runTheirs = side.empty() || side == "protobuf";

  const Fixture f;
  std::vector<Row> all = rows(f);
  std::erase_if(all, [&](const Row& r) { return r.name.find(only) == std::string::npos; });

  Worker oursThread, theirThread;
  for (int round = 0; round < rounds; ++round) {
    for (Row& r : all) {
      // Alternate which side goes first, so neither always finds the caches the other left.
      const bool oursFirst = round % 2 == 0;
      if (oursFirst && runOurs) r.ours.seconds.push_back(oursThread.time(r.ours.run));
      if (runTheirs) r.theirs.seconds.push_back(theirThread.time(r.theirs.run));
      if (!oursFirst && runOurs) r.ours.seconds.push_back(oursThread.time(r.ours.run));
    }
  }

  std::printf(
      "\nMedians of %d alternating rounds, CPU time per message; ratio = protobuf's time "
      "/ ours (above 1: ours is faster)\n\n",
      rounds);
  std::printf("%-38s %14s %14s %7s %12s %12s\n", "row", "ours us/msg", "protobuf us/msg", "ratio",
              "ours bytes", "pb bytes");
  for (const Row& r : all) {
    const double ours = r.ours.seconds.empty() ? 0 : median(r.ours.seconds) / r.messages * 1e6;
    const double theirs =
        r.theirs.seconds.empty() ? 0 : median(r.theirs.seconds) / r.messages * 1e6;
    char ratio[16] = "-";
    if (ours > 0 && theirs > 0) std::snprintf(ratio, sizeof ratio, "%.2f", theirs / ours);
    std::printf("%-38s %14.3f %14.3f %7s %12zu %12zu\n", r.name.c_str(), ours, theirs, ratio,
                r.ours.wireBytes, r.theirs.wireBytes);
  }
  std::printf(
      "\nBytes per message, length included; a Welcome encode of ours also writes the "
      "definitions of a new stream (%zu bytes).\n",
      f.definitions);
  return 0;
}
