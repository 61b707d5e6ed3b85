/*
 * Turns SHA-256 digests into lowercase hex. Both public functions share hexOfBytes and differ only
 * in how many bytes they pass.
 */
#include "base/digest.h"

namespace quarvel {

namespace {

std::string hexOfBytes(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    // High half first: 0xe3 gives 'e', then '3'.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string hexOf(const Sha256Digest& digest) { return hexOfBytes(digest.data(), digest.size()); }

std::string contentVersion(const Sha256Digest& digest) { return hexOfBytes(digest.data(), 8); }

}  // namespace quarvel
