// The server's /status body. Read whole and in pieces (as WinHTTP hands it over), it must decode
// to the same answer; a decoded answer must make a status line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "launcher/net/server_api.h"

namespace {

// The body in pieces whose lengths come from the body's own first byte.
class Pieces : public net::StatusBody {
 public:
  Pieces(std::string_view bytes, size_t step) : rest_(bytes), step_(step) {}
  std::string_view next() override {
    const std::string_view piece = rest_.substr(0, step_);
    rest_.remove_prefix(piece.size());
    step_ = step_ % 7 + 1;
    return piece;
  }

 private:
  std::string_view rest_;
  size_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto whole = net::decodeStatus(bytes);
  Pieces pieces(bytes, size == 0 ? 1 : data[0] % 13 + 1);
  auto split = net::decodeStatus(pieces);
  FUZZ_CHECK(whole.ok() == split.ok());
  if (!whole) return 0;
  FUZZ_CHECK(whole->Online == split->Online && whole->Players == split->Players &&
             whole->Version == split->Version && whole->Launcher == split->Launcher);
  (void)net::statusLine(*whole);
  return 0;
}
