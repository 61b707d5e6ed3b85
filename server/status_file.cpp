#include "server/status_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "base/unique_fd.h"
#include "server/log.h"

namespace server {

namespace {

// A name already taken is skipped for another this many times before the write counts as failed.
constexpr int kNameTries = 16;

// Puts `bytes` at `path` in one step: written to a new file beside it, flushed to the disk, then
// renamed over it. The new file's name is fresh and random, and it is created only if nothing
// is there (O_EXCL | O_NOFOLLOW): the folder may be shared with other users (a /tmp of sorts),
// and a link planted at a name we would write must be neither followed nor able to stop us. A
// crash may leave such a file behind; nobody reads it.
quarvel::Result<void> replaceFile(const std::string& path, std::string_view bytes,
                                  std::mt19937_64& random) {
  // Errors name the file by its pattern: a lasting fault must read the same at every look.
  const std::string named = path + ".tmp-*";
  std::string tmp;
  quarvel::UniqueFd f;
  for (int i = 0; i < kNameTries && !f; ++i) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp-%012llx",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    tmp = path + suffix;
    f.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    const int err = errno;  // read before a text is built: allocating may change it
    if (!f && err != EEXIST) return quarvel::errnoError("create " + named, err);
  }
  if (!f) return quarvel::errnoError("create " + named, EEXIST);
  quarvel::Result<void> r;
  for (size_t done = 0; r && done < bytes.size();) {
    const ssize_t n = ::write(f.get(), bytes.data() + done, bytes.size() - done);
    const int err = errno;
    if (n < 0 && err == EINTR) continue;
    if (n <= 0) {
      r = quarvel::errnoError("write " + named, n < 0 ? err : EIO);
    } else {
      done += static_cast<size_t>(n);
    }
  }
  // On the disk before the rename makes it the file: a power cut must not leave an empty body.
  const auto failed = [&](const char* op, const std::string& file) {
    const int err = errno;
    r = quarvel::errnoError(std::string(op) + " " + file, err);
  };
  if (r && ::fsync(f.get()) != 0) failed("flush", named);
  if (r && !f.close()) failed("close", named);
  if (r && std::rename(tmp.c_str(), path.c_str()) != 0) failed("replace", path);
  if (!r) {
    f.reset();
    ::unlink(tmp.c_str());
  }
  return r;
}

}  // namespace

StatusFile::StatusFile(std::string path, std::shared_ptr<StatusSource> status,
                       std::chrono::milliseconds period)
    : path_(std::move(path)),
      period_(period),
      status_(std::move(status)),
      random_(std::random_device{}()) {}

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
  const auto r = replaceFile(path_, body, random_);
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
