/*
 * Points the standard error descriptor at an unlinked temporary file and restores it on
 * destruction.
 */
#include "server/testing/log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace server::testing {

LogCapture::LogCapture() {
  char path[] = "/tmp/quarvel-log-XXXXXX";
  file_ = ::mkstemp(path);
  if (file_ < 0) return;
  ::unlink(path);
  // Text buffered earlier still goes to the real standard error, not into the capture.
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(file_, STDERR_FILENO);
}

LogCapture::~LogCapture() {
  if (saved_ >= 0) {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  if (file_ >= 0) ::close(file_);
}

std::string LogCapture::text() const {
  std::string out;
  if (file_ < 0) return out;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    // The duplicated descriptors share one file offset; pread leaves it alone, so later output
    // still appends.
    const ssize_t n = ::pread(file_, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

}  // namespace server::testing
