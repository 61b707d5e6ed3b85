// Primitive encodings of the typed stream (internal to the codec, the tools and the tests).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace proto::wire {

// Type identifiers every stream shares.
enum : int64_t {
  kBool = 1,
  kInt = 2,
  kUint = 3,
  kFloat = 4,
  kBytes = 5,
  kString = 6,
  kComplex = 7,
  kInterface = 8,
  kFirstUserId = 64,
};

// Largest message, in bytes after the length prefix, either side accepts.
inline constexpr uint64_t kMaxMessage = (uint64_t{1} << 33) - 1;

inline uint64_t zigzag(int64_t i) {
  return i < 0 ? (~static_cast<uint64_t>(i) << 1) | 1 : static_cast<uint64_t>(i) << 1;
}
inline int64_t unzigzag(uint64_t u) {
  return (u & 1) ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
}
inline uint64_t floatBits(double d) { return __builtin_bswap64(std::bit_cast<uint64_t>(d)); }
inline double bitsFloat(uint64_t u) { return std::bit_cast<double>(__builtin_bswap64(u)); }

// A growable output buffer. Growth copies only the bytes written so far and never zero-fills.
class Buffer {
 public:
  size_t size() const { return n_; }
  const uint8_t* data() const { return b_.get(); }
  uint8_t* data() { return b_.get(); }
  void clear() { n_ = 0; }
  // New bytes (beyond the old size) are unspecified until written.
  void resize(size_t n) {
    reserve(n);
    n_ = n;
  }
  void reserve(size_t n) {
    if (n <= cap_) return;
    size_t cap = n > 2 * cap_ ? n : 2 * cap_;
    std::unique_ptr<uint8_t[]> b(new uint8_t[cap]);
    if (n_) std::memcpy(b.get(), b_.get(), n_);
    b_ = std::move(b);
    cap_ = cap;
  }
  void putByte(uint8_t v) {
    reserve(n_ + 1);
    b_[n_++] = v;
  }
  void putBytes(const void* p, size_t k) {
    reserve(n_ + k);
    if (k) std::memcpy(b_.get() + n_, p, k);
    n_ += k;
  }
  void putUint(uint64_t v) {
    reserve(n_ + 9);
    n_ += writeUint(b_.get() + n_, v);
  }
  void putInt(int64_t v) { putUint(zigzag(v)); }
  void putFloat(double d) { putUint(floatBits(d)); }
  void putString(std::string_view s) {
    putUint(s.size());
    putBytes(s.data(), s.size());
  }

  // Writes v at p (room for 9 bytes) and returns the number of bytes written.
  static size_t writeUint(uint8_t* p, uint64_t v) {
    if (v < 128) {
      *p = static_cast<uint8_t>(v);
      return 1;
    }
    int n = (71 - std::countl_zero(v)) / 8;  // bytes needed, 1..8
    p[0] = static_cast<uint8_t>(256 - n);
    for (int i = n; i >= 1; --i) {
      p[i] = static_cast<uint8_t>(v);
      v >>= 8;
    }
    return static_cast<size_t>(n) + 1;
  }

 private:
  std::unique_ptr<uint8_t[]> b_;
  size_t n_ = 0, cap_ = 0;
};

}  // namespace proto::wire
