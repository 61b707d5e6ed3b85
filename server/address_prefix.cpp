/*
 * Turns a client's address text into the strings that limits and trust are counted by. Each
 * function parses the text afresh, folds an IPv4-mapped address into IPv4 first, then prints the
 * IPv4 form or zeroes the tail of the address bytes. Nothing is shared between calls.
 */
#include "server/address_prefix.h"

#include <boost/asio/ip/address.hpp>
#include <optional>

namespace server {

namespace ip = boost::asio::ip;

namespace {

// The address as IPv4 (a mapped IPv6 one too) or IPv6; nothing for text that is no address.
std::optional<ip::address> parse(std::string_view address) {
  boost::system::error_code ec;
  const ip::address a = ip::make_address(std::string(address), ec);
  if (ec) return std::nullopt;
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return ip::address(ip::make_address_v4(ip::v4_mapped, a.to_v6()));
  }
  return a;
}

// `bits` must be a multiple of 8, since whole bytes are cleared from index bits / 8 on: 48 keeps
// bytes 0 to 5, 64 keeps 0 to 7. Rebuilding from bytes also drops a scope id.
std::string v6Prefix(const ip::address_v6& v6, int bits) {
  ip::address_v6::bytes_type bytes = v6.to_bytes();
  for (size_t i = static_cast<size_t>(bits / 8); i < bytes.size(); ++i) bytes[i] = 0;
  return ip::address_v6(bytes).to_string() + "/" + std::to_string(bits);
}

}  // namespace

std::string addressPrefix(std::string_view address) {
  const auto a = parse(address);
  if (!a) return std::string(address);
  if (a->is_v4()) return a->to_string();
  return v6Prefix(a->to_v6(), 64);
}

std::string wideKey(std::string_view address) {
  const auto a = parse(address);
  if (!a || a->is_v4()) return "";
  return v6Prefix(a->to_v6(), 48);
}

std::string trustPrefix(std::string_view address) {
  const auto a = parse(address);
  if (!a) return std::string(address);
  if (a->is_v6()) return v6Prefix(a->to_v6(), 48);
  ip::address_v4::bytes_type bytes = a->to_v4().to_bytes();
  bytes[3] = 0;
  return ip::address_v4(bytes).to_string() + "/24";
}

ClientKeys clientKeys(std::string_view address) {
  return ClientKeys{std::string(address), addressPrefix(address), wideKey(address),
                    trustPrefix(address)};
}

}  // namespace server
