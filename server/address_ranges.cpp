#include "server/address_ranges.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <optional>

namespace server {

namespace ip = boost::asio::ip;

namespace {

struct Parsed {
  bool v4;
  std::array<uint8_t, 16> bytes{};
};

std::optional<Parsed> parseAddress(std::string_view text) {
  boost::system::error_code ec;
  ip::address a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
  Parsed p{a.is_v4()};
  if (p.v4) {
    const auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), p.bytes.begin());
  } else {
    p.bytes = a.to_v6().to_bytes();
  }
  return p;
}

// Whole bytes are compared first, then the leftover bits under a mask: for a /20, bytes 0 and 1
// must be equal, 4 bits remain and the mask is 0xF0. `bits` must not exceed 128.
bool samePrefix(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int bits) {
  int i = 0;
  for (; bits >= 8; bits -= 8, ++i) {
    if (a[i] != b[i]) return false;
  }
  // For a /128, `i` is now 16, so going on would read past the arrays.
  if (bits == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits));
  return (a[i] & mask) == (b[i] & mask);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

quarvel::Result<AddressRanges> AddressRanges::parse(std::string_view text) {
  AddressRanges out;
  if (trim(text).empty() || trim(text) == "none") return out;
  while (true) {
    const size_t comma = text.find(',');
    // Without a comma, substr() takes all the rest. An empty item, as after a trailing comma, is
    // no address and fails the whole list.
    const std::string_view item = trim(text.substr(0, comma));
    const size_t slash = item.find('/');
    const auto address = parseAddress(item.substr(0, slash));
    if (!address) return quarvel::Error{"not an address: \"" + std::string(item) + "\""};
    Block b{address->v4, address->bytes, address->v4 ? 32 : 128};
    if (slash != std::string_view::npos) {
      const std::string_view digits = item.substr(slash + 1);
      int bits = -1;
      const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
      // from_chars() accepts a minus sign and stops quietly at the first foreign character, so
      // "-1" needs the range check and "8x" the check that all digits were used.
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || bits < 0 ||
          bits > (b.v4 ? 32 : 128)) {
        return quarvel::Error{"bad prefix length in \"" + std::string(item) + "\""};
      }
      b.bits = bits;
    }
    out.blocks_.push_back(b);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

AddressRanges AddressRanges::loopback() { return *parse("127.0.0.0/8,::1/128"); }

bool AddressRanges::contains(std::string_view address) const {
  const auto a = parseAddress(address);
  if (!a) return false;
  for (const Block& b : blocks_) {
    if (b.v4 == a->v4 && samePrefix(b.bytes, a->bytes, b.bits)) return true;
  }
  return false;
}

std::string AddressRanges::text() const {
  if (blocks_.empty()) return "none";
  std::string out;
  for (const Block& b : blocks_) {
    if (!out.empty()) out += ',';
    if (b.v4) {
      ip::address_v4::bytes_type v4{};
      std::copy(b.bytes.begin(), b.bytes.begin() + 4, v4.begin());
      out += ip::address_v4(v4).to_string();
    } else {
      out += ip::address_v6(b.bytes).to_string();
    }
    out += "/" + std::to_string(b.bits);
  }
  return out;
}

}  // namespace server
