// The decoder's view of the peer's bytes (internal to the codec): whole messages read from a
// Reader, primitives read from the current message, and the first error, kept for good.
//
// Everything here comes from the peer. A message is held in full before any of it is decoded;
// its buffer grows as bytes arrive, never on the announced size alone. Every read checks the
// bytes left in the message, and every count is checked against them before the caller
// allocates or loops. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "proto/codec.h"
#include "proto/io.h"
#include "proto/wire.h"

namespace proto::detail {

class MessageInput {
 public:
  // `r` must outlive this object.
  MessageInput(Reader& r, const DecoderLimits& lim);
  MessageInput(const MessageInput&) = delete;
  MessageInput& operator=(const MessageInput&) = delete;

  // ---- the first error ----

  bool failed() const { return failed_; }
  // The kept error, or success while nothing has failed.
  quarvel::Result<void> result() const;
  // Keeps "proto: " + text (of kind BadData unless told) unless an error is kept already. Always
  // returns false, so a caller can `return fail(...)`.
  bool fail(std::string text, quarvel::ErrorKind kind = quarvel::ErrorKind::BadData);
  // False (and failed) when `depth` is beyond the nesting limit.
  QV_INLINE bool withinDepth(int depth) { return depth <= lim_.maxDepth || tooDeep(); }

  // ---- memory budget of the current message (DecoderLimits) ----

  // Charges n bytes that the caller is about to allocate. False (and failed) when the message's
  // budget cannot pay for them; then the caller must not allocate. Inline: every string pays.
  bool charge(uint64_t n, const char* what) {
    if (n > budget_ - charged_) return overBudget(n, what);
    charged_ += n;
    return true;
  }
  // Makes room in `out` for `more` bytes of text, growing it as std::string would but charging
  // the capacity it adds first. False (and failed) when the budget cannot pay.
  bool reserveText(std::string& out, size_t more);
  // reserveText, then appends s.
  bool appendText(std::string& out, std::string_view s) {
    if (!reserveText(out, s.size())) return false;
    out.append(s);
    return true;
  }

  // ---- framing ----

  // Starts counting the bytes of one Decode against DecoderLimits::maxDecode.
  void startDecode() { decodeRead_ = 0; }

  // Reads the next whole message, makes it current and gives it a fresh memory budget. At a clean
  // end before its first byte the error is kEndOfStream, unless `afterDefinitions` (definitions
  // were read for a value still to come), when it is an unexpected end. A Reader error is kept
  // unchanged.
  bool readMessage(bool afterDefinitions);
  // Bytes not yet read in the current message (or in the range narrow() set).
  size_t left() const { return static_cast<size_t>(end_ - p_); }

  // ---- primitives over the current message; each fails at the end of the message ----

  bool readUint(uint64_t& v);  // (sets v on every path, so callers never see it indeterminate)
  bool readInt(int64_t& v);
  bool readFloat(double& d);
  // A count of items that each take at least `minBytes` bytes: fails when the bytes left cannot
  // hold that many. `what` names the items in the error.
  QV_INLINE bool readCount(uint64_t& n, size_t minBytes, const char* what) {
    if (!readUint(n)) return false;
    return n <= left() / minBytes || countTooLarge(n, what);
  }
  // A counted byte sequence. The view is valid until the next readMessage.
  QV_INLINE bool readBytes(std::string_view& s) {
    uint64_t n;
    if (!readCount(n, 1, "byte")) return false;
    s = std::string_view(reinterpret_cast<const char*>(p_), static_cast<size_t>(n));
    p_ += n;
    return true;
  }

  // For a counted value inside the message: narrow(n) (n <= left()) limits reading to the next
  // n bytes and returns the outer end; widen(outer) moves past those n bytes, wherever reading
  // stopped, and restores the outer end.
  const uint8_t* narrow(size_t n);
  void widen(const uint8_t* outerEnd);
  // Moves past n bytes (n <= left()).
  void skip(size_t n) { p_ += n; }

 private:
  bool readFull(uint8_t* dst, size_t n, bool* eofAtStart);
  // The rare paths of the inline readers: each ends in an error but the first.
  bool readLongUint(uint64_t& v);
  bool tooDeep();
  bool countTooLarge(uint64_t n, const char* what);
  bool overBudget(uint64_t n, const char* what);
  bool overDecodeBound();
  void keep(quarvel::Error e);

  Reader& r_;
  DecoderLimits lim_;
  // The largest message whose budget stays below memoryCap (when the per-byte share is not 0).
  uint64_t uncappedBytes_ = 0;
  // The current message. Grown by hand: bytes arriving from the peer are copied in, never
  // zero-filled first.
  std::unique_ptr<uint8_t[]> msg_;
  size_t msgCap_ = 0;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t decodeRead_ = 0;  // bytes of the current Decode, prefixes included
  uint64_t budget_ = 0;
  uint64_t charged_ = 0;
  bool failed_ = false;
  quarvel::Error err_;
};

// The primitives are on every value's path: inline, for the one-byte form at least.

QV_INLINE bool MessageInput::readUint(uint64_t& v) {
  if (p_ < end_ && *p_ < 128) {
    v = *p_++;
    return true;
  }
  return readLongUint(v);
}

QV_INLINE bool MessageInput::readInt(int64_t& v) {
  uint64_t u;
  if (!readUint(u)) return false;
  v = wire::unzigzag(u);
  return true;
}

QV_INLINE bool MessageInput::readFloat(double& d) {
  uint64_t u;
  if (!readUint(u)) return false;
  d = wire::bitsFloat(u);
  return true;
}

}  // namespace proto::detail
