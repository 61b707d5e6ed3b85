// Walking a value by the sender's own definitions alone (internal to the codec): to skip what
// has no local counterpart, and to print captures of any sender (StreamDecoder::Dump).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "proto/message_input.h"
#include "proto/wire_types.h"

namespace proto::detail {

class ValueWalker {
 public:
  // Both must outlive the walker. Definitions met inline in dynamic values are stored in types.
  // `lim` are the limits `in` reads under.
  ValueWalker(MessageInput& in, WireTypes& types, const DecoderLimits& lim)
      : in_(in), types_(types), lim_(lim) {}

  // Reads one value of the sender's type wid from the current message. With out null the value
  // is skipped; otherwise it is appended to *out as JSON (records as objects under the sender's
  // field names, maps as lists of [key, element] pairs, dynamic values as {"type", "value"}).
  // depth counts the enclosing values; the nesting limit applies. The text written is charged to
  // the message's memory budget. Fails through in.
  bool walk(int64_t wid, int depth, std::string* out);
  // How strings and floating-point numbers are written when printing: set before the first walk
  // with an out (text::appendJsonString and text::jsonNumber, see dump.cpp). Kept out of the
  // walker so that a program that only skips values does not carry the text forms, nor the
  // C++ library's float formatter behind them.
  struct Printer {
    void (*string)(std::string& out, std::string_view s) = nullptr;
    std::string (*number)(double d) = nullptr;
  };
  void printWith(Printer printer) { printer_ = printer; }
  // The same for a value of the record type wid, which must be defined.
  bool walkRecord(int64_t wid, int depth, std::string* out);

 private:
  bool walkInterface(int depth, std::string* out);
  // Whether a dynamic value's next item, opened by the integers first and second (taking
  // firstBytes and secondBytes), is an inline definition message rather than the concrete type's
  // id.
  bool isInlineDefinition(uint64_t first, size_t firstBytes, int64_t second, size_t secondBytes);
  // Whether the firstBytes + count bytes that end secondBytes after the read position (a count of
  // `count`, then a negative id taking secondBytes) hold exactly one well-formed definition
  // message. Reads a copy, charged to the message's budget (false and `in` failed when it cannot
  // pay); otherwise `in` is left as it was and nothing is stored.
  bool holdsOneDefinition(uint64_t count, size_t firstBytes, size_t secondBytes);
  // Reads the rest of an inline definition message of `count` bytes whose id was read.
  bool defineInline(uint64_t count, int64_t wireId, size_t idBytes);
  // Append to *out (when out is set), charging the budget first.
  bool put(std::string* out, std::string_view s);
  bool putString(std::string* out, std::string_view s);

  MessageInput& in_;
  WireTypes& types_;
  DecoderLimits lim_;
  Printer printer_;
};

}  // namespace proto::detail
