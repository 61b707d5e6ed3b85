#include "launcher/net/fetch_status.h"

#include <vector>

namespace net {

quarvel::Result<Status> fetchStatus(std::string_view addr) {
  return fetchStatusFrom(sharedHttpClient(), baseURL(addr) + "/status");
}

quarvel::Result<Status> fetchStatusFrom(const HttpClient& client, std::string_view url) {
  auto response = client.get(url);
  if (!response) return response.error();
  std::string body;
  std::vector<char> buf(16384);
  for (;;) {
    auto n = response->read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    if (body.size() + *n > kMaxStatusBody) {
      return quarvel::Error{"status: the answer is larger than " + std::to_string(kMaxStatusBody) +
                            " bytes"};
    }
    body.append(buf.data(), *n);
  }
  return decodeStatus(body);
}

}  // namespace net
