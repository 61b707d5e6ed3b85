// Compressed files and patches for tests, made with zstd's compressor the way the server's
// publish makes them (one frame, content size and checksum, long-distance matching), and hand-made
// frame headers for the shapes a hostile server might send.
#pragma once

#include <cstdint>
#include <string>

namespace net::testing {

// `data` as one frame; with `reference`, a patch that rebuilds `data` from it.
std::string zstdFrame(const std::string& data, const std::string& reference = {}, int level = 3);

// A frame header alone: content size `size`, a window of 2^windowLog bytes (not single-segment),
// and a dictionary id when `dictId` is not 0.
std::string zstdHeader(uint64_t size, unsigned windowLog, uint32_t dictId = 0);

// An empty raw block (3 bytes, not the last one): endless repeats of it decode to nothing.
std::string zstdEmptyRawBlock();

// A skippable frame holding `payload`.
std::string zstdSkippable(const std::string& payload);

// `n` bytes that look like a program: runs of repeated records with small differences, seeded.
std::string programLike(size_t n, uint32_t seed);

// `base` with a few small edits, as a new release of it would have.
std::string nextRelease(const std::string& base, uint32_t seed);

}  // namespace net::testing
