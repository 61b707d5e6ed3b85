#include "launcher/net/file_version.h"

#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "base/win/handles.h"
#include "base/win/win32.h"

namespace net {

namespace {

// Streams bytes into one SHA-256. A failed BCrypt call makes the result "": on a system where
// SHA-256 itself is unavailable no version can be trusted anyway.
class Sha256 {
 public:
  Sha256() {
    BCRYPT_ALG_HANDLE alg = algorithm();
    if (!alg) return;
    DWORD objectSize = 0, got = 0;
    if (BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                          sizeof objectSize, &got, 0) != 0) {
      return;
    }
    object_.resize(objectSize);
    if (BCryptCreateHash(alg, &hash_, object_.data(), objectSize, nullptr, 0, 0) != 0)
      hash_ = nullptr;
  }
  ~Sha256() {
    if (hash_) BCryptDestroyHash(hash_);
  }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(const void* data, size_t n) {
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    while (hash_ && n > 0) {
      const ULONG piece = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
      if (BCryptHashData(hash_, p, piece, 0) != 0) failed_ = true;
      p += piece;
      n -= piece;
    }
  }

  // 16 lowercase hex digits of the first 8 digest bytes, or "" after a BCrypt failure.
  std::string version() {
    unsigned char digest[32];
    if (!hash_ || failed_ || BCryptFinishHash(hash_, digest, sizeof digest, 0) != 0) return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
      out += hex[digest[i] >> 4];
      out += hex[digest[i] & 15];
    }
    return out;
  }

 private:
  // One provider for the process: opening it is costly and the handle is thread-safe.
  static BCRYPT_ALG_HANDLE algorithm() {
    static const BCRYPT_ALG_HANDLE alg = [] {
      BCRYPT_ALG_HANDLE h = nullptr;
      return BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 ? h
                                                                                       : nullptr;
    }();
    return alg;
  }

  std::vector<UCHAR> object_;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  bool failed_ = false;
};

}  // namespace

std::string fileVersion(const std::wstring& path) {
  if (path.empty()) return {};
  quarvel::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!f) return {};
  Sha256 sha;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) || got == 0) {
      break;
    }
    sha.add(buf.data(), got);
  }
  return sha.version();
}

std::string fileVersion(std::string_view path) {
  auto w = quarvel::toUtf16(path);
  return w ? fileVersion(*w) : std::string();
}

std::string bytesVersion(std::string_view bytes) {
  Sha256 sha;
  sha.add(bytes.data(), bytes.size());
  return sha.version();
}

}  // namespace net
