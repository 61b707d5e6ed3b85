// File versions as the launcher computes them: the first 8 bytes of the content's SHA-256, as 16
// lowercase hex characters; empty when there is no file.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "server/served_files.h"

namespace server {

// Version of the content behind `fd`, read from offset 0 to the end in 64 KiB chunks (never whole
// in memory). A read error ends the digest at the bytes read so far, as the launcher does.
std::string fileVersionOfFd(int fd);

// Versions of the offered files, each hashed again only when the file's identity (device, inode,
// size, modification time) changes; a /status request costs one open and fstat per file.
// Thread-safe; hashing happens outside the lock, so a slow hash never stalls other lookups.
class VersionCache {
 public:
  explicit VersionCache(std::string dir) : dir_(std::move(dir)) {}

  // Version of `dir`/`name`, or "" when it is not a servable regular file.
  std::string version(const std::string& name);

  // How many times a file was actually hashed (lets tests see that the cache is used).
  int hashCount() const;

 private:
  struct Entry {
    FileStamp stamp;
    std::string version;
  };
  std::string dir_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> entries_;
  int hashes_ = 0;
};

}  // namespace server
