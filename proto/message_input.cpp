/*
 * Turns a byte stream into whole length-prefixed messages and guards what decoding them may cost.
 * readMessage must succeed before the primitives are used: it fills msg_, points p_ and end_ at
 * the content and sets a new memory budget. The primitives then advance p_ towards end_, while
 * charge draws on the budget. Failures end in keep, which holds on to the first error; the bool
 * results only tell callers to stop.
 */
#include "proto/message_input.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "proto/framing.h"
#include "proto/wire.h"

namespace proto::detail {
namespace {

// perByte x count + base, at most cap, without overflow (the caller chooses all four);
// uncapped is (cap - base) / perByte, worked out once per decoder.
uint64_t budgetFor(uint64_t count, const DecoderLimits& l, uint64_t uncapped) {
  const uint64_t cap = l.memoryCap;
  if (l.memoryBase >= cap) return cap;
  // Comparing before multiplying is what prevents overflow. With base 100, 10 per byte and a cap
  // of 1000, uncapped is 90: a count of 90 gives exactly 1000, and 91 returns the cap without the
  // product being computed.
  if (l.memoryPerByte != 0 && count > uncapped) return cap;
  return count * l.memoryPerByte + l.memoryBase;
}

}  // namespace

MessageInput::MessageInput(Reader& r, const DecoderLimits& lim) : r_(r), lim_(lim) {
  if (lim_.memoryBase < lim_.memoryCap && lim_.memoryPerByte != 0)
    uncappedBytes_ = (lim_.memoryCap - lim_.memoryBase) / lim_.memoryPerByte;
}

quarvel::Result<void> MessageInput::result() const {
  if (failed_) return err_;
  return {};
}

void MessageInput::keep(quarvel::Error e) {
  if (failed_) return;
  failed_ = true;
  err_ = std::move(e);
}

bool MessageInput::fail(std::string text, quarvel::ErrorKind kind) {
  keep(quarvel::Error{"proto: " + std::move(text), kind});
  return false;
}

bool MessageInput::overBudget(uint64_t n, const char* what) {
  return fail(std::string("memory budget of ") + std::to_string(budget_) +
              " bytes for this message exceeded by " + std::to_string(n) + " bytes of " + what);
}

bool MessageInput::reserveText(std::string& out, size_t more) {
  const size_t need = out.size() + more;
  if (need <= out.capacity()) return true;
  // Doubling keeps repeated small appends cheap, and only the added capacity is charged. With size
  // 20, capacity 30 and 15 more bytes, need is 35, cap becomes 60 and 30 is charged.
  const size_t cap = std::max(need, 2 * out.capacity());
  if (!charge(cap - out.capacity(), "text")) return false;
  out.reserve(cap);
  return true;
}

bool MessageInput::tooDeep() {
  return fail("nesting deeper than " + std::to_string(lim_.maxDepth));
}

bool MessageInput::readLongUint(uint64_t& v) {
  v = 0;
  if (p_ >= end_) return fail("unexpected end of message");
  uint8_t b = *p_++;
  if (b < 128) {
    v = b;
    return true;
  }
  // The first byte holds the negated length of the big-endian value that follows: 0xFE 0x01 0x2C
  // means 2 bytes, giving 300. A first byte of 128 would mean 128 bytes and is rejected below.
  size_t n = 256 - b;
  if (n > 8) return fail("invalid unsigned integer: more than 8 bytes");
  if (left() < n) return fail("unexpected end of message");
  for (size_t i = 0; i < n; ++i) v = (v << 8) | *p_++;
  return true;
}

// Fills exactly n bytes; false at a clean end before the first byte (eofAtStart, no error kept)
// or on error.
bool MessageInput::readFull(uint8_t* dst, size_t n, bool* eofAtStart) {
  size_t got = 0;
  while (got < n) {
    auto k = r_.Read(dst + got, n - got);
    if (!k) {
      keep(k.error());
      return false;
    }
    if (*k == 0) {
      // Callers already inside a message pass null, so for them an end of stream is an error even
      // before the first byte of this read.
      if (got == 0 && eofAtStart) {
        *eofAtStart = true;
        return false;
      }
      return fail("unexpected end of stream", quarvel::ErrorKind::Closed);
    }
    got += *k;
  }
  return true;
}

bool MessageInput::overDecodeBound() {
  return fail("more than " + std::to_string(lim_.maxDecode) +
              " bytes before a complete value (definitions included)");
}

bool MessageInput::readMessage(bool afterDefinitions) {
  if (decodeRead_ >= lim_.maxDecode) return overDecodeBound();
  uint8_t first;
  bool eof = false;
  if (!readFull(&first, 1, &eof)) {
    // readFull keeps no error for a clean end, so one must be kept here or the caller would see
    // false with a successful result().
    if (eof) {
      if (afterDefinitions) return fail("unexpected end of stream", quarvel::ErrorKind::Closed);
      keep(quarvel::Error{kEndOfStream, quarvel::ErrorKind::EndOfStream});
    }
    return false;
  }
  uint8_t head[9] = {first};
  const size_t prefix = numberSize(first);
  if (prefix == 0) return fail("invalid message length");
  if (prefix > 1 && !readFull(head + 1, prefix - 1, nullptr)) return false;
  const uint64_t count = numberValue(head);
  if (count > wire::kMaxMessage) return fail("message too large: " + std::to_string(count));
  if (count > lim_.maxMessage)
    return fail("message of " + std::to_string(count) + " bytes exceeds the limit of " +
                std::to_string(lim_.maxMessage));
  if (count == 0) return fail("empty message");
  // The prefix is read already; the content must fit in what the Decode has left, before any of
  // it is read.
  decodeRead_ += prefix;
  // The first test protects the subtraction in the second: once the prefix has pushed decodeRead_
  // past maxDecode, the unsigned difference would wrap to a huge allowance.
  if (decodeRead_ > lim_.maxDecode || count > lim_.maxDecode - decodeRead_)
    return overDecodeBound();
  decodeRead_ += count;
  // Grow as the bytes arrive: a peer that announces a huge message and sends little gets no
  // large buffer.
  size_t want = static_cast<size_t>(count), got = 0;
  constexpr size_t kStep = 64 * 1024;
  while (got < want) {
    // A message of 200 KiB is read up to 64, 128 and then 200 KiB, so the buffer at most doubles
    // what has really arrived once past the first step.
    size_t next = std::min(want, std::max(kStep, 2 * got));
    if (next > msgCap_) {
      std::unique_ptr<uint8_t[]> bigger(new uint8_t[next]);
      if (got) std::memcpy(bigger.get(), msg_.get(), got);
      msg_ = std::move(bigger);
      msgCap_ = next;
    }
    if (!readFull(msg_.get() + got, next - got, nullptr)) return false;
    got = next;
  }
  p_ = msg_.get();
  end_ = p_ + want;
  budget_ = budgetFor(count, lim_, uncappedBytes_);
  // Reset together with budget_, because charge subtracts charged_ from it and relies on charged_
  // never being larger.
  charged_ = 0;
  return true;
}

bool MessageInput::countTooLarge(uint64_t n, const char* what) {
  return fail(std::string(what) + " count " + std::to_string(n) + " exceeds the " +
              std::to_string(left()) + " bytes left in the message");
}

const uint8_t* MessageInput::narrow(size_t n) {
  const uint8_t* outer = end_;
  end_ = p_ + n;
  return outer;
}

void MessageInput::widen(const uint8_t* outerEnd) {
  // p_ must take the inner end before end_ is overwritten. Nested ranges therefore have to be
  // widened in reverse order, each with the pointer its own narrow returned.
  p_ = end_;
  end_ = outerEnd;
}

}  // namespace proto::detail
