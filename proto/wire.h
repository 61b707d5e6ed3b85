// Primitive encodings of the typed stream (internal to the codec, the tools and the tests).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

// For the few functions on every encoded field's path, which the compiler's size heuristics would
// otherwise sometimes leave as calls (GCC and clang; other compilers ignore the attribute).
#define QV_INLINE [[gnu::always_inline]] inline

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

// i >= 0 becomes 2i, i < 0 becomes 2(-i-1)+1; without a branch, as the sign of real values is
// hard to predict.
QV_INLINE uint64_t zigzag(int64_t i) {
  return (static_cast<uint64_t>(i) << 1) ^ static_cast<uint64_t>(i >> 63);
}
QV_INLINE int64_t unzigzag(uint64_t u) { return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1))); }
QV_INLINE uint64_t byteSwap(uint64_t u) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_bswap64(u);
#else
  uint64_t r = 0;
  for (int i = 0; i < 8; ++i, u >>= 8) r = (r << 8) | (u & 0xFF);
  return r;
#endif
}
QV_INLINE uint64_t floatBits(double d) { return byteSwap(std::bit_cast<uint64_t>(d)); }
inline double bitsFloat(uint64_t u) { return std::bit_cast<double>(byteSwap(u)); }

// A growable output buffer. Growth copies only the bytes written so far and never zero-fills.
// The put functions are on every encoded field's path: their room check is inline and only the
// growth itself is out of line.
class Buffer {
 public:
  // Longest encoding of one unsigned integer: the length byte and 8 value bytes.
  static constexpr size_t kMaxUint = 9;

  size_t size() const { return n_; }
  size_t capacity() const { return cap_; }
  const uint8_t* data() const { return b_.get(); }
  uint8_t* data() { return b_.get(); }
  void clear() { n_ = 0; }
  // New bytes (beyond the old size) are unspecified until written.
  void resize(size_t n) {
    reserve(n);
    n_ = n;
  }
  QV_INLINE void reserve(size_t n) {
    if (n > cap_) grow(n);
  }
  QV_INLINE void putByte(uint8_t v) {
    reserve(n_ + 1);
    b_[n_++] = v;
  }
  QV_INLINE void putBytes(const void* p, size_t k) {
    reserve(n_ + k);
    if (k) std::memcpy(b_.get() + n_, p, k);
    n_ += k;
  }
  QV_INLINE void putUint(uint64_t v) {
    reserve(n_ + kMaxUint);
    n_ += writeUint(b_.get() + n_, v);
  }
  QV_INLINE void putInt(int64_t v) { putUint(zigzag(v)); }
  QV_INLINE void putFloat(double d) { putUint(floatBits(d)); }
  QV_INLINE void putString(std::string_view s) {
    reserve(n_ + kMaxUint + s.size());
    n_ += writeUint(b_.get() + n_, s.size());
    if (!s.empty()) std::memcpy(b_.get() + n_, s.data(), s.size());
    n_ += s.size();
  }

  // ---- writing at a cursor ----
  // The encoder's hot path keeps its position in a local pointer into this buffer's memory
  // (at or after size()), checks the room ahead only where a write may need more than it was
  // promised, and sets the size once at the end. Bytes before the cursor are kept on growth.

  uint8_t* end() { return b_.get() + n_; }
  void setEnd(uint8_t* p) { n_ = static_cast<size_t>(p - b_.get()); }
  // Room for k bytes at the cursor p; returns p, moved if the buffer had to grow.
  QV_INLINE uint8_t* room(uint8_t* p, size_t k) {
    if (static_cast<size_t>(b_.get() + cap_ - p) < k) return growAt(p, k);
    return p;
  }

  // Writes v at p (room for kMaxUint bytes, all of which may be overwritten) and returns the
  // number of bytes that make up the encoding.
  QV_INLINE static size_t writeUint(uint8_t* p, uint64_t v) {
    if (v < 128) {
      *p = static_cast<uint8_t>(v);
      return 1;
    }
    const int n = (71 - std::countl_zero(v)) / 8;  // bytes needed, 1..8
    p[0] = static_cast<uint8_t>(256 - n);
    if constexpr (std::endian::native == std::endian::little) {
      // The n value bytes, most significant first, as one 8-byte store; the bytes after them
      // are scratch within the room the caller gave.
      const uint64_t be = byteSwap(v << (8 * (8 - n)));
      std::memcpy(p + 1, &be, 8);
    } else {
      for (int i = n; i >= 1; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
      }
    }
    return static_cast<size_t>(n) + 1;
  }

 private:
  void grow(size_t n);
  uint8_t* growAt(uint8_t* p, size_t k);

  std::unique_ptr<uint8_t[]> b_;
  size_t n_ = 0, cap_ = 0;
};

// Copies n bytes from s to d. Short copies (the usual names and texts of a record) are inlined
// as two overlapping loads and stores instead of a library call.
QV_INLINE void copyBytes(uint8_t* d, const void* src, size_t n) {
  const auto* s = static_cast<const uint8_t*>(src);
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n > 16) {
    std::memcpy(d, s, n);
  } else if (n != 0) {  // 1 to 3 bytes
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

// Cursor forms of the put functions: each writes at p, which has room for kMaxUint bytes, and
// returns the position after what it wrote.
QV_INLINE uint8_t* writeUintAt(uint8_t* p, uint64_t v) { return p + Buffer::writeUint(p, v); }
QV_INLINE uint8_t* writeIntAt(uint8_t* p, int64_t v) { return writeUintAt(p, zigzag(v)); }
QV_INLINE uint8_t* writeFloatAt(uint8_t* p, double d) { return writeUintAt(p, floatBits(d)); }

}  // namespace proto::wire
