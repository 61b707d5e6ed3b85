#include "proto/value_walker.h"

#include "proto/io.h"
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
  printer_.string(*out, s);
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
      return in_.readFloat(d) && put(out, out ? printer_.number(d) : std::string());
    }
    case wire::kComplex: {
      double re, im;
      if (!in_.readFloat(re) || !in_.readFloat(im)) return false;
      if (!out) return true;
      // Built in steps: GCC 12 warns falsely on "[" + string at -O2.
      std::string pair(1, '[');
      pair += printer_.number(re);
      pair += ',';
      pair += printer_.number(im);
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

// After a dynamic value's name, each item opens with two integers: either a definition message
// (its byte count, then the negative id it defines) or the concrete type's id (signed) and the
// value's byte count. The integers alone cannot always tell them apart, as an odd byte count reads
// as a negative id. An item that cannot introduce the value (its first integer names no known
// type, or the count after it overruns the message) is a definition when its second integer is
// negative, refused by its own faults if it is not a sound one. An item that could be either is a
// definition only when its bytes are one: a new id of 64 or more and a well-formed definition of
// exactly its count.
bool ValueWalker::isInlineDefinition(uint64_t first, size_t firstBytes, int64_t second,
                                     size_t secondBytes) {
  if (second >= 0) return false;
  const int64_t type = wire::unzigzag(first);
  const bool couldBeValue = type > 0 && (predefinedName(type) || types_.lookup(type)) &&
                            wire::zigzag(second) <= in_.left();
  if (!couldBeValue) return true;
  const int64_t defined = definedId(second);
  return defined >= wire::kFirstUserId && !types_.lookup(defined) &&
         holdsOneDefinition(first, firstBytes, secondBytes);
}

bool ValueWalker::holdsOneDefinition(uint64_t count, size_t firstBytes, size_t secondBytes) {
  if (count < secondBytes || count - secondBytes > in_.left()) return false;
  // The copy is paid for like any allocation the message causes, so a message cannot have the
  // same bytes copied over and over beyond its budget.
  const size_t size = firstBytes + static_cast<size_t>(count);
  if (!in_.charge(size, "definition probes")) return false;
  // The message is held in full, so the bytes already read lie just before the unread ones,
  // which end where the current range does.
  const uint8_t* end = in_.narrow(0);
  in_.widen(end);
  const uint8_t* start = end - in_.left() - secondBytes - firstBytes;
  MemoryReader copy(std::string_view(reinterpret_cast<const char*>(start), size));
  MessageInput probe(copy, lim_);
  WireTypes scratch(1);
  int64_t id;
  return probe.readMessage(false) && probe.readInt(id) && scratch.defineMessage(probe, id);
}

// One definition message inside a value: `count` bytes from its id (already read, taking
// idBytes), nothing more and nothing less.
bool ValueWalker::defineInline(uint64_t count, int64_t wireId, size_t idBytes) {
  if (count < idBytes)
    return in_.fail("inline definition byte count " + std::to_string(count) +
                    " ends inside its type id");
  if (count - idBytes > in_.left())
    return in_.fail("inline definition byte count " + std::to_string(count) + " exceeds the " +
                    std::to_string(idBytes + in_.left()) + " bytes left in the message");
  const uint8_t* outer = in_.narrow(static_cast<size_t>(count - idBytes));
  const bool ok = types_.defineMessage(in_, wireId);
  in_.widen(outer);
  return ok;
}

// Name; if not empty: the definition messages the concrete type still needs, its id and its
// counted value.
bool ValueWalker::walkInterface(int depth, std::string* out) {
  std::string_view name;  // points into the message, which stays put until the next one is read
  if (!in_.readBytes(name)) return false;
  if (name.empty()) return put(out, "null");
  int64_t id;
  uint64_t n;
  for (;;) {
    uint64_t first;
    int64_t second;
    const size_t start = in_.left();
    if (!in_.readUint(first)) return false;
    const size_t firstBytes = start - in_.left();
    if (!in_.readInt(second)) return false;
    const size_t secondBytes = start - firstBytes - in_.left();
    const bool definition = isInlineDefinition(first, firstBytes, second, secondBytes);
    if (in_.failed()) return false;
    if (!definition) {
      id = wire::unzigzag(first);
      n = wire::zigzag(second);
      break;
    }
    if (!defineInline(first, second, secondBytes)) return false;
  }
  if (n > in_.left())
    return in_.fail("value byte count " + std::to_string(n) + " exceeds the " +
                    std::to_string(in_.left()) + " bytes left in the message");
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
