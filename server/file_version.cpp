#include "server/file_version.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace server {

std::string fileVersionOfFd(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "";
  std::vector<unsigned char> buf(64 * 1024);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1 || len < 8) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string VersionCache::version(const std::string& name) {
  auto file = openServable(dir_, name);
  if (!file) {
    std::lock_guard lock(mu_);
    entries_.erase(name);
    return "";
  }
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    if (it != entries_.end() && it->second.stamp == file->stamp) return it->second.version;
  }
  std::string v = fileVersionOfFd(file->fd.get());
  // A file rewritten while it was hashed gives a digest of mixed content: answer it this once but
  // do not remember it, so the next request hashes the settled file.
  auto after = openServable(dir_, name);
  std::lock_guard lock(mu_);
  ++hashes_;
  if (after && after->stamp == file->stamp) entries_[name] = Entry{file->stamp, v};
  return v;
}

int VersionCache::hashCount() const {
  std::lock_guard lock(mu_);
  return hashes_;
}

}  // namespace server
