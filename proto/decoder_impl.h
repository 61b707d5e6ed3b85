// The state of a StreamDecoder and the steps of its work, shared by the decoding (decoder.cpp,
// which defines them all but dump) and the printing (dump.cpp), which sit in files of their own so
// that a program that only decodes never carries the text forms of values. Internal to the codec;
// one thread at a time, like the decoder.
#pragma once

#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/local_types.h"
#include "proto/message_input.h"
#include "proto/value_walker.h"
#include "proto/wire.h"
#include "proto/wire_types.h"

namespace proto {

struct StreamDecoder::Impl {
  using Kind = detail::Kind;
  using LocalType = detail::LocalType;
  using WireType = detail::WireType;

  detail::MessageInput in;
  detail::WireTypes types;
  detail::ValueWalker walker;
  const LocalType& msgType = detail::msgType();
  // The sender's type of the last top-level value, known to share a field with Msg (definitions
  // never change, so the test holds for every later value of that type).
  const WireType* sharedWithMsg = nullptr;

  Impl(Reader& r, const DecoderLimits& lim)
      : in(r, lim), types(lim.maxTypes), walker(in, types, lim) {}

  // ---- decoding into local records ----

  bool mismatch(int64_t wid, const LocalType& lt, const std::string& field);
  // Nine significant digits are plenty to name a value in an error, and printf is in every
  // program already (the shortest round-trip form would add the C++ library's 170 KB formatter
  // to the launcher for this one text).
  static std::string roughNumber(double d);
  bool range(const std::string& v, const LocalType& lt, const std::string& field);

  // The sender's definition of wid when it is an array, list or record that the local container
  // type lt can hold (an array of the same length); null otherwise. Element types are not looked
  // at here.
  WireType* containerFor(int64_t wid, const LocalType& lt);

  // Whether a value of the sender's type wid could be stored in lt, judged by the types alone
  // (the kind tests decodeValue makes before it reads, through list and array elements too; a
  // record's fields are matched as they arrive). Fails with the error decoding such a value gives.
  bool typeFits(int64_t wid, const LocalType& lt, const std::string& field);

  // Reads a value of the sender's type wid into the local object dst of type lt, if the kinds
  // are compatible and the value fits. `field` names the local field in errors. Scalars are read
  // here, inline; they nest nothing, so `depth` is the caller's to check for them (a record's
  // fields are at the record's own depth, list and array elements are checked once per list).
  QV_INLINE bool decodeValue(int64_t wid, const LocalType& lt, void* dst, int depth,
                             const std::string& field);

  // decodeValue for arrays, lists and records.
  bool decodeContainer(int64_t wid, const LocalType& lt, void* dst, int depth,
                       const std::string& field);

  // n elements of the sender's type elem into the array or list lt whose first element is base.
  // The element types must fit whatever n is: an empty list of the wrong kind is refused like a
  // full one. Every element sits at the same depth and, for records, has the same sender's
  // definition and field matching: those are looked up once, before the first element.
  bool decodeElements(int64_t elem, const LocalType& lt, uint8_t* base, size_t n, int depth,
                      const std::string& field);

  bool decodeRecord(WireType& wt, const LocalType& lt, void* dst, int depth);

  // The fields of one record value: `match` pairs each of the sender's fields of wt with a
  // field of lt (or -1), and `depth` (the record's) has been checked.
  bool decodeFields(const WireType& wt, const LocalType& lt, const std::vector<int>& match,
                    void* dst, int depth);

  // ---- top level ----

  // Reads definition messages until a value message; leaves the input at the value and returns
  // its id.
  bool nextValue(int64_t& id);

  bool decode(Msg& m);

  // A value message holds one value and nothing more.
  bool nothingAfterValue(int64_t id);

  bool put(std::string& out, const std::string& s) { return in.appendText(out, s); }

  // One line per message: "type ID NAME = FORM" or "value ID NAME JSON".
  bool dump(std::string& out);
};

}  // namespace proto
