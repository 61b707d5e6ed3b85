// launcher.json as found on a player's disk. Whatever it holds, the record read from it is saved
// in a form that reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "launcher/net/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const net::config read = net::parseConfig(bytes);
  const std::string saved = net::serialiseConfig(read);
  const std::string again = net::serialiseConfig(net::parseConfig(saved));
  FUZZ_CHECK(again == saved);
  return 0;
}
