// releases.json as found in an install folder: read leniently, and what is written from it reads
// back to the same numbers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "launcher/net/release_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const net::AcceptedReleases r = net::parseAcceptedReleases(bytes);
  const net::AcceptedReleases back = net::parseAcceptedReleases(net::formatAcceptedReleases(r));
  FUZZ_CHECK(back.game == r.game && back.launcher == r.launcher);
  return 0;
}
