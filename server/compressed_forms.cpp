/*
 * Makes the compressed frames for newly published programs on several threads and reports on them
 * in a fixed order. All programs are mapped and the job list is complete before the first thread
 * starts. The threads then draw job indexes from a shared counter, and each writes only to the
 * jobs it drew, so the list needs no lock. After the join, one pass over the jobs decides which
 * patches stay and builds the operator's lines.
 */
#include "server/compressed_forms.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include "proto/served_names.h"
#include "server/zstd_files.h"

namespace server {

using quarvel::Error;
using quarvel::Result;

namespace {

struct Job {
  size_t program = 0;
  const PatchSource* base = nullptr;  // null: NAME.zst
  std::string output;
  // Empty until a thread has run the job, then the frame's outcome or the error.
  std::optional<Result<FrameOutcome>> outcome;
  double seconds = 0;
};

// Shares below 1 % get a second decimal, so that a tiny patch does not read as zero: 4,200 of
// 1,000,000 bytes is "0.42 %", 250,000 is "25.0 %". An empty whole gives "0.00 %".
std::string percentOf(int64_t part, int64_t whole) {
  const double percent =
      whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  char text[32];
  std::snprintf(text, sizeof text, percent < 1 ? "%.2f %%" : "%.1f %%", percent);
  return text;
}

std::string secondsText(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

// Makes one job's frame; any thread.
void run(Job& job, const std::vector<NewProgram>& programs, const std::vector<MappedFile>& sources,
         int genFd, int level) {
  const auto start = std::chrono::steady_clock::now();
  const NewProgram& p = programs[job.program];
  const auto source = sources[job.program].bytes();
  if (!job.base) {
    job.outcome = writeZstdFrame(source, {}, level, genFd, job.output, INT64_MAX);
  } else {
    auto reference = MappedFile::open(job.base->dirFd, job.base->file);
    if (!reference) {
      job.outcome = Error{"patch base of " + p.name + ": " + reference.error().text};
    } else {
      // NAME.zst is at most the bound: a patch past half of it can never be kept.
      job.outcome = writeZstdFrame(source, reference->bytes(), level, genFd, job.output,
                                   zstdBound(p.file.size) / 2);
    }
  }
  job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string groupedNumber(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in 1234567 at i = 1 (6 left) and i = 4 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

bool isCompressedFormOf(std::string_view program, std::string_view name) {
  if (name == proto::compressedName(program)) return true;
  const std::string patchStart = std::string(program) + std::string(proto::kPatchInfix);
  // The strict comparison asks for at least one character of version between infix and suffix.
  return name.size() > patchStart.size() + proto::kCompressedSuffix.size() &&
         name.substr(0, patchStart.size()) == patchStart &&
         name.substr(name.size() - proto::kCompressedSuffix.size()) == proto::kCompressedSuffix;
}

Result<std::vector<std::vector<std::string>>> writeCompressedForms(
    int genFd, const std::vector<NewProgram>& programs, int level, unsigned threads) {
  std::vector<MappedFile> sources;
  std::vector<Job> jobs;
  for (size_t i = 0; i < programs.size(); ++i) {
    auto m = MappedFile::open(genFd, programs[i].name);
    if (!m) return m.error();
    sources.push_back(std::move(*m));
    jobs.push_back({i, nullptr, proto::compressedName(programs[i].name), std::nullopt, 0});
  }
  // A loop of its own puts every NAME.zst ahead of every patch in the list, which the final pass
  // relies on to know the whole size before it judges a patch. The jobs point into the caller's
  // `programs`.
  for (size_t i = 0; i < programs.size(); ++i) {
    for (const auto& b : programs[i].bases) {
      jobs.push_back({i, &b, proto::patchName(programs[i].name, b.version), std::nullopt, 0});
    }
  }

  std::atomic<size_t> next{0};
  const auto work = [&] {
    // The atomic increment gives each index to one thread only. The list no longer grows here, so
    // references into it stay valid.
    for (size_t i; (i = next++) < jobs.size();) {
      // An exception leaving a helper thread's function would end the process, so it becomes the
      // job's error instead.
      try {
        run(jobs[i], programs, sources, genFd, level);
      } catch (const std::exception& e) {
        jobs[i].outcome = Error{jobs[i].output + ": " + e.what()};
      } catch (...) {
        jobs[i].outcome = Error{jobs[i].output + ": failed"};
      }
    }
  };
  std::vector<std::thread> helpers;
  // Counting starts at 1 because the calling thread works too: 4 threads and 10 jobs make 3
  // helpers, and 0 or 1 threads make none.
  for (unsigned t = 1; t < threads && t < jobs.size(); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (...) {
      break;  // fewer threads: the ones there are take every job
    }
  }
  work();
  for (auto& t : helpers) t.join();

  // Indexed by program, so each program's lines come out together, NAME.zst first and then its
  // patches in the order of its bases, whichever thread finished first.
  std::vector<std::vector<std::string>> lines(programs.size());
  std::vector<int64_t> wholeSize(programs.size());
  for (const Job& job : jobs) {
    if (!job.outcome) return Error{job.output + ": not made"};
    if (!*job.outcome) return job.outcome->error();
    const NewProgram& p = programs[job.program];
    const FrameOutcome& o = **job.outcome;
    if (!job.base) wholeSize[job.program] = o.size;
    const int64_t whole = wholeSize[job.program];  // NAME.zst's job comes first
    const std::string compressed = proto::compressedName(p.name);
    // With a NAME.zst of 1,000 bytes, a patch of 499 bytes stays and one of 500 is removed.
    if (job.base && (!o.written || 2 * o.size >= whole)) {
      if (o.written) ::unlinkat(genFd, job.output.c_str(), 0);
      lines[job.program].push_back(
          job.output + ": not written: " + (o.written ? "" : "stopped at ") +
          groupedNumber(o.size) + " bytes, not under half of " + compressed + " (" +
          groupedNumber(whole) + " bytes), " + secondsText(job.seconds));
      continue;
    }
    lines[job.program].push_back(job.output + ": " + groupedNumber(o.size) + " bytes, " +
                                 percentOf(o.size, p.file.size) + " of " + p.name + ", " +
                                 secondsText(job.seconds));
  }
  return lines;
}

}  // namespace server
