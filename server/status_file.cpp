#include "server/status_file.h"

#include <exception>

#include "base/atomic_file.h"
#include "server/log.h"

namespace server {

StatusFile::StatusFile(std::string path, std::shared_ptr<StatusSource> status,
                       std::chrono::milliseconds period)
    : path_(std::move(path)), period_(period), status_(std::move(status)) {}

std::unique_ptr<StatusFile> StatusFile::start(std::string path, const std::string& dir,
                                              const std::string& onlineFile,
                                              std::chrono::milliseconds period) {
  return start(std::move(path), std::make_shared<StatusSource>(dir, onlineFile), period);
}

std::unique_ptr<StatusFile> StatusFile::start(std::string path,
                                              std::shared_ptr<StatusSource> status,
                                              std::chrono::milliseconds period) {
  std::unique_ptr<StatusFile> s(new StatusFile(std::move(path), std::move(status), period));
  // The first write happens here, so the file is in place by the time the server says it runs.
  s->refresh();
  StatusFile* p = s.get();
  s->thread_ = std::thread([p] { p->run(); });
  return s;
}

StatusFile::~StatusFile() { stop(); }

void StatusFile::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StatusFile::refresh() {
  std::string body;
  try {
    body = status_->body();
  } catch (const std::exception& e) {
    logLine(std::string("status file: cannot build the status: ") + e.what());
    return;
  }
  if (body == written_) return;
  const auto r = quarvel::writeFileAtomically(path_, body);
  if (!r) {
    // Logged once per distinct fault: a folder that is missing for an hour is one line, not 3600.
    if (r.error().text != lastFailure_) {
      lastFailure_ = r.error().text;
      logLine("status file: " + logText(path_) +
              " not written, trying again: " + logText(r.error().text));
    }
    return;
  }
  if (!lastFailure_.empty()) {
    logLine("status file: " + logText(path_) + " written again");
    lastFailure_.clear();
  }
  written_ = std::move(body);
}

void StatusFile::run() {
  std::unique_lock lock(mu_);
  while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
    lock.unlock();
    try {
      refresh();
    } catch (...) {
      // Only allocation can throw past refresh(); the next look tries again.
    }
    lock.lock();
  }
}

}  // namespace server
