/*
 * Puts a fixed-size buffer in front of a byte source or destination, and reads from memory. The
 * buffered reader goes to its source only when pos_ meets end_, so one call makes at most one
 * source read and may return fewer bytes than asked. The buffered writer sends a partly filled
 * buffer only at Flush, so the owner must call it after the last Write.
 */
#include "proto/io.h"

#include <algorithm>
#include <cstring>

namespace proto {

BufferedReader::BufferedReader(Reader& src, size_t size) : src_(src), buf_(size) {}

quarvel::Result<size_t> BufferedReader::Read(uint8_t* p, size_t n) {
  if (pos_ == end_) {
    // A large read bypasses the buffer instead of copying through it.
    if (n >= buf_.size()) return src_.Read(p, n);
    auto k = src_.Read(buf_.data(), buf_.size());
    if (!k) return k;
    pos_ = 0;
    end_ = *k;
    if (end_ == 0) return size_t{0};
  }
  size_t k = std::min(n, end_ - pos_);
  std::memcpy(p, buf_.data() + pos_, k);
  pos_ += k;
  return k;
}

BufferedWriter::BufferedWriter(Writer& dst, size_t size) : dst_(dst), buf_(size) {}

quarvel::Result<void> BufferedWriter::Write(const uint8_t* p, size_t n) {
  if (failed_) return err_;
  while (n > 0) {
    if (n_ == 0 && n >= buf_.size()) {
      // Nothing buffered and a whole buffer's worth or more: write it straight through.
      if (auto r = dst_.Write(p, n); !r) {
        failed_ = true;
        err_ = r.error();
        return r;
      }
      return {};
    }
    // With a buffer of 8 holding 2 bytes, a write of 20 copies 6, flushes 8, then sends the
    // remaining 14 directly.
    size_t k = std::min(n, buf_.size() - n_);
    std::memcpy(buf_.data() + n_, p, k);
    n_ += k;
    p += k;
    n -= k;
    if (n_ == buf_.size()) {
      if (auto r = Flush(); !r) return r;
    }
  }
  return {};
}

quarvel::Result<void> BufferedWriter::Flush() {
  if (failed_) return err_;
  if (n_ == 0) return {};
  if (auto r = dst_.Write(buf_.data(), n_); !r) {
    failed_ = true;
    err_ = r.error();
    return r;
  }
  n_ = 0;
  return {};
}

quarvel::Result<size_t> MemoryReader::Read(uint8_t* p, size_t n) {
  // pos_ never passes data_.size(), so the subtraction cannot wrap; at the end k is 0.
  size_t k = std::min(n, data_.size() - pos_);
  if (k) std::memcpy(p, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

}  // namespace proto
