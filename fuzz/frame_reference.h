// The installed release that the frame decoding target decodes patches against, shared with the
// seed writer so its patches fit: 4 KiB that look a little like code, the same at every run.
#pragma once

#include <cstdint>
#include <string>

namespace fuzz {

inline const std::string& frameReference() {
  static const std::string ref = [] {
    std::string r;
    uint32_t x = 12345;
    while (r.size() < 4096) {
      x = x * 1664525u + 1013904223u;
      r += "\x55\x48\x89\xe5";
      r += static_cast<char>(x >> 24);
      r += static_cast<char>(0x48 + (x & 3));
    }
    r.resize(4096);
    return r;
  }();
  return ref;
}

}  // namespace fuzz
