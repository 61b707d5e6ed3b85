// Whatever decodes must survive decode -> encode -> decode unchanged: the second encoding equals
// the first, and both decoded values print the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proto/codec.h"
#include "proto/text.h"

namespace {

std::string encode(const proto::Msg& m) {
  proto::StringWriter w;
  proto::StreamEncoder enc(w);
  if (!enc.Encode(m)) {
    std::fprintf(stderr, "encode failed\n");
    std::abort();
  }
  return w.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  proto::MemoryReader r(std::string_view(reinterpret_cast<const char*>(data), size));
  proto::StreamDecoder dec(r);
  for (;;) {
    proto::Msg m1;
    if (!dec.Decode(m1)) break;
    std::string b1 = encode(m1);
    // Our encoding may be far shorter than the input that decoded to the same value (skipped
    // fields, long integer forms), so its message buys a smaller memory budget; an element of
    // ours costs at most 32 bytes per wire byte (an empty string in a list).
    proto::DecoderLimits roomy;
    roomy.memoryPerByte = 64;
    proto::MemoryReader r2(b1);
    proto::StreamDecoder dec2(r2, roomy);
    proto::Msg m2;
    if (auto res = dec2.Decode(m2); !res) {
      std::fprintf(stderr, "re-decode failed: %s\n", res.error().text.c_str());
      std::abort();
    }
    if (encode(m2) != b1 || proto::text::msgJson(m1) != proto::text::msgJson(m2)) {
      std::fprintf(stderr, "round trip changed the value:\n%s\n%s\n",
                   proto::text::msgJson(m1).c_str(), proto::text::msgJson(m2).c_str());
      std::abort();
    }
  }
  return 0;
}
