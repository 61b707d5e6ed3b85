/*
 * Judges messages from their raw bytes, without decoding them. Prefixes and type ids share one
 * encoding, so readFrameHead serves for both, and the watcher uses it to step over definitions.
 */
#include "proto/framing.h"

namespace proto {

namespace {

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

FrameHead readFrameHead(std::string_view bytes) {
  FrameHead h;
  if (bytes.empty()) return h;
  const size_t size = numberSize(static_cast<uint8_t>(bytes[0]));
  if (size == 0) {
    h.status = FrameHead::Status::Malformed;
    return h;
  }
  if (bytes.size() < size) return h;
  h.status = FrameHead::Status::Complete;
  h.prefix = size;
  h.length = numberValue(bytesOf(bytes));
  return h;
}

bool isDefinition(std::string_view body) {
  const FrameHead id = readFrameHead(body);  // the type id is a number of the same encoding
  // Zigzag: an odd number is a negative id.
  return id.status == FrameHead::Status::Complete && id.length % 2 == 1;
}

bool ValueWatch::ready(std::string_view received) {
  for (;;) {
    const FrameHead h = readFrameHead(received.substr(scanned_));
    if (h.status == FrameHead::Status::Malformed) return true;
    if (h.status == FrameHead::Status::Incomplete) return false;
    if (h.length > maxMessage_) return true;
    // The subtraction cannot wrap, as a complete head has all its prefix bytes. With 14 bytes
    // received, 10 scanned and a one-byte prefix, a length of 3 is whole and 4 waits.
    if (h.length > received.size() - scanned_ - h.prefix) return false;
    if (!isDefinition(received.substr(scanned_ + h.prefix, h.length))) return true;
    scanned_ += h.prefix + h.length;
  }
}

}  // namespace proto
