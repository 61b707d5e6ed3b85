// The launcher's one SHA-256 (BCrypt): for content versions, release statements and downloads
// hashed while their bytes arrive. Windows only. A hasher belongs to one thread at a time; the
// functions below may be called from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/digest.h"
#include "base/result.h"

namespace net {

class Sha256Hasher {
 public:
  // Ready to take bytes, or failed (the first add/finish then reports why).
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;

  // Adds `n` bytes. A failure is kept and reported by finish().
  void add(const void* bytes, size_t n);
  // The digest of everything added. Call once.
  quarvel::Result<quarvel::Sha256Digest> finish();

 private:
  void* hash_ = nullptr;  // BCRYPT_HASH_HANDLE
  std::string error_;     // the first failure, empty while none
};

quarvel::Result<quarvel::Sha256Digest> sha256Of(std::string_view bytes);

// The digest of what `file` holds from its current position to its end, read in 64 KiB pieces,
// and the number of bytes read. A read error fails with its Win32 text, naming `name`.
struct FileDigest {
  quarvel::Sha256Digest sha256{};
  uint64_t size = 0;
};
quarvel::Result<FileDigest> sha256OfFile(HANDLE file, std::string_view name);

}  // namespace net
