// Arbitrary bytes as a peer's stream: decoded into Msg values and, separately, walked by the
// sender's own definitions. Neither may crash, hang or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proto/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    proto::MemoryReader r(bytes);
    proto::StreamDecoder dec(r);
    for (;;) {
      proto::Msg m;
      if (!dec.Decode(m)) break;
    }
  }
  {
    proto::MemoryReader r(bytes);
    proto::StreamDecoder dec(r);
    for (;;) {
      std::string line;
      if (!dec.Dump(line)) break;
    }
  }
  return 0;
}
