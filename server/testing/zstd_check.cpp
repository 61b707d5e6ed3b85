/*
 * Judges one compressed frame against the bytes it should hold and names the first rule it breaks.
 * frameProblem first checks the frame's extent and header without decoding, then decodes it in
 * small steps under the window limit from acceptedWindowLog and compares the result. The header
 * checks come first, so a wrong header is reported as such and not as a decoding error.
 */
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include "server/testing/zstd_check.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace server::testing {

// Counts up from 10 to the first power of two that holds the larger size: 1024 gives 10, 1025
// gives 11, and 100 MiB gives 27.
int acceptedWindowLog(uint64_t size, uint64_t referenceSize) {
  const uint64_t most = std::max(size, referenceSize);
  int log = 10;
  while ((uint64_t{1} << log) < most) ++log;
  return log;
}

std::string frameProblem(const std::string& frame, const std::string& reference,
                         const std::string& expected) {
  const size_t frameSize = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(frameSize)) return std::string("not a frame: ") + ZSTD_getErrorName(frameSize);
  if (frameSize != frame.size()) {
    return "more than one frame: the first is " + std::to_string(frameSize) + " of " +
           std::to_string(frame.size()) + " bytes";
  }
  ZSTD_frameHeader h{};
  // Zero means the header was read whole; a positive result asks for more bytes and an error code
  // is nonzero too.
  if (ZSTD_getFrameHeader(&h, frame.data(), frame.size()) != 0) return "no frame header";
  if (h.frameType != ZSTD_frame) return "a skippable frame";
  if (h.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN) return "no content size in the header";
  if (h.frameContentSize != expected.size()) {
    return "content size " + std::to_string(h.frameContentSize) + ", not " +
           std::to_string(expected.size());
  }
  if (!h.checksumFlag) return "no checksum";
  const int log = acceptedWindowLog(expected.size(), reference.size());
  if (h.windowSize > (uint64_t{1} << log)) {
    return "window " + std::to_string(h.windowSize) + " over 2^" + std::to_string(log);
  }

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(), ZSTD_freeDCtx);
  ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, log);
  // The prefix is referenced, not copied, and holds for the next frame only, so it is set right
  // before decoding starts.
  if (!reference.empty()) ZSTD_DCtx_refPrefix(d.get(), reference.data(), reference.size());
  std::string out;
  std::vector<char> buf(16 * 1024);
  size_t at = 0;
  for (;;) {
    // A few hundred bytes in, at most 16 KiB out per call: the decoder keeps its own window.
    ZSTD_inBuffer in{frame.data() + at, std::min<size_t>(frame.size() - at, 777), 0};
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    const size_t r = ZSTD_decompressStream(d.get(), &o, &in);
    if (ZSTD_isError(r)) return std::string("does not decode: ") + ZSTD_getErrorName(r);
    // The decoder may leave part of its input unread when the output buffer fills; the next call
    // starts from there.
    at += in.pos;
    out.append(buf.data(), o.pos);
    if (out.size() > expected.size())
      return "decodes to more than " + std::to_string(expected.size());
    // Zero means the frame is fully decoded and flushed, its checksum included.
    if (r == 0) break;
    // With no input left and no progress in either direction, another call could not change
    // anything, so the loop has to end here.
    if (at == frame.size() && in.pos == 0 && o.pos == 0) return "frame ends early";
  }
  if (at != frame.size()) return "bytes after the frame";
  if (out != expected) return "decodes to other bytes";
  return "";
}

}  // namespace server::testing
