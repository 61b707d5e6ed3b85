/*
 * Copies, writes, reads and lists files by descriptor, returning failures as Result errors whose
 * text names the operation and the file. describe and copyInto both hash in 1 MiB chunks and yield
 * a PublishedFile, the first from a file that stays as it is, the second while the bytes are being
 * written. Both take the modification time through stampOf, so entryOf can later compare a file's
 * stamp with a recorded entry and skip the hashing when they agree. Interrupted reads and writes
 * are retried throughout.
 */
#include "server/publish_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace server {

using quarvel::Error;
using quarvel::Result;
using quarvel::UniqueFd;

namespace {

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Sha256() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void update(const void* p, size_t n) { EVP_DigestUpdate(ctx.get(), p, n); }
  // Finalises the digest, so call it once, after the last update. Each byte gives two digits, high
  // half first: 0xA7 becomes "a7".
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), d, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += kHex[d[i] >> 4];
      out += kHex[d[i] & 15];
    }
    return out;
  }
};

}  // namespace

Error sysError(const std::string& what) {
  const int err = errno;
  return quarvel::errnoError(what, err);
}

Result<void> writeAll(int fd, const char* p, size_t n, const std::string& what) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // n is above zero here, so a return of 0 means no progress; it ends the loop as a failure
    // instead of spinning.
    if (w <= 0) return sysError("write " + what);
    // After a short write the loop goes on with the rest: 4 of 10 bytes taken leaves p four
    // further on and n at 6.
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

Result<PublishedFile> describe(int fd, const std::string& what) {
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  off_t at = 0;
  for (;;) {
    // pread keeps its own position in at, so the descriptor's offset neither matters nor moves.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read " + what);
    if (n == 0) break;
    sha.update(buf.data(), static_cast<size_t>(n));
    at += n;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sysError("stat " + what);
  return PublishedFile{sha.hex(), static_cast<int64_t>(st.st_size), stampOf(st).mtimeNs};
}

Result<PublishedFile> copyInto(int src, const std::string& what, int dirFd,
                               const std::string& name) {
  // O_EXCL makes an existing name an error, so nothing is overwritten. A failure further down does
  // not unlink the new file.
  UniqueFd out(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.valid()) return sysError("create " + name);
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  int64_t size = 0;
  for (;;) {
    const ssize_t n = ::read(src, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read " + what);
    if (n == 0) break;
    sha.update(buf.data(), static_cast<size_t>(n));
    if (auto r = writeAll(out.get(), buf.data(), static_cast<size_t>(n), name); !r) {
      return r.error();
    }
    size += n;
  }
  // The mode given to openat is cut by the umask (0644 under 077 becomes 0600); fchmod sets it
  // exactly.
  if (::fchmod(out.get(), 0644) != 0) return sysError("chmod " + name);
  if (::fsync(out.get()) != 0) return sysError("fsync " + name);
  struct stat st {};
  // Taken after the last write, since a write would move the modification time on.
  if (::fstat(out.get(), &st) != 0) return sysError("stat " + name);
  return PublishedFile{sha.hex(), size, stampOf(st).mtimeNs};
}

Result<void> writeSmall(int dirFd, const std::string& name, const std::string& text) {
  UniqueFd out(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.valid()) return sysError("create " + name);
  if (auto r = writeAll(out.get(), text.data(), text.size(), name); !r) return r;
  if (::fchmod(out.get(), 0644) != 0) return sysError("chmod " + name);
  if (::fsync(out.get()) != 0) return sysError("fsync " + name);
  return {};
}

Result<UniqueFd> openRegular(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would block before the type check below
  // is reached.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return sysError("open " + path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("stat " + path);
  if (!S_ISREG(st.st_mode)) return Error{path + ": not a regular file"};
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<std::string> readAll(int fd, size_t limit, const std::string& what) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read " + what);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // Checked after each chunk: with a limit of 5000, 5000 bytes pass and 5001 are refused.
    if (text.size() > limit)
      return Error{what + ": longer than " + std::to_string(limit) + " bytes"};
  }
  return text;
}

std::vector<std::string> namesIn(int dirFd) {
  std::vector<std::string> out;
  // Opening "." gives a separate read position, which dup() would share, and a descriptor that
  // closedir can close while dirFd stays open.
  const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return out;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return out;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  return out;
}

Result<PublishedFile> entryOf(int dirFd, const std::string& name,
                              const std::map<std::string, PublishedFile>& manifest) {
  UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return sysError("open " + name);
  const FileStamp stamp = stampOf(st);
  const auto known = manifest.find(name);
  // Size and time must both match; a file of equal size with a newer time is hashed again.
  if (known != manifest.end() && known->second.size == stamp.size &&
      known->second.mtimeNs == stamp.mtimeNs) {
    return known->second;
  }
  return describe(fd.get(), name);
}

}  // namespace server
