// The state of a StreamDecoder, shared by the decoding (decoder.cpp) and the printing (dump.cpp),
// which sit in files of their own so that a program that only decodes never carries the text
// forms of values. Internal to the codec.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/local_types.h"
#include "proto/message_input.h"
#include "proto/value_walker.h"
#include "proto/wire.h"
#include "proto/wire_types.h"

namespace proto {

namespace decoder_detail {

using detail::Kind;
using detail::LocalType;
using detail::WireType;

inline const char* localKindName(const LocalType& t) {
  switch (t.kind) {
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return t.width == 8 ? "int64" : "int32";
    case Kind::Uint:
      return t.width == 1 ? "uint8" : "uint16";
    case Kind::Float:
      return t.width == 8 ? "float64" : "float32";
    default:
      return t.name.c_str();
  }
}

}  // namespace decoder_detail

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

  bool mismatch(int64_t wid, const LocalType& lt, const std::string& field) {
    return in.fail("type mismatch: sender's " + types.typeName(wid) + " for local " +
                   decoder_detail::localKindName(lt) + " field " + field);
  }
  // Nine significant digits are plenty to name a value in an error, and printf is in every
  // program already (the shortest round-trip form would add the C++ library's 170 KB formatter
  // to the launcher for this one text).
  static std::string roughNumber(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", d);
    return buf;
  }
  bool range(const std::string& v, const LocalType& lt, const std::string& field) {
    return in.fail("value " + v + " out of range for " + decoder_detail::localKindName(lt) +
                   " field " + field);
  }

  // The sender's definition of wid when it is an array, list or record that the local container
  // type lt can hold (an array of the same length); null otherwise. Element types are not looked
  // at here.
  WireType* containerFor(int64_t wid, const LocalType& lt) {
    WireType* wt = types.lookup(wid);
    if (!wt) return nullptr;
    switch (lt.kind) {
      case Kind::Array:
        return wt->form == WireType::Array && wt->length == static_cast<int64_t>(lt.length)
                   ? wt
                   : nullptr;
      case Kind::List:
        return wt->form == WireType::List ? wt : nullptr;
      case Kind::Record:
        return wt->form == WireType::Record ? wt : nullptr;
      default:
        return nullptr;
    }
  }

  // Whether a value of the sender's type wid could be stored in lt, judged by the types alone
  // (the kind tests decodeValue makes before it reads, through list and array elements too; a
  // record's fields are matched as they arrive). Fails with the error decoding such a value gives.
  bool typeFits(int64_t wid, const LocalType& lt, const std::string& field) {
    switch (lt.kind) {
      case Kind::Bool:
        return wid == wire::kBool || mismatch(wid, lt, field);
      case Kind::Int:
        return wid == wire::kInt || mismatch(wid, lt, field);
      case Kind::Uint:
        return wid == wire::kUint || mismatch(wid, lt, field);
      case Kind::Float:
        return wid == wire::kFloat || mismatch(wid, lt, field);
      case Kind::String:
        return wid == wire::kString || mismatch(wid, lt, field);
      case Kind::Array:
      case Kind::List: {
        const WireType* wt = containerFor(wid, lt);
        if (!wt) return mismatch(wid, lt, field);
        return typeFits(wt->elem, *lt.elem, field);
      }
      case Kind::Record:
        return containerFor(wid, lt) != nullptr || mismatch(wid, lt, field);
    }
    return false;
  }

  // Reads a value of the sender's type wid into the local object dst of type lt, if the kinds
  // are compatible and the value fits. `field` names the local field in errors. Scalars are read
  // here, inline; they nest nothing, so `depth` is the caller's to check for them (a record's
  // fields are at the record's own depth, list and array elements are checked once per list).
  QV_INLINE bool decodeValue(int64_t wid, const LocalType& lt, void* dst, int depth,
                             const std::string& field) {
    switch (lt.kind) {
      case Kind::Bool: {
        if (wid != wire::kBool) return mismatch(wid, lt, field);
        uint64_t u;
        if (!in.readUint(u)) return false;
        *static_cast<bool*>(dst) = u != 0;
        return true;
      }
      case Kind::Int: {
        if (wid != wire::kInt) return mismatch(wid, lt, field);
        int64_t i;
        if (!in.readInt(i)) return false;
        if (lt.width == 8) {
          *static_cast<int64_t*>(dst) = i;
        } else {
          if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
            return range(std::to_string(i), lt, field);
          *static_cast<int32_t*>(dst) = static_cast<int32_t>(i);
        }
        return true;
      }
      case Kind::Uint: {
        if (wid != wire::kUint) return mismatch(wid, lt, field);
        uint64_t u;
        if (!in.readUint(u)) return false;
        if (lt.width == 1) {
          if (u > 0xFF) return range(std::to_string(u), lt, field);
          *static_cast<uint8_t*>(dst) = static_cast<uint8_t>(u);
        } else {
          if (u > 0xFFFF) return range(std::to_string(u), lt, field);
          *static_cast<uint16_t*>(dst) = static_cast<uint16_t>(u);
        }
        return true;
      }
      case Kind::Float: {
        if (wid != wire::kFloat) return mismatch(wid, lt, field);
        double d;
        if (!in.readFloat(d)) return false;
        if (lt.width == 8) {
          *static_cast<double*>(dst) = d;
        } else {
          if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return range(roughNumber(d), lt, field);
          *static_cast<float*>(dst) = static_cast<float>(d);
        }
        return true;
      }
      case Kind::String: {
        if (wid != wire::kString) return mismatch(wid, lt, field);
        std::string_view s;
        if (!in.readBytes(s) || !in.charge(s.size(), "string")) return false;
        static_cast<std::string*>(dst)->assign(s);
        return true;
      }
      default:
        return decodeContainer(wid, lt, dst, depth, field);
    }
  }

  // decodeValue for arrays, lists and records.
  bool decodeContainer(int64_t wid, const LocalType& lt, void* dst, int depth,
                       const std::string& field) {
    if (!in.withinDepth(depth)) return false;
    switch (lt.kind) {
      case Kind::Array: {
        WireType* wt = containerFor(wid, lt);
        if (!wt) return mismatch(wid, lt, field);
        uint64_t n;
        if (!in.readUint(n)) return false;
        if (n != lt.length)
          return in.fail("array count " + std::to_string(n) + " differs from length " +
                         std::to_string(lt.length) + " of field " + field);
        auto* base = static_cast<uint8_t*>(const_cast<void*>(lt.data(dst)));
        return decodeElements(wt->elem, lt, base, static_cast<size_t>(n), depth, field);
      }
      case Kind::List: {
        WireType* wt = containerFor(wid, lt);
        if (!wt) return mismatch(wid, lt, field);
        uint64_t n;
        if (!in.readCount(n, 1, "element")) return false;
        // n is below the message size and stride a record's size: no overflow.
        if (!in.charge(n * lt.stride, "list elements")) return false;
        auto* base = static_cast<uint8_t*>(lt.resize(dst, static_cast<size_t>(n)));
        return decodeElements(wt->elem, lt, base, static_cast<size_t>(n), depth, field);
      }
      case Kind::Record: {
        WireType* wt = containerFor(wid, lt);
        if (!wt) return mismatch(wid, lt, field);
        return decodeRecord(*wt, lt, dst, depth + 1);
      }
      default:
        return false;
    }
  }

  // n elements of the sender's type elem into the array or list lt whose first element is base.
  // The element types must fit whatever n is: an empty list of the wrong kind is refused like a
  // full one. Every element sits at the same depth and, for records, has the same sender's
  // definition and field matching: those are looked up once, before the first element.
  bool decodeElements(int64_t elem, const LocalType& lt, uint8_t* base, size_t n, int depth,
                      const std::string& field) {
    const LocalType& et = *lt.elem;
    if (!typeFits(elem, et, field)) return false;
    if (n == 0) return true;
    if (!in.withinDepth(depth + 1)) return false;
    if (et.kind == Kind::Record) {
      WireType* wt = types.lookup(elem);  // a record: typeFits said so
      if (!in.withinDepth(depth + 2)) return false;
      const std::vector<int>* match = wt->matchFor(et, in);
      if (!match) return false;
      for (size_t i = 0; i < n; ++i)
        if (!decodeFields(*wt, et, *match, base + i * lt.stride, depth + 2)) return false;
      return true;
    }
    for (size_t i = 0; i < n; ++i)
      if (!decodeValue(elem, et, base + i * lt.stride, depth + 1, field)) return false;
    return true;
  }

  bool decodeRecord(WireType& wt, const LocalType& lt, void* dst, int depth) {
    if (!in.withinDepth(depth)) return false;
    const std::vector<int>* match = wt.matchFor(lt, in);
    if (!match) return false;
    return decodeFields(wt, lt, *match, dst, depth);
  }

  // The fields of one record value: `match` pairs each of the sender's fields of wt with a
  // field of lt (or -1), and `depth` (the record's) has been checked.
  bool decodeFields(const WireType& wt, const LocalType& lt, const std::vector<int>& match,
                    void* dst, int depth) {
    int64_t num = -1;
    const int64_t last = static_cast<int64_t>(wt.fields.size()) - 1;
    for (;;) {
      uint64_t d;
      if (!in.readUint(d)) return false;
      if (d == 0) return true;
      if (d > static_cast<uint64_t>(last - num))
        return in.fail("field delta " + std::to_string(d) + " beyond the " +
                       std::to_string(wt.fields.size()) + " fields of " + wt.name);
      num += static_cast<int64_t>(d);
      size_t i = static_cast<size_t>(num);
      int64_t fid = wt.fields[i].id;
      int li = match[i];
      if (li < 0) {
        if (!walker.walk(fid, depth, nullptr)) return false;
        continue;
      }
      const detail::LocalField& f = lt.fields[static_cast<size_t>(li)];
      void* fp = f.optional ? f.emplace(dst) : static_cast<uint8_t*>(dst) + f.offset;
      if (!decodeValue(fid, *f.type, fp, depth, f.name)) return false;
    }
  }

  // ---- top level ----

  // Reads definition messages until a value message; leaves the input at the value and returns
  // its id.
  bool nextValue(int64_t& id) {
    bool defsRead = false;
    for (;;) {
      if (!in.readMessage(defsRead)) return false;
      if (!in.readInt(id)) return false;
      if (id >= 0) return true;
      if (!types.defineMessage(in, id)) return false;
      defsRead = true;
    }
  }

  bool decode(Msg& m) {
    int64_t id;
    if (!nextValue(id)) return false;
    WireType* wt = types.lookup(id);
    if (!wt) return in.fail("value of undefined type id " + std::to_string(id));
    if (wt->form != WireType::Record)
      return in.fail("value of type id " + std::to_string(id) + " is not a record");
    const LocalType& lt = msgType;
    const std::vector<int>* match = wt->matchFor(lt, in);
    if (!match) return false;
    if (wt != sharedWithMsg) {
      bool any = wt->fields.empty();
      for (int i : *match) any = any || i >= 0;
      if (!any) return in.fail("type " + wt->name + " has no field in common with Msg");
      sharedWithMsg = wt;
    }
    if (!in.withinDepth(1)) return false;
    return decodeFields(*wt, lt, *match, &m, 1) && nothingAfterValue(id);
  }

  // A value message holds one value and nothing more.
  bool nothingAfterValue(int64_t id) {
    return in.left() == 0 ||
           in.fail(std::to_string(in.left()) + " bytes left over after the value of type id " +
                   std::to_string(id));
  }

  bool put(std::string& out, const std::string& s) { return in.appendText(out, s); }

  // One line per message: "type ID NAME = FORM" or "value ID NAME JSON".
  bool dump(std::string& out) {
    if (!in.readMessage(false)) return false;
    int64_t id;
    if (!in.readInt(id)) return false;
    if (id < 0) {
      return types.defineMessage(in, id) && types.describe(detail::definedId(id), in, out);
    }
    WireType* wt = types.lookup(id);
    if (wt && wt->form == WireType::Record) {
      return put(out, "value " + std::to_string(id) + " " + wt->name + " ") &&
             walker.walkRecord(id, 1, &out) && nothingAfterValue(id);
    }
    // Another sender may send values that are not records: a 0 byte, then the encoding.
    if (!wt && !detail::predefinedName(id))
      return in.fail("value of undefined type id " + std::to_string(id));
    uint64_t zero;
    if (!in.readUint(zero)) return false;
    if (zero != 0) return in.fail("invalid value of type id " + std::to_string(id));
    return put(out, "value " + std::to_string(id) + " " + types.typeName(id) + " ") &&
           walker.walk(id, 1, &out) && nothingAfterValue(id);
  }
};

}  // namespace proto
