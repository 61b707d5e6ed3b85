/*
 * Builds zstd input for tests in two ways: zstdFrame runs the real compressor, while the header,
 * raw block and skippable pieces are written byte by byte, so they can announce sizes no real data
 * backs. programLike and nextRelease supply the content to compress. Both depend on their
 * arguments alone, so a seed gives the same bytes on each run.
 */
#include "launcher/net/testing/zstd_frames.h"

#include <stdexcept>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "proto/served_names.h"

namespace net::testing {

namespace {

void check(size_t r) {
  if (ZSTD_isError(r)) throw std::runtime_error(ZSTD_getErrorName(r));
}

void putLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

std::string zstdFrame(const std::string& data, const std::string& reference, int level) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level));
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1));
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1));
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1));
  if (!reference.empty()) {
    // The window has to reach back over the reference for matches in it to be found.
    check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog,
                                 proto::frameWindowLog(data.size(), reference.size())));
    // The prefix is referenced, not copied, and serves the next frame only, so reference must
    // outlive the compress call.
    check(ZSTD_CCtx_refPrefix(c, reference.data(), reference.size()));
  }
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  // Freed before the check, which may throw.
  ZSTD_freeCCtx(c);
  check(n);
  out.resize(n);
  return out;
}

std::string zstdHeader(uint64_t size, unsigned windowLog, uint32_t dictId) {
  std::string out;
  putLe(out, ZSTD_MAGICNUMBER, 4);
  // Descriptor: an 8-byte content size, no single segment, no checksum, a 4-byte dictionary id.
  out += static_cast<char>((3 << 6) | (dictId ? 3 : 0));
  // The window byte holds the exponent less 10 in its upper five bits: windowLog 20 gives 10 << 3
  // = 0x50. Values below 10 cannot be expressed.
  out += static_cast<char>((windowLog - 10) << 3);
  if (dictId) putLe(out, dictId, 4);
  putLe(out, size, 8);
  return out;
}

// All bits zero reads as not last, type raw, size 0.
std::string zstdEmptyRawBlock() { return std::string(3, '\0'); }

std::string zstdSkippable(const std::string& payload) {
  std::string out;
  putLe(out, ZSTD_MAGIC_SKIPPABLE_START, 4);
  putLe(out, payload.size(), 4);
  return out + payload;
}

std::string programLike(size_t n, uint32_t seed) {
  std::string out;
  out.reserve(n);
  // Xorshift never leaves a state of 0; the + 1 keeps seed 0 from starting there.
  uint32_t x = seed * 2654435761u + 1;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  while (out.size() < n) {
    // A "function": a prologue, some operations drawn from a small set, an epilogue.
    out += "\x55\x48\x89\xe5";
    // 4 to 15 operations, each 3 bytes or, when bit 16 of v is set, 4.
    const int ops = 4 + next() % 12;
    for (int i = 0; i < ops; ++i) {
      const uint32_t v = next();
      out += static_cast<char>(0x48 + (v & 3));
      out += static_cast<char>(0x89 + ((v >> 2) & 7));
      out += static_cast<char>(v >> 8);
      if (v & 0x10000) out += static_cast<char>(v >> 24);
    }
    out += "\x5d\xc3";
  }
  // The last function usually runs past n and is cut here.
  out.resize(n);
  return out;
}

std::string nextRelease(const std::string& base, uint32_t seed) {
  std::string out = base;
  // Setting the low bit makes seeds 2 and 3 give the same edits.
  uint32_t x = seed | 1;
  for (int i = 0; i < 24 && !out.empty(); ++i) {
    x = x * 1664525u + 1013904223u;
    const size_t at = x % out.size();
    // Each round inserts 16 to 215 bytes, then removes 8 to 127, or fewer at the end. After the
    // insertion out cannot be empty, so the second remainder is defined.
    out.insert(at, programLike(16 + x % 200, x));
    x = x * 1664525u + 1013904223u;
    const size_t cut = x % out.size();
    out.erase(cut, std::min<size_t>(out.size() - cut, 8 + x % 120));
  }
  return out;
}

}  // namespace net::testing
