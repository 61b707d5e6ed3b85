#include "proto/value_walker.h"

#include "proto/text.h"
#include "proto/wire.h"

namespace proto::detail {

bool ValueWalker::walk(int64_t wid, int depth, std::string* out) {
  if (!in_.withinDepth(depth)) return false;
  switch (wid) {
    case wire::kBool: {
      uint64_t u;
      if (!in_.readUint(u)) return false;
      if (out) *out += u ? "true" : "false";
      return true;
    }
    case wire::kInt: {
      int64_t i;
      if (!in_.readInt(i)) return false;
      if (out) *out += std::to_string(i);
      return true;
    }
    case wire::kUint: {
      uint64_t u;
      if (!in_.readUint(u)) return false;
      if (out) *out += std::to_string(u);
      return true;
    }
    case wire::kFloat: {
      double d;
      if (!in_.readFloat(d)) return false;
      if (out) *out += text::jsonNumber(d);
      return true;
    }
    case wire::kComplex: {
      double re, im;
      if (!in_.readFloat(re) || !in_.readFloat(im)) return false;
      if (out) {
        *out += '[';
        *out += text::jsonNumber(re);
        *out += ',';
        *out += text::jsonNumber(im);
        *out += ']';
      }
      return true;
    }
    case wire::kBytes:
    case wire::kString: {
      std::string_view s;
      if (!in_.readBytes(s)) return false;
      if (out) text::appendJsonString(*out, s);
      return true;
    }
    case wire::kInterface:
      return walkInterface(depth, out);
    default:
      break;
  }
  WireType* wt = types_.lookup(wid);
  if (!wt) return in_.fail("value of undefined type id " + std::to_string(wid));
  switch (wt->form) {
    case WireType::Array:
    case WireType::List: {
      int64_t elem = wt->elem;
      uint64_t n;
      if (!in_.readCount(n, 1, "element")) return false;
      if (out) *out += '[';
      for (uint64_t i = 0; i < n; ++i) {
        if (out && i) *out += ',';
        if (!walk(elem, depth + 1, out)) return false;
      }
      if (out) *out += ']';
      return true;
    }
    case WireType::Map: {
      int64_t key = wt->key, elem = wt->elem;
      uint64_t n;
      if (!in_.readCount(n, 2, "map")) return false;
      if (out) *out += '[';
      for (uint64_t i = 0; i < n; ++i) {
        if (out) *out += i ? ",[" : "[";
        if (!walk(key, depth + 1, out)) return false;
        if (out) *out += ',';
        if (!walk(elem, depth + 1, out)) return false;
        if (out) *out += ']';
      }
      if (out) *out += ']';
      return true;
    }
    case WireType::Opaque: {
      std::string_view s;
      if (!in_.readBytes(s)) return false;
      if (out) text::appendJsonString(*out, s);
      return true;
    }
    case WireType::Record:
      return walkRecord(wid, depth + 1, out);
  }
  return false;
}

bool ValueWalker::walkRecord(int64_t wid, int depth, std::string* out) {
  if (!in_.withinDepth(depth)) return false;
  int64_t num = -1;
  if (out) *out += '{';
  bool first = true;
  for (;;) {
    uint64_t d;
    if (!in_.readUint(d)) return false;
    if (d == 0) break;
    // Looked up again each round: a nested dynamic value may add definitions.
    const WireType& wt = *types_.lookup(wid);
    const int64_t last = static_cast<int64_t>(wt.fields.size()) - 1;
    if (d > static_cast<uint64_t>(last - num))
      return in_.fail("field delta " + std::to_string(d) + " beyond the " +
                      std::to_string(wt.fields.size()) + " fields of " + wt.name);
    num += static_cast<int64_t>(d);
    const WireField& f = wt.fields[static_cast<size_t>(num)];
    int64_t fid = f.id;
    if (out) {
      if (!first) *out += ',';
      first = false;
      text::appendJsonString(*out, f.name);
      *out += ':';
    }
    if (!walk(fid, depth, out)) return false;
  }
  if (out) *out += '}';
  return true;
}

// Name; if not empty: inline definitions (each a negative id and its definition record), the
// concrete type's id and its counted value.
bool ValueWalker::walkInterface(int depth, std::string* out) {
  std::string_view name;
  if (!in_.readBytes(name)) return false;
  if (name.empty()) {
    if (out) *out += "null";
    return true;
  }
  std::string keep(name);
  int64_t id;
  for (;;) {
    if (!in_.readInt(id)) return false;
    if (id >= 0) break;
    if (!types_.define(in_, id)) return false;
  }
  uint64_t n;
  if (!in_.readCount(n, 1, "value byte")) return false;
  if (!out) {
    in_.skip(static_cast<size_t>(n));
    return true;
  }
  *out += "{\"type\":";
  text::appendJsonString(*out, keep);
  *out += ",\"value\":";
  const uint8_t* outer = in_.narrow(static_cast<size_t>(n));
  WireType* wt = types_.lookup(id);
  bool ok = true;
  if (!wt || wt->form != WireType::Record) {
    uint64_t zero;  // a value that is not a record starts with a 0 byte
    ok = in_.readUint(zero) && (zero == 0 || in_.fail("invalid dynamic value"));
  }
  ok = ok && walk(id, depth + 1, out);
  in_.widen(outer);
  if (!ok) return false;
  *out += '}';
  return true;
}

}  // namespace proto::detail
