// Decoding of a compressed program as it arrives: one zstd frame that is either the whole file
// (NAME.zst) or a patch that rebuilds it from the installed release (NAME.from-VERSION.zst).
// Portable: the launcher feeds it network bytes and a mapped file, tests and the fuzzer memory.
//
// The server is not trusted with the shape of the frame. What it may send:
//   - one frame per file: no bytes after its end, no skippable frame, no dictionary id;
//   - a content size in the header: exactly `expected` when a signed size is known, else at most
//     `maxSize`; the output is never written past it;
//   - a window no larger than the larger of the file and the reference, rounded up to a power
//     of two (at least 1 KiB): a patch or a file needs no more;
//   - at most zstd's own bound for a file of that size in compressed bytes (or `maxInput`,
//     whichever is lower).
// The output region is asked for once the header is known (OutputFor), so the caller can map a
// file of exactly that size; the decoder writes into it in place (a stable output buffer) and
// holds no copy of the file or the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"

namespace net {

struct FrameLimits {
  std::optional<uint64_t> expected;  // the signed size, if there is one
  uint64_t maxSize = 0;              // the bound on the content size without `expected`
  uint64_t maxInput = UINT64_MAX;    // the caller's own cap on compressed bytes
};

// Gives the region of exactly `size` bytes the file is decoded into; it must stay valid and
// untouched by anyone else until the decoder is gone. An error ends the decoding with it.
using OutputFor = std::function<quarvel::Result<std::span<unsigned char>>(uint64_t size)>;

class FrameDecoder {
 public:
  // `reference`: the installed release a patch starts from (empty for a whole file); it must stay
  // valid while the decoder is used.
  FrameDecoder(std::span<const unsigned char> reference, FrameLimits limits, OutputFor output);
  ~FrameDecoder();
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  // The compressed bytes that follow. After the first error every call returns it again.
  quarvel::Result<void> feed(const void* data, size_t n);
  // After the last byte: fails unless exactly one whole frame came and filled the output.
  quarvel::Result<void> finish();

  // The file's size once the header has been read.
  std::optional<uint64_t> size() const { return size_; }
  // Bytes of the file decoded so far, at the start of the output region.
  uint64_t produced() const { return produced_; }
  // How many more compressed bytes may come (the cap less what came).
  uint64_t inputLeft() const { return inputCap_ > input_ ? inputCap_ - input_ : 0; }
  // The most compressed bytes a file of `size` may take (zstd's bound).
  static uint64_t inputBound(uint64_t size);

 private:
  quarvel::Result<void> fail(quarvel::Error e);
  quarvel::Result<void> start();
  quarvel::Result<void> decode(const unsigned char* data, size_t n);

  struct Context;
  std::unique_ptr<Context> ctx_;
  std::span<const unsigned char> reference_;
  FrameLimits limits_;
  OutputFor outputFor_;
  std::span<unsigned char> output_;
  unsigned char header_[18] = {};  // a frame header is at most 18 bytes
  size_t headerHeld_ = 0;
  std::optional<uint64_t> size_;
  uint64_t input_ = 0;
  uint64_t inputCap_ = 0;
  uint64_t produced_ = 0;
  bool done_ = false;  // the frame has ended
  std::optional<quarvel::Error> error_;
};

}  // namespace net
