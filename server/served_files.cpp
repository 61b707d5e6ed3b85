/*
 * Turns a requested name into an open descriptor and a stamp of its file, or an error. Both
 * openServable() overloads end in openIn(), which checks the name first, then takes type and stamp
 * from the descriptor, not the path, so a rename in between cannot pair one file's stamp with
 * another's content.
 */
#include "server/served_files.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace server {

bool isServableName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // The length 3 keeps the NUL in the set. A name holding one would be cut short by c_str() below.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

FileStamp stampOf(const struct stat& st) {
  const auto ns = [](const struct timespec& t) {
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return FileStamp{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size), ns(st.st_mtim),
                   ns(st.st_ctim)};
}

namespace {

quarvel::Result<OpenFile> openIn(int dirFd, const std::string& dir, std::string_view name) {
  if (!isServableName(name)) {
    return quarvel::Error{"name not servable", quarvel::ErrorKind::NotFound};
  }
  const std::string path = dir + "/" + std::string(name);
  // O_NONBLOCK keeps open() of a FIFO from waiting for a writer; it is cleared again below.
  UniqueFd fd(::openat(dirFd, dirFd == AT_FDCWD ? path.c_str() : std::string(name).c_str(),
                       O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // errno is read before the error text is built: building it allocates, which may change errno.
  if (!fd.valid()) {
    const int err = errno;
    return quarvel::errnoError("open " + path, err);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    return quarvel::errnoError("fstat " + path, err);
  }
  // O_NOFOLLOW already fails on a symbolic link; this turns away folders, FIFOs and devices.
  if (!S_ISREG(st.st_mode)) {
    return quarvel::Error{"not a regular file: " + path, quarvel::ErrorKind::NotFound};
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Clears this one flag and keeps the others.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  OpenFile out;
  out.stamp = stampOf(st);
  out.fd = std::move(fd);
  return out;
}

}  // namespace

quarvel::Result<OpenFile> openServable(const std::string& dir, std::string_view name) {
  return openIn(AT_FDCWD, dir, name);
}

quarvel::Result<OpenFile> openServable(int dirFd, std::string_view name) {
  // AT_FDCWD is itself negative, so this also keeps a caller's value from selecting the path
  // branch of openIn().
  if (dirFd < 0) return quarvel::Error{"no folder", quarvel::ErrorKind::NotFound};
  return openIn(dirFd, "<offered folder>", name);
}

}  // namespace server
