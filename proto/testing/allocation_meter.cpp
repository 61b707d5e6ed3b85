/*
 * Measures heap use by putting the requested size in a header in front of each block handed out by
 * the operators below. Allocation adds that size to a shared running total and deletion reads it
 * back to subtract it. A new meter resets the shared high marks, so only the latest one gives
 * meaningful figures.
 */
#include "proto/testing/allocation_meter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<uint64_t> held{0};
std::atomic<uint64_t> highest{0};
std::atomic<uint64_t> biggest{0};

// Keeps the 16-byte alignment operator new promises.
constexpr size_t kHeader = 16;

// A failed exchange reloads cur, so the loop ends once v is stored or another thread has stored at
// least v.
void raiseTo(std::atomic<uint64_t>& a, uint64_t v) {
  uint64_t cur = a.load();
  while (v > cur && !a.compare_exchange_weak(cur, v)) {
  }
}

void* allocate(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  // The sum is taken from the atomic addition itself: with 100 held, a request for 50 offers 150.
  // Header bytes are not counted.
  raiseTo(highest, held += n);
  raiseTo(biggest, n);
  return static_cast<char*>(p) + kHeader;
}

void release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  held -= *static_cast<size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
// The nothrow forms too (std::stable_sort's buffer uses them): a block from the library's own
// nothrow new would otherwise reach the delete above.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace proto::testing {

AllocationMeter::AllocationMeter() : base_(held.load()) {
  highest.store(base_);
  biggest.store(0);
}

uint64_t AllocationMeter::peak() const {
  const uint64_t h = highest.load();
  // A later meter may reset the mark below this base; the test then gives 0 instead of wrapping
  // around.
  return h > base_ ? h - base_ : 0;
}

uint64_t AllocationMeter::largest() const { return biggest.load(); }

}  // namespace proto::testing
