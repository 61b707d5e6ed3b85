#include "proto/value_walker.h"

#include "proto/text.h"
#include "proto/wire.h"

namespace proto::detail {

bool ValueWalker::put(std::string* out, std::string_view s) {
  return !out || in_.appendText(*out, s);
}

bool ValueWalker::putString(std::string* out, std::string_view s) {
  // Room for the most an escaped string can take (6 bytes per byte, and the quotes), so one long
  // string cannot grow the text past what was charged.
  if (!out) return true;
  if (!in_.reserveText(*out, 6 * s.size() + 2)) return false;
  text::appendJsonString(*out, s);
  return true;
}

bool ValueWalker::walk(int64_t wid, int depth, std::string* out) {
  if (!in_.withinDepth(depth)) return false;
  switch (wid) {
    case wire::kBool: {
      uint64_t u;
      return in_.readUint(u) && put(out, u ? "true" : "false");
    }
    case wire::kInt: {
      int64_t i;
      return in_.readInt(i) && put(out, out ? std::to_string(i) : std::string());
    }
    case wire::kUint: {
      uint64_t u;
      return in_.readUint(u) && put(out, out ? std::to_string(u) : std::string());
    }
    case wire::kFloat: {
      double d;
      return in_.readFloat(d) && put(out, out ? text::jsonNumber(d) : std::string());
    }
    case wire::kComplex: {
      double re, im;
      if (!in_.readFloat(re) || !in_.readFloat(im)) return false;
      if (!out) return true;
      // Built in steps: GCC 12 warns falsely on "[" + string at -O2.
      std::string pair(1, '[');
      pair += text::jsonNumber(re);
      pair += ',';
      pair += text::jsonNumber(im);
      pair += ']';
      return put(out, pair);
    }
    case wire::kBytes:
    case wire::kString: {
      std::string_view s;
      return in_.readBytes(s) && putString(out, s);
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
      if (!in_.readCount(n, 1, "element") || !put(out, "[")) return false;
      for (uint64_t i = 0; i < n; ++i) {
        if (i && !put(out, ",")) return false;
        if (!walk(elem, depth + 1, out)) return false;
      }
      return put(out, "]");
    }
    case WireType::Map: {
      int64_t key = wt->key, elem = wt->elem;
      uint64_t n;
      if (!in_.readCount(n, 2, "map") || !put(out, "[")) return false;
      for (uint64_t i = 0; i < n; ++i) {
        if (!put(out, i ? ",[" : "[") || !walk(key, depth + 1, out) || !put(out, ",") ||
            !walk(elem, depth + 1, out) || !put(out, "]"))
          return false;
      }
      return put(out, "]");
    }
    case WireType::Opaque: {
      std::string_view s;
      return in_.readBytes(s) && putString(out, s);
    }
    case WireType::Record:
      return walkRecord(wid, depth + 1, out);
  }
  return false;
}

bool ValueWalker::walkRecord(int64_t wid, int depth, std::string* out) {
  if (!in_.withinDepth(depth)) return false;
  int64_t num = -1;
  if (!put(out, "{")) return false;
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
      if (!first && !put(out, ",")) return false;
      first = false;
      if (!putString(out, f.name) || !put(out, ":")) return false;
    }
    if (!walk(fid, depth, out)) return false;
  }
  return put(out, "}");
}

// Name; if not empty: inline definitions (each a negative id and its definition record), the
// concrete type's id and its counted value.
bool ValueWalker::walkInterface(int depth, std::string* out) {
  std::string_view name;  // points into the message, which stays put until the next one is read
  if (!in_.readBytes(name)) return false;
  if (name.empty()) return put(out, "null");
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
  if (!put(out, "{\"type\":") || !putString(out, name) || !put(out, ",\"value\":")) return false;
  const uint8_t* outer = in_.narrow(static_cast<size_t>(n));
  WireType* wt = types_.lookup(id);
  bool ok = true;
  if (!wt || wt->form != WireType::Record) {
    uint64_t zero;  // a value that is not a record starts with a 0 byte
    ok = in_.readUint(zero) && (zero == 0 || in_.fail("invalid dynamic value"));
  }
  ok = ok && walk(id, depth + 1, out);
  in_.widen(outer);
  return ok && put(out, "}");
}

}  // namespace proto::detail
