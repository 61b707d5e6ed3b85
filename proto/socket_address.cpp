// Address literals of the socket layer (see socket_native.h): the same code on every platform,
// only the headers differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include "proto/socket_native.h"

namespace proto::native {

// Turns numeric address text into sockaddr bytes and reorders address lists by family, keeping no
// state between calls. Parsing tries IPv4 before IPv6, and a result's byte count doubles as the
// address length given to connect and bind.
std::optional<Endpoint> numericEndpoint(const std::string& host, uint16_t port) {
  sockaddr_in v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    const auto* b = reinterpret_cast<const uint8_t*>(&v4);
    return Endpoint{AF_INET, std::vector<uint8_t>(b, b + sizeof v4)};
  }
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    const auto* b = reinterpret_cast<const uint8_t*>(&v6);
    return Endpoint{AF_INET6, std::vector<uint8_t>(b, b + sizeof v6)};
  }
  return std::nullopt;
}

std::vector<Endpoint> interleaveFamilies(std::vector<Endpoint> eps) {
  if (eps.empty()) return eps;
  const int first = eps.front().family;
  std::vector<Endpoint> mine, other, out;
  // A stable split: v6 1, v6 2, v6 3, v4 1, v4 2 gives three in mine and two in other, so the loop
  // emits v6 1, v4 1, v6 2, v4 2, v6 3.
  for (auto& e : eps) (e.family == first ? mine : other).push_back(std::move(e));
  for (size_t i = 0; i < mine.size() || i < other.size(); ++i) {
    if (i < mine.size()) out.push_back(std::move(mine[i]));
    if (i < other.size()) out.push_back(std::move(other[i]));
  }
  return out;
}

}  // namespace proto::native
