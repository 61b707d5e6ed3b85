/*
 * Decodes one zstd frame, arriving in pieces, straight into a region the caller supplies. feed()
 * collects bytes in header_ until zstd can parse the header, holds it against the limits, and lets
 * start() configure the context and ask for the output; decode() then streams the rest. The first
 * failure is kept in error_ and returned by later calls. finish() has to follow the last feed(),
 * since a frame that merely stops arriving is noticed nowhere else.
 */
#include "launcher/net/frame_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#define ZSTD_STATIC_LINKING_ONLY  // the frame header and the stable output buffer
#include <zstd.h>

#include "proto/served_names.h"

namespace net {

using quarvel::Error;
using quarvel::ErrorKind;
using quarvel::Result;

// Owns the zstd context and keeps zstd's types out of the class header. ZSTD_freeDCtx accepts
// null, so a failed creation needs no special case here.
struct FrameDecoder::Context {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  ~Context() { ZSTD_freeDCtx(dctx); }
};

namespace {

Error badFrame(const std::string& why) {
  return Error{"compressed file: " + why, ErrorKind::BadData};
}

Error zstdError(size_t code) { return badFrame(ZSTD_getErrorName(code)); }

}  // namespace

FrameDecoder::FrameDecoder(std::span<const unsigned char> reference, FrameLimits limits,
                           OutputFor output)
    : ctx_(std::make_unique<Context>()),
      reference_(reference),
      limits_(limits),
      outputFor_(std::move(output)),
      inputCap_(limits.maxInput) {
  // A constructor cannot return a Result, so the failure is stored and comes out of the first
  // feed() or finish().
  if (!ctx_->dctx) error_ = Error{"compressed file: no memory for the decoder", ErrorKind::Other};
}

// Defined here because unique_ptr needs the complete Context to destroy it.
FrameDecoder::~FrameDecoder() = default;

// zstd's worst case for data that does not compress: the size, a 256th of it and a small margin
// below 128 KiB. For 50000 that is 50000 + 195 + 39 = 50234.
uint64_t FrameDecoder::inputBound(uint64_t size) { return ZSTD_COMPRESSBOUND(size); }

Result<void> FrameDecoder::fail(Error e) {
  error_ = e;
  return e;
}

Result<void> FrameDecoder::feed(const void* data, size_t n) {
  if (error_) return *error_;
  if (n == 0) return {};
  if (done_) return fail(badFrame("bytes after the end of the frame"));
  input_ += n;
  if (input_ > inputCap_) {
    return fail(badFrame("more than " + std::to_string(inputCap_) + " compressed bytes"));
  }
  auto bytes = static_cast<const unsigned char*>(data);
  if (!size_) {
    // Takes no more than header_ still has room for: after a first piece of 7 bytes, at most 11 of
    // the next.
    const size_t take = std::min(n, sizeof header_ - headerHeld_);
    std::memcpy(header_ + headerHeld_, bytes, take);
    headerHeld_ += take;
    bytes += take;
    n -= take;
    ZSTD_frameHeader fh;
    // Zero means the header is complete; a positive result that is not an error is the number of
    // bytes zstd wants to see.
    const size_t r = ZSTD_getFrameHeader(&fh, header_, headerHeld_);
    if (ZSTD_isError(r)) return fail(zstdError(r));
    if (r > 0) {
      // A header needs at most sizeof header_ bytes; wanting more means it is not one.
      if (headerHeld_ == sizeof header_) return fail(badFrame("no frame header"));
      return {};
    }
    if (fh.frameType != ZSTD_frame) return fail(badFrame("a skippable frame"));
    if (fh.dictID != 0) return fail(badFrame("a frame that needs a dictionary"));
    if (fh.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) {
      return fail(badFrame("no content size in the frame header"));
    }
    const uint64_t size = fh.frameContentSize;
    if (limits_.expected && size != *limits_.expected) {
      return fail(badFrame("the frame holds " + std::to_string(size) + " bytes, not " +
                           std::to_string(*limits_.expected)));
    }
    if (!limits_.expected && size > limits_.maxSize) {
      return fail(badFrame("the frame holds " + std::to_string(size) + " bytes, more than " +
                           std::to_string(limits_.maxSize)));
    }
    // start() gives zstd the same limit. A log of 20 admits windows up to 1048576 bytes.
    const int windowLog = proto::frameWindowLog(size, reference_.size());
    if (fh.windowSize > (uint64_t{1} << windowLog)) {
      return fail(badFrame("a window of " + std::to_string(fh.windowSize) + " bytes"));
    }
    // The size now known allows a tighter cap. It must be compared again at once, because the
    // piece in hand was counted against the looser one.
    inputCap_ = std::min(inputCap_, inputBound(size));
    if (input_ > inputCap_) {
      return fail(badFrame("more than " + std::to_string(inputCap_) + " compressed bytes"));
    }
    // Marks the header as done for later calls, and must precede start(), which reads it.
    size_ = size;
    if (auto r = start(); !r) return fail(r.error());
    // The header was only parsed so far, and the context needs the frame from its first byte. Of a
    // first piece of 4096 bytes, 18 go in here and 4078 below.
    if (auto r = decode(header_, headerHeld_); !r) return r;
  }
  return decode(bytes, n);
}

Result<void> FrameDecoder::start() {
  ZSTD_DCtx* d = ctx_->dctx;
  size_t r = ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax,
                                    proto::frameWindowLog(*size_, reference_.size()));
  // zstd then uses the output region itself as its history, so that region must not move or change
  // between calls.
  if (!ZSTD_isError(r)) r = ZSTD_DCtx_setParameter(d, ZSTD_d_stableOutBuffer, 1);
  if (!ZSTD_isError(r) && !reference_.empty()) {
    // The reference is not copied, and it applies to the next frame only, which is enough for one
    // frame per decoder.
    r = ZSTD_DCtx_refPrefix(d, reference_.data(), reference_.size());
  }
  if (ZSTD_isError(r)) return zstdError(r);
  auto out = outputFor_(*size_);
  if (!out) return out.error();
  if (out->size() != *size_) return Error{"compressed file: wrong output size", ErrorKind::Other};
  output_ = *out;
  return {};
}

Result<void> FrameDecoder::decode(const unsigned char* data, size_t n) {
  // zstd wants a real pointer even for an empty file.
  static unsigned char none;
  // A stable output buffer requires the same region and size on each call, with the position where
  // the last call left it.
  ZSTD_outBuffer out{output_.empty() ? &none : output_.data(), output_.size(),
                     static_cast<size_t>(produced_)};
  ZSTD_inBuffer in{data, n, 0};
  while (in.pos < in.size) {
    const size_t inBefore = in.pos, outBefore = out.pos;
    const size_t r = ZSTD_decompressStream(ctx_->dctx, &out, &in);
    if (ZSTD_isError(r)) return fail(zstdError(r));
    produced_ = out.pos;
    // Zero means the frame has ended and its output is fully written; other values are only a hint
    // for the next input size.
    if (r == 0) {
      done_ = true;
      if (in.pos < in.size) return fail(badFrame("bytes after the end of the frame"));
      break;
    }
    // Without progress on either side the loop would never end.
    if (in.pos == inBefore && out.pos == outBefore) return fail(badFrame("the decoder is stuck"));
  }
  return {};
}

Result<void> FrameDecoder::finish() {
  if (error_) return *error_;
  if (!size_) return fail(badFrame("cut short before its header was whole"));
  if (!done_) return fail(badFrame("cut short"));
  if (produced_ != *size_) return fail(badFrame("the frame ended early"));
  return {};
}

}  // namespace net
