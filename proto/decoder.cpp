// StreamDecoder: reads the sender's definitions and decodes each value into local records by
// field name; what has no local counterpart is skipped by the sender's definitions.
//
// The parts: MessageInput (framing, primitives, the kept error), WireTypes (the sender's
// definitions) and ValueWalker (skipping and printing by those definitions alone). Every value
// consumes at least one byte and nesting is bounded by DecoderLimits::maxDepth, so no input
// makes the decoder loop or recurse beyond what its bytes pay for.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>

#include "proto/codec.h"
#include "proto/decoder_impl.h"

namespace proto {

bool isEndOfStream(const quarvel::Error& e) { return e.is(quarvel::ErrorKind::EndOfStream); }

StreamDecoder::StreamDecoder(Reader& r, DecoderLimits limits) : impl_(new Impl(r, limits)) {}
StreamDecoder::~StreamDecoder() = default;

// The steps below report failure only as false; the error itself stays in the input, so the result
// is taken from there and not from what decode returns. An input that startDecode leaves failed is
// not read at all.
quarvel::Result<void> StreamDecoder::Decode(Msg& m) {
  impl_->in.startDecode();
  if (!impl_->in.failed()) impl_->decode(m);
  return impl_->in.result();
}

namespace {

using detail::Kind;
using detail::LocalType;
using detail::WireType;

// Widths are told apart by one test each, so a width other than the tested one gets the second
// name. Strings, arrays, lists and records go by the name their description carries.
const char* localKindName(const LocalType& t) {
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

}  // namespace

// Returns what fail returns, so a caller can end with it in one expression, as the `||` chains of
// typeFits do.
bool StreamDecoder::Impl::mismatch(int64_t wid, const LocalType& lt, const std::string& field) {
  return in.fail("type mismatch: sender's " + types.typeName(wid) + " for local " +
                 localKindName(lt) + " field " + field);
}

std::string StreamDecoder::Impl::roughNumber(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", d);
  return buf;
}

bool StreamDecoder::Impl::range(const std::string& v, const LocalType& lt,
                                const std::string& field) {
  return in.fail("value " + v + " out of range for " + localKindName(lt) + " field " + field);
}

// Null is returned without recording an error: the callers turn it into a mismatch, since they
// know the field's name.
detail::WireType* StreamDecoder::Impl::containerFor(int64_t wid, const LocalType& lt) {
  WireType* wt = types.lookup(wid);
  if (!wt) return nullptr;
  switch (lt.kind) {
    case Kind::Array:
      // Lengths must be equal, not merely sufficient: a sender's array of 4 fits neither a local
      // array of 3 nor one of 5.
      return wt->form == WireType::Array && wt->length == static_cast<int64_t>(lt.length) ? wt
                                                                                          : nullptr;
    case Kind::List:
      return wt->form == WireType::List ? wt : nullptr;
    case Kind::Record:
      return wt->form == WireType::Record ? wt : nullptr;
    default:
      return nullptr;
  }
}

// The recursion follows the local type's elements and stops at a scalar or a record, so a record
// that contains itself cannot make it run on. For a list of lists of int sent as lists of lists of
// string, the error comes from the innermost step and names the string and the int.
bool StreamDecoder::Impl::typeFits(int64_t wid, const LocalType& lt, const std::string& field) {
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

QV_INLINE bool StreamDecoder::Impl::decodeValue(int64_t wid, const LocalType& lt, void* dst,
                                                int depth, const std::string& field) {
  switch (lt.kind) {
    case Kind::Bool: {
      // As in the other scalar cases, the kind is tested before anything is read, because the
      // bytes only make sense under the sender's type.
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
        // The comparison is made in 64 bits, before narrowing. 2147483648 is refused here; after
        // the cast it would no longer be the number that was sent.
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
        // Without this test 256 would be stored as 0.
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
        // Only finite values can be out of range: infinities and NaN have a float form and pass.
        // 1e39 is refused, as FLT_MAX is about 3.4e38 and converting a double beyond the float
        // range is undefined. Lost precision is accepted silently.
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return range(roughNumber(d), lt, field);
        *static_cast<float*>(dst) = static_cast<float>(d);
      }
      return true;
    }
    case Kind::String: {
      if (wid != wire::kString) return mismatch(wid, lt, field);
      std::string_view s;
      // The size is charged before assign copies the bytes, so a string over the limit costs no
      // local memory.
      if (!in.readBytes(s) || !in.charge(s.size(), "string")) return false;
      static_cast<std::string*>(dst)->assign(s);
      return true;
    }
    default:
      return decodeContainer(wid, lt, dst, depth, field);
  }
}

bool StreamDecoder::Impl::decodeContainer(int64_t wid, const LocalType& lt, void* dst, int depth,
                                          const std::string& field) {
  // This is the depth check that scalars go without.
  if (!in.withinDepth(depth)) return false;
  switch (lt.kind) {
    case Kind::Array: {
      WireType* wt = containerFor(wid, lt);
      if (!wt) return mismatch(wid, lt, field);
      uint64_t n;
      if (!in.readUint(n)) return false;
      // The value repeats the count that its type already fixes. It has to agree, since
      // decodeElements writes n elements into storage that has room for exactly lt.length.
      if (n != lt.length)
        return in.fail("array count " + std::to_string(n) + " differs from length " +
                       std::to_string(lt.length) + " of field " + field);
      // The accessor yields a const pointer, but dst is the object being filled, so the const can
      // be dropped.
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
      // Resizing comes after the count and the charge have passed, because n is the sender's
      // number. The elements are then written in place from base, which is not touched when n is
      // 0.
      auto* base = static_cast<uint8_t*>(lt.resize(dst, static_cast<size_t>(n)));
      return decodeElements(wt->elem, lt, base, static_cast<size_t>(n), depth, field);
    }
    case Kind::Record: {
      WireType* wt = containerFor(wid, lt);
      if (!wt) return mismatch(wid, lt, field);
      // A record sits one level below the container step that leads to it: a record field of the
      // top-level Msg enters here at depth 1 and has its own fields decoded at depth 2.
      return decodeRecord(*wt, lt, dst, depth + 1);
    }
    default:
      return false;
  }
}

bool StreamDecoder::Impl::decodeElements(int64_t elem, const LocalType& lt, uint8_t* base, size_t n,
                                         int depth, const std::string& field) {
  const LocalType& et = *lt.elem;
  if (!typeFits(elem, et, field)) return false;
  if (n == 0) return true;
  if (!in.withinDepth(depth + 1)) return false;
  if (et.kind == Kind::Record) {
    WireType* wt = types.lookup(elem);  // a record: typeFits said so
    // Records skip decodeValue and decodeContainer here, so both levels those would have checked
    // are checked by hand. For a list at depth 1 the elements are at 2 and their fields at 3, the
    // same as by the long way.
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

bool StreamDecoder::Impl::decodeRecord(WireType& wt, const LocalType& lt, void* dst, int depth) {
  if (!in.withinDepth(depth)) return false;
  const std::vector<int>* match = wt.matchFor(lt, in);
  if (!match) return false;
  return decodeFields(wt, lt, *match, dst, depth);
}

// Fields arrive as steps from the previous field number, ended by 0. With three fields, the deltas
// 1, 2, 0 mean fields 0 and 2. A field left out is not touched, so dst keeps what it held there,
// and an optional one is not created.
bool StreamDecoder::Impl::decodeFields(const WireType& wt, const LocalType& lt,
                                       const std::vector<int>& match, void* dst, int depth) {
  // Starting at -1 makes a delta of 1 select field 0.
  int64_t num = -1;
  const int64_t last = static_cast<int64_t>(wt.fields.size()) - 1;
  for (;;) {
    uint64_t d;
    if (!in.readUint(d)) return false;
    if (d == 0) return true;
    // num never passes last, so the difference is not negative, and comparing unsigned before the
    // cast below stops a huge delta from wrapping. For a record without fields the difference is
    // 0, and any delta but the end mark is refused. Since num only grows, no field can come twice.
    if (d > static_cast<uint64_t>(last - num))
      return in.fail("field delta " + std::to_string(d) + " beyond the " +
                     std::to_string(wt.fields.size()) + " fields of " + wt.name);
    num += static_cast<int64_t>(d);
    size_t i = static_cast<size_t>(num);
    int64_t fid = wt.fields[i].id;
    int li = match[i];
    if (li < 0) {
      // The value has to be read even though nobody wants it, as the next delta starts right after
      // it.
      if (!walker.walk(fid, depth, nullptr)) return false;
      continue;
    }
    const detail::LocalField& f = lt.fields[static_cast<size_t>(li)];
    // An optional field has to be created before there is an object to decode into; the others
    // already exist at their offset inside dst.
    void* fp = f.optional ? f.emplace(dst) : static_cast<uint8_t*>(dst) + f.offset;
    if (!decodeValue(fid, *f.type, fp, depth, f.name)) return false;
  }
}

bool StreamDecoder::Impl::nextValue(int64_t& id) {
  bool defsRead = false;
  for (;;) {
    // The flag tells readMessage whether this call has already taken in definitions.
    if (!in.readMessage(defsRead)) return false;
    if (!in.readInt(id)) return false;
    if (id >= 0) return true;
    if (!types.defineMessage(in, id)) return false;
    defsRead = true;
  }
}

// Works straight on m, with no copy to fall back on: when a later field fails, or bytes are left
// over at the end, the fields decoded before that have already been changed.
bool StreamDecoder::Impl::decode(Msg& m) {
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
    // A sender's record without fields is let through, as it has nothing that could fail to match.
    // Otherwise one matched field is enough.
    bool any = wt->fields.empty();
    for (int i : *match) any = any || i >= 0;
    if (!any) return in.fail("type " + wt->name + " has no field in common with Msg");
    // Set only once the test has passed, so a refused type is refused again on its next value. A
    // stream that alternates between two types merely repeats the test.
    sharedWithMsg = wt;
  }
  if (!in.withinDepth(1)) return false;
  return decodeFields(*wt, lt, *match, &m, 1) && nothingAfterValue(id);
}

bool StreamDecoder::Impl::nothingAfterValue(int64_t id) {
  return in.left() == 0 ||
         in.fail(std::to_string(in.left()) + " bytes left over after the value of type id " +
                 std::to_string(id));
}

}  // namespace proto
