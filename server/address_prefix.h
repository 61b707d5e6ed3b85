// The unit every per-client limit counts by: one IPv4 address, or one IPv6 /64. A single IPv6
// host is routinely given a whole /64, so counting IPv6 peers by full address would let one host
// take every place and escape every rate limit.
#pragma once

#include <string>
#include <string_view>

namespace server {

// The key of the client at `address` (text as Boost.Asio prints it): an IPv4 address as it is
// (an IPv4-mapped IPv6 address as its IPv4 form), an IPv6 address as its /64,
// "2001:db8:1:2::/64". Text that is no address is returned as it is. Pure; any thread.
std::string addressPrefix(std::string_view address);

}  // namespace server
