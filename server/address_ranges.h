// A set of address ranges written as CIDR blocks, "127.0.0.0/8,::1/128": who may read /metrics.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace server {

class AddressRanges {
 public:
  // Nobody.
  AddressRanges() = default;

  // Comma-separated blocks; an address without "/N" is the one address. IPv4 blocks also match
  // IPv4 clients of an IPv6 socket (IPv4-mapped addresses). "none" (or "") is the empty set.
  static quarvel::Result<AddressRanges> parse(std::string_view text);
  // The loopback addresses: 127.0.0.0/8 and ::1.
  static AddressRanges loopback();

  // Whether `address` (as Boost.Asio prints it) lies in one of the blocks. Any thread.
  bool contains(std::string_view address) const;

  // The blocks as given back in canonical form, comma-separated ("none" when empty).
  std::string text() const;

 private:
  struct Block {
    bool v4 = false;
    std::array<uint8_t, 16> bytes{};  // IPv4: the first 4
    int bits = 0;
  };
  std::vector<Block> blocks_;
};

}  // namespace server
