// Measures the memory a piece of code makes the program hold, through the global operator new.
//
// Linking allocation_meter.cpp replaces the global operator new and delete of the whole program
// (each block carries its size in a small header), so only test programs that measure link it.
// The counters are process-wide: measure while no other thread allocates.
#pragma once

#include <cstdint>

namespace proto::testing {

class AllocationMeter {
 public:
  // Starts measuring from what the program holds now.
  AllocationMeter();
  // The most bytes held at once since the start, beyond what was held at the start.
  uint64_t peak() const;
  // The largest single allocation since the start.
  uint64_t largest() const;

 private:
  uint64_t base_;
};

}  // namespace proto::testing
