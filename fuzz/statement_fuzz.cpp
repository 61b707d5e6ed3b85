// A release statement as served beside a program (NAME.sig, from the network). Whatever reads
// must be the one spelling of its fields: written back from what was read, it is the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "proto/release_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto s = proto::parseReleaseStatement(bytes);
  if (!s) return 0;
  const std::string body = proto::releaseStatementBody(s->role, s->release, s->size, s->sha256);
  FUZZ_CHECK(body == s->signedPart);
  FUZZ_CHECK(proto::signedReleaseStatement(body, s->signatureDer) == bytes);
  FUZZ_CHECK(proto::parseSignature(s->signatureDer).ok());
  return 0;
}
