#include "launcher/net/fetch_status.h"

#include <algorithm>
#include <istream>
#include <optional>
#include <streambuf>
#include <vector>

namespace net {

namespace {

// Feeds a response body to the JSON reader piece by piece, fetching only when the reader wants
// more, so reading stops where the first value ends. A read error or a body past
// kMaxStatusBody ends the stream; error() then says why, which beats the reader's own
// "unexpected end".
class BodyStream : public std::streambuf {
 public:
  explicit BodyStream(HttpResponse& response) : response_(response), buf_(16384) {}
  const std::optional<quarvel::Error>& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error_) return traits_type::eof();
    if (fetched_ == kMaxStatusBody) {
      error_ = quarvel::Error{
          "status: the answer is larger than " + std::to_string(kMaxStatusBody) + " bytes",
          quarvel::ErrorKind::BadData};
      return traits_type::eof();
    }
    const size_t want = std::min(buf_.size(), kMaxStatusBody - fetched_);
    auto n = response_.read(buf_.data(), want);
    if (!n) {
      error_ = n.error();
      return traits_type::eof();
    }
    if (*n == 0) return traits_type::eof();
    fetched_ += *n;
    setg(buf_.data(), buf_.data(), buf_.data() + *n);
    return traits_type::to_int_type(*gptr());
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
  BodyStream body(*response);
  std::istream in(&body);
  auto status = decodeStatus(in);
  if (!status && body.error()) return *body.error();
  return status;
}

}  // namespace net
