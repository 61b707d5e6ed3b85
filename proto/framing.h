// The stream's framing: a sequence of messages, each a length prefix and then that many bytes.
//
// The prefix is an unsigned number in the stream's encoding: a byte below 128 is the number
// itself; otherwise the byte, read as signed, is minus the count (1 to 8) of big-endian bytes that
// follow. A message whose first number (its type id, zigzag-encoded) is negative carries a
// definition; any other message carries a value. These are the only places that read a prefix:
// the decoder's message reader (MessageInput) and whoever watches a stream's bytes arrive before
// decoding them (the server's login port).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace proto {

// Bytes that a number beginning with `first` takes, that byte included: 1 to 9; 0 when `first`
// cannot begin a number (it announces more than 8 bytes).
inline size_t numberSize(uint8_t first) {
  if (first < 128) return 1;
  const size_t count = 256 - first;
  return count > 8 ? 0 : 1 + count;
}

// The number held by `p`[0 .. numberSize(p[0])), all of which must be there and valid.
inline uint64_t numberValue(const uint8_t* p) {
  if (p[0] < 128) return p[0];
  const size_t size = numberSize(p[0]);
  uint64_t v = 0;
  for (size_t i = 1; i < size; ++i) v = (v << 8) | p[i];
  return v;
}

// The length prefix at the start of some bytes.
struct FrameHead {
  enum class Status {
    Incomplete,  // the bytes end inside the prefix (or are empty)
    Malformed,   // the first byte cannot begin a number
    Complete,
  };
  Status status = Status::Incomplete;
  size_t prefix = 0;    // bytes the prefix takes (Complete only)
  uint64_t length = 0;  // bytes of the message after the prefix (Complete only)
};
FrameHead readFrameHead(std::string_view bytes);

// True when `body` (one whole message, its prefix removed) begins with a well-formed negative
// type id: a definition. False for a value, and for an empty or malformed body, which only a
// decoder can judge.
bool isDefinition(std::string_view body);

// Watches a stream's bytes arrive, before any of them is decoded, for the point at which a
// decoder reading them would have something to decide on: a whole value message (definitions
// come before it), or framing it refuses (a malformed prefix, a message longer than
// `maxMessage`). Whole definition messages are passed over once each, so a stream that trickles
// in costs one pass over its bytes. One stream per watcher.
class ValueWatch {
 public:
  explicit ValueWatch(uint64_t maxMessage) : maxMessage_(maxMessage) {}

  // `received`: every byte of the stream so far (it only grows between calls). True once the
  // bytes hold a value message or refused framing; false while a decoder would wait for more.
  bool ready(std::string_view received);

 private:
  uint64_t maxMessage_;
  size_t scanned_ = 0;  // received up to here is whole definition messages
};

}  // namespace proto
