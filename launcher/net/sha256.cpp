/*
 * Computes SHA-256 digests with the Windows BCrypt API. A hasher takes its hash object from one
 * provider shared by the process, is fed through add and gives the digest in finish. Hashing
 * failures are kept as text in error_ and come out only at finish; sha256Of and sha256OfFile both
 * follow that path.
 */
#include "launcher/net/sha256.h"

// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <memory>

#include "base/win/win32.h"

namespace net {

using quarvel::Error;
using quarvel::Result;
using quarvel::Sha256Digest;

namespace {

std::string statusText(const char* op, NTSTATUS status) {
  char hex[16];
  snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(status));
  return std::string(op) + ": BCrypt status 0x" + hex;
}

// One provider for the process: opening it is costly, and the handle may be shared by threads.
BCRYPT_ALG_HANDLE algorithm(NTSTATUS& status) {
  // Declared before alg, whose initializer fills it. That initializer runs once even when threads
  // race here, so a failed open is kept too: later calls get the same null handle and status.
  static NTSTATUS openStatus = 0;
  static const BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    openStatus = BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return openStatus == 0 ? h : nullptr;
  }();
  status = openStatus;
  return alg;
}

}  // namespace

Sha256Hasher::Sha256Hasher() {
  NTSTATUS st = 0;
  BCRYPT_ALG_HANDLE alg = algorithm(st);
  if (!alg) {
    error_ = statusText("open SHA-256", st);
    return;
  }
  // The object buffer is left to BCrypt (pbHashObject null), as every supported system allows.
  BCRYPT_HASH_HANDLE h = nullptr;
  st = BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0);
  if (st != 0) {
    error_ = statusText("create SHA-256", st);
    return;
  }
  hash_ = h;
}

Sha256Hasher::~Sha256Hasher() {
  if (hash_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
}

void Sha256Hasher::add(const void* bytes, size_t n) {
  auto* p = static_cast<PUCHAR>(const_cast<void*>(bytes));
  // BCryptHashData takes a 32-bit length, so large input goes in pieces of at most 1 GiB: 2.5 GiB
  // becomes 1, 1 and 0.5. A failure ends the loop through error_.
  while (hash_ && error_.empty() && n > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(n, size_t{1} << 30));
    const NTSTATUS st = BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), p, piece, 0);
    if (st != 0) error_ = statusText("SHA-256", st);
    p += piece;
    n -= piece;
  }
}

Result<Sha256Digest> Sha256Hasher::finish() {
  // Both failure paths of the constructor set error_, so past this check hash_ is not null.
  if (!error_.empty()) return Error{error_};
  Sha256Digest digest{};
  const NTSTATUS st = BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest.data(),
                                       static_cast<ULONG>(digest.size()), 0);
  if (st != 0) return Error{statusText("finish SHA-256", st)};
  return digest;
}

Result<Sha256Digest> sha256Of(std::string_view bytes) {
  Sha256Hasher hasher;
  hasher.add(bytes.data(), bytes.size());
  return hasher.finish();
}

Result<FileDigest> sha256OfFile(HANDLE file, std::string_view name) {
  Sha256Hasher hasher;
  auto buf = std::make_unique<char[]>(64 * 1024);
  uint64_t size = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buf.get(), 64 * 1024, &got, nullptr)) {
      // Taken before the message string is built, since that work could overwrite the thread's
      // last error.
      const DWORD code = GetLastError();
      return quarvel::win32Error("read " + std::string(name), code);
    }
    if (got == 0) break;
    hasher.add(buf.get(), got);
    size += got;
  }
  auto digest = hasher.finish();
  if (!digest) return digest.error();
  return FileDigest{*digest, size};
}

}  // namespace net
