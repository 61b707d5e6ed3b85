// The key and signature forms: the same bytes read as a pinned key's text, as base64 and as a DER
// signature (the form a statement's signature line decodes to).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "proto/signature_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)proto::parsePublicKey(bytes);
  (void)proto::parseSignature(bytes);
  if (auto exact = proto::decodeBase64Exact(bytes)) {
    // One text per byte string.
    FUZZ_CHECK(proto::encodeBase64(*exact) == bytes);
    (void)proto::parseSignature(*exact);
  }
  if (auto lenient = proto::decodeBase64(bytes)) {
    FUZZ_CHECK(proto::decodeBase64(proto::encodeBase64(*lenient)).value() == *lenient);
  }
  return 0;
}
