#include "launcher/net/fetch_status.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace net {

namespace {

// Hands a response body to the status decoder piece by piece, fetching only when the decoder
// wants more, so reading stops where the first value ends. A read error or a body past
// kMaxStatusBody ends the body; error() then says why, which beats the decoder's own
// "unexpected end".
class ResponseBody final : public StatusBody {
 public:
  explicit ResponseBody(HttpResponse& response) : response_(response), buf_(16384) {}
  const std::optional<quarvel::Error>& error() const { return error_; }

  std::string_view next() override {
    if (error_) return {};
    if (fetched_ == kMaxStatusBody) {
      error_ = quarvel::Error{
          "status: the answer is larger than " + std::to_string(kMaxStatusBody) + " bytes",
          quarvel::ErrorKind::BadData};
      return {};
    }
    const size_t want = std::min(buf_.size(), kMaxStatusBody - fetched_);
    auto n = response_.read(buf_.data(), want);
    if (!n) {
      error_ = n.error();
      return {};
    }
    fetched_ += *n;
    return std::string_view(buf_.data(), *n);
  }

 private:
  HttpResponse& response_;
  std::vector<char> buf_;
  size_t fetched_ = 0;
  std::optional<quarvel::Error> error_;
};

}  // namespace

quarvel::Result<Status> fetchStatus(std::string_view addr) {
  return fetchStatusFrom(sharedHttpClient(), baseURL(addr) + "/status");
}

quarvel::Result<Status> fetchStatusFrom(const HttpClient& client, std::string_view url) {
  auto response = client.get(url);
  if (!response) return response.error();
  ResponseBody body(*response);
  auto status = decodeStatus(body);
  if (!status && body.error()) return *body.error();
  return status;
}

}  // namespace net
