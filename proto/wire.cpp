/*
 * Reallocates Buffer's storage, at least doubling it so that repeated appends stay cheap.
 */
#include "proto/wire.h"

namespace proto::wire {

void Buffer::grow(size_t n) {
  const size_t cap = n > 2 * cap_ ? n : 2 * cap_;
  std::unique_ptr<uint8_t[]> b(new uint8_t[cap]);
  if (n_) std::memcpy(b.get(), b_.get(), n_);
  b_ = std::move(b);
  cap_ = cap;
}

uint8_t* Buffer::growAt(uint8_t* p, size_t k) {
  // grow copies only n_ bytes, so those before p must count first.
  setEnd(p);
  grow(n_ + k);
  return end();
}

}  // namespace proto::wire
