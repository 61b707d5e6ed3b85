// Compressed programs and patches, made with zstd's compressor as the server's publish makes
// them (one frame, content size, checksum), each behind the target's mode byte.
#include <string>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "fuzz/frame_reference.h"
#include "fuzz/seeds.h"

namespace {

std::string frame(const std::string& data, const std::string& reference) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 19);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
  if (!reference.empty()) ZSTD_CCtx_refPrefix(c, reference.data(), reference.size());
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// The target's first byte: bit 0 a patch, bit 1 the signed size, bits 2.. the piece length.
std::string mode(bool patch, bool signedSize, int piece) {
  return std::string(1, static_cast<char>((patch ? 1 : 0) | (signedSize ? 2 : 0) | (piece << 2)));
}

}  // namespace

void fuzz::addFrameSeeds(Seeds& all) {
  const std::string& ref = frameReference();
  std::string next = ref;
  next.replace(1000, 100, std::string(100, 'Q'));  // a release a little apart, of the same size
  auto& seeds = all["frame_decode"];
  seeds.push_back({"whole", mode(false, false, 1) + frame(ref, "")});
  seeds.push_back({"whole_signed", mode(false, true, 3) + frame(ref, "")});
  seeds.push_back({"patch", mode(true, false, 0) + frame(next, ref)});
  seeds.push_back({"patch_signed", mode(true, true, 5) + frame(next, ref)});
  seeds.push_back({"empty", mode(false, false, 0) + frame("", "")});
}
