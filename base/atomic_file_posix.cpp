#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/unique_fd.h"

namespace quarvel {
namespace {

// errno is read before the text is built: allocating it may change errno.
Error errnoOf(const char* op, const std::string& file, int err = errno) {
  return errnoError(std::string(op) + " " + file, err);
}

}  // namespace

Result<void> writeFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.empty()) return Error{"write a file: empty path", ErrorKind::NotFound};
  const std::string tmp = path + ".tmp";
  {
    UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!f) return errnoOf("create", tmp);
    Result<void> r;
    size_t done = 0;
    while (r && done < bytes.size()) {
      const ssize_t n = ::write(f.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write that stores nothing without an error would loop for ever; call it what it is.
      if (n <= 0) {
        r = errnoOf("write", tmp, n < 0 ? errno : EIO);
      } else {
        done += static_cast<size_t>(n);
      }
    }
    // The data must be on the disk before the rename makes it the file, or a power cut could
    // leave a complete-looking empty file.
    if (r && ::fsync(f.get()) != 0) r = errnoOf("flush", tmp);
    if (r && !f.close()) r = errnoOf("close", tmp);
    if (!r) {
      f.reset();
      ::unlink(tmp.c_str());
      return r;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = errnoOf("replace", path);
    ::unlink(tmp.c_str());
    return e;
  }
  return {};
}

}  // namespace quarvel
