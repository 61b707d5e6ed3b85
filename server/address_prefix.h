// The units every per-client limit counts by. A client's *key* is one IPv4 address, or one IPv6
// /64: a single IPv6 host is routinely given a whole /64, so counting IPv6 peers by full address
// would let one host take every place and escape every rate limit. A site is routinely given a
// whole /48 (65,536 /64s), so every per-key limit applies a second time, four times larger, to an
// IPv6 client's /48 (its *wide key*). Trust in an owner's place is kept per IPv4 /24 or IPv6 /48
// (its *trust prefix*): a provider hands a player a new address of the same block.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace server {

// The key of the client at `address` (text as Boost.Asio prints it): an IPv4 address as it is
// (an IPv4-mapped IPv6 address as its IPv4 form), an IPv6 address as its /64,
// "2001:db8:1:2::/64". Text that is no address is returned as it is. Pure; any thread.
std::string addressPrefix(std::string_view address);

// The /48 of an IPv6 client, "2001:db8:1::/48"; empty for an IPv4 client (and text that is no
// address), which has no second step.
std::string wideKey(std::string_view address);

// The block an owner's trust is kept for: "192.0.2.0/24" or "2001:db8:1::/48". Text that is no
// address is returned as it is.
std::string trustPrefix(std::string_view address);

// Maps a peer's address (text) to the address it is taken for. Tests only (ConnectionCaps::peerAs):
// loopback offers no IPv6 networks to spread connections over.
using PeerAs = std::function<std::string(const std::string& address)>;

// The four at once, for a connection's whole life.
struct ClientKeys {
  std::string peer;   // the address as logged
  std::string key;    // addressPrefix()
  std::string wide;   // wideKey(); empty for IPv4
  std::string trust;  // trustPrefix(); also the network a full port shares its places by
};
ClientKeys clientKeys(std::string_view address);

}  // namespace server
