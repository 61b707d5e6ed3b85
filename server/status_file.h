// The /status body kept in a file, so that any static file server or CDN can answer /status while
// quarvel-server only checks logins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "server/status_source.h"

namespace server {

class StatusFile {
 public:
  // Writes the body of `status` (which may be shared with the HTTP side) to `path` before
  // returning, then looks again every `period` on a thread of its own and writes again whenever
  // the bytes differ from the last ones written. Each write replaces the file in one step (a
  // reader sees the old body or the new one, never a part) from a new file of a fresh random name
  // beside it, never through a link found there. A failed write is logged and tried again at the
  // next look; it never stops anything. Never fails itself.
  static std::unique_ptr<StatusFile> start(std::string path, std::shared_ptr<StatusSource> status,
                                           std::chrono::milliseconds period);
  // The same with a status source of its own for `dir` (the offered programs) and `onlineFile`
  // (may be empty).
  static std::unique_ptr<StatusFile> start(std::string path, const std::string& dir,
                                           const std::string& onlineFile,
                                           std::chrono::milliseconds period);
  ~StatusFile();  // stops and joins
  StatusFile(const StatusFile&) = delete;
  StatusFile& operator=(const StatusFile&) = delete;

  // Stops looking and joins the thread; the file stays as last written. Idempotent; any thread
  // but the writer's own.
  void stop();

 private:
  StatusFile(std::string path, std::shared_ptr<StatusSource> status,
             std::chrono::milliseconds period);
  // One look: compute the body, write it when it changed. Only the writer thread (and start(),
  // before the thread exists) calls it.
  void refresh();
  void run();

  const std::string path_;
  const std::chrono::milliseconds period_;
  std::shared_ptr<StatusSource> status_;
  std::string written_;      // the bytes now in the file; empty before the first good write
  std::string lastFailure_;  // the error last logged, so a lasting fault is logged once
  std::mt19937_64 random_;   // the names of the files written before each rename

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace server
