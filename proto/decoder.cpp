// StreamDecoder: message framing, the sender's definitions, decoding into local records by field
// name, and walking (skipping or printing) values by the sender's definitions alone.
//
// Everything read here comes from the peer. Counts are checked against the bytes left in the
// current message before anything is allocated or looped over, every value consumes at least one
// byte, nesting is bounded by DecoderLimits::maxDepth, and the first error is kept for good.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "proto/codec.h"
#include "proto/local_types.h"
#include "proto/text.h"
#include "proto/wire.h"

namespace proto {

bool isEndOfStream(const quarvel::Error& e) { return e.text == kEndOfStream; }

namespace {

using detail::Kind;
using detail::LocalType;

struct WireField {
  std::string name;
  int64_t id = 0;
};

// One definition received from the sender.
struct WireType {
  enum Form { Array, List, Record, Map, Opaque } form = Record;
  std::string name;
  int64_t elem = 0, key = 0;
  int64_t length = 0;
  std::vector<WireField> fields;
  // Compiled matching: for a local record type, the local field index of each wire field
  // (-1: no local counterpart).
  // A deque: compiling a match for a nested value must not move the ones in use.
  std::deque<std::pair<const LocalType*, std::vector<int>>> matches;

  const std::vector<int>& matchFor(const LocalType& lt) {
    for (auto& m : matches)
      if (m.first == &lt) return m.second;
    std::vector<int> idx(fields.size(), -1);
    for (size_t i = 0; i < fields.size(); ++i)
      for (size_t j = 0; j < lt.fields.size(); ++j)
        if (lt.fields[j].name == fields[i].name) idx[i] = static_cast<int>(j);
    matches.emplace_back(&lt, std::move(idx));
    return matches.back().second;
  }
};

const char* predefinedName(int64_t id) {
  switch (id) {
    case wire::kBool:
      return "bool";
    case wire::kInt:
      return "int";
    case wire::kUint:
      return "uint";
    case wire::kFloat:
      return "float";
    case wire::kBytes:
      return "[]byte";
    case wire::kString:
      return "string";
    case wire::kComplex:
      return "complex";
    case wire::kInterface:
      return "interface";
    default:
      return nullptr;
  }
}

// A definition is introduced by minus the identifier it defines. The most negative identifier
// has no positive counterpart; it stands for 0, which no sender may define.
int64_t definedId(int64_t wireId) {
  return wireId == std::numeric_limits<int64_t>::min() ? 0 : -wireId;
}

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

struct StreamDecoder::Impl {
  Reader& r;
  DecoderLimits lim;
  std::unordered_map<int64_t, WireType> types;
  // The current message. Grown by hand: bytes arriving from the peer are copied in, never
  // zero-filled first.
  std::unique_ptr<uint8_t[]> msg;
  size_t msgCap = 0;
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;
  bool failed = false;
  quarvel::Error err;

  Impl(Reader& rd, DecoderLimits l) : r(rd), lim(l) {}

  // ---- errors ----

  bool fail(std::string text) {
    if (!failed) {
      failed = true;
      err = quarvel::Error{"proto: " + std::move(text)};
    }
    return false;
  }
  quarvel::Result<void> result() const {
    if (failed) return err;
    return {};
  }
  size_t left() const { return static_cast<size_t>(end - p); }

  // ---- framing ----

  // Fills exactly n bytes; false at a clean end before the first byte (eofAtStart) or on error.
  bool readFull(uint8_t* dst, size_t n, bool* eofAtStart) {
    size_t got = 0;
    while (got < n) {
      auto k = r.Read(dst + got, n - got);
      if (!k) {
        failed = true;
        err = k.error();
        return false;
      }
      if (*k == 0) {
        if (got == 0 && eofAtStart) {
          *eofAtStart = true;
          return false;
        }
        return fail("unexpected end of stream");
      }
      got += *k;
    }
    return true;
  }

  // Reads one whole message into msg and points p/end at it. `inMessage`: definitions were
  // already read for the value still to come, so a clean end is unexpected.
  bool readMessage(bool inMessage) {
    uint8_t first;
    bool eof = false;
    if (!readFull(&first, 1, &eof)) {
      if (eof) {
        if (inMessage) return fail("unexpected end of stream");
        failed = true;
        err = quarvel::Error{kEndOfStream};
      }
      return false;
    }
    uint64_t count = first;
    if (first >= 128) {
      size_t n = 256 - first;
      if (n > 8) return fail("invalid message length");
      uint8_t b[8];
      if (!readFull(b, n, nullptr)) return false;
      count = 0;
      for (size_t i = 0; i < n; ++i) count = (count << 8) | b[i];
    }
    if (count > wire::kMaxMessage) return fail("message too large: " + std::to_string(count));
    if (count > lim.maxMessage)
      return fail("message of " + std::to_string(count) + " bytes exceeds the limit of " +
                  std::to_string(lim.maxMessage));
    if (count == 0) return fail("empty message");
    // Grow as the bytes arrive: a peer that announces a huge message and sends little gets
    // no large buffer.
    size_t want = static_cast<size_t>(count), got = 0;
    constexpr size_t kStep = 64 * 1024;
    while (got < want) {
      size_t next = std::min(want, std::max(kStep, 2 * got));
      if (next > msgCap) {
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[next]);
        if (got) std::memcpy(bigger.get(), msg.get(), got);
        msg = std::move(bigger);
        msgCap = next;
      }
      if (!readFull(msg.get() + got, next - got, nullptr)) return false;
      got = next;
    }
    p = msg.get();
    end = p + want;
    return true;
  }

  // ---- primitives over the current message ----

  bool readUint(uint64_t& v) {
    if (p >= end) return fail("unexpected end of message");
    uint8_t b = *p++;
    if (b < 128) {
      v = b;
      return true;
    }
    size_t n = 256 - b;
    if (n > 8) return fail("invalid unsigned integer: more than 8 bytes");
    if (left() < n) return fail("unexpected end of message");
    v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | *p++;
    return true;
  }
  bool readInt(int64_t& v) {
    uint64_t u;
    if (!readUint(u)) return false;
    v = wire::unzigzag(u);
    return true;
  }
  bool readFloat(double& d) {
    uint64_t u;
    if (!readUint(u)) return false;
    d = wire::bitsFloat(u);
    return true;
  }
  // A count of items that each take at least `minBytes` bytes of what is left.
  bool readCount(uint64_t& n, size_t minBytes, const char* what) {
    if (!readUint(n)) return false;
    if (n > left() / minBytes)
      return fail(std::string(what) + " count " + std::to_string(n) + " exceeds the " +
                  std::to_string(left()) + " bytes left in the message");
    return true;
  }
  bool readBytes(std::string_view& s) {
    uint64_t n;
    if (!readCount(n, 1, "byte")) return false;
    s = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
    p += n;
    return true;
  }

  // ---- definitions ----

  // Reads a record of the definition layout: calls field(number) for each present field.
  template <class F>
  bool readStruct(int maxField, F&& field) {
    int64_t num = -1;
    for (;;) {
      uint64_t d;
      if (!readUint(d)) return false;
      if (d == 0) return true;
      if (d > static_cast<uint64_t>(maxField - num))
        return fail("invalid type definition: field delta");
      num += static_cast<int64_t>(d);
      if (!field(static_cast<int>(num))) return false;
    }
  }
  bool readHeader(WireType& t) {
    return readStruct(1, [&](int f) {
      if (f == 0) {
        std::string_view s;
        if (!readBytes(s)) return false;
        t.name.assign(s);
        return true;
      }
      int64_t id;
      return readInt(id);  // repeats the message's identifier; the message's one is used
    });
  }

  bool define(int64_t id) {
    if (id < wire::kFirstUserId)
      return fail("definition of reserved type id " + std::to_string(id));
    if (types.count(id)) return fail("duplicate definition of type id " + std::to_string(id));
    if (types.size() >= lim.maxTypes)
      return fail("more than " + std::to_string(lim.maxTypes) + " type definitions");
    WireType t;
    int forms = 0;
    bool ok = readStruct(6, [&](int form) {
      ++forms;
      switch (form) {
        case 0:
          t.form = WireType::Array;
          return readStruct(2, [&](int f) {
            if (f == 0) return readHeader(t);
            return f == 1 ? readInt(t.elem) : readInt(t.length);
          });
        case 1:
          t.form = WireType::List;
          return readStruct(1, [&](int f) { return f == 0 ? readHeader(t) : readInt(t.elem); });
        case 2:
          t.form = WireType::Record;
          return readStruct(1, [&](int f) {
            if (f == 0) return readHeader(t);
            uint64_t n;
            if (!readCount(n, 1, "field")) return false;
            t.fields.resize(static_cast<size_t>(n));
            for (auto& wf : t.fields) {
              bool fine = readStruct(1, [&](int g) {
                if (g == 1) return readInt(wf.id);
                std::string_view s;
                if (!readBytes(s)) return false;
                wf.name.assign(s);
                return true;
              });
              if (!fine) return false;
            }
            return true;
          });
        case 3:
          t.form = WireType::Map;
          return readStruct(2, [&](int f) {
            if (f == 0) return readHeader(t);
            return f == 1 ? readInt(t.key) : readInt(t.elem);
          });
        default:
          t.form = WireType::Opaque;
          return readStruct(0, [&](int) { return readHeader(t); });
      }
    });
    if (!ok) return false;
    if (forms != 1) return fail("invalid type definition for id " + std::to_string(id));
    if (t.form == WireType::Array && t.length < 0)
      return fail("invalid array length " + std::to_string(t.length));
    types.emplace(id, std::move(t));
    return true;
  }

  WireType* lookup(int64_t id) {
    auto it = types.find(id);
    return it == types.end() ? nullptr : &it->second;
  }

  std::string typeName(int64_t id) {
    if (const char* n = predefinedName(id)) return n;
    if (WireType* t = lookup(id)) return t->name.empty() ? "#" + std::to_string(id) : t->name;
    return "#" + std::to_string(id);
  }

  // ---- decoding into local records ----

  bool mismatch(int64_t wid, const LocalType& lt, const std::string& field) {
    return fail("type mismatch: sender's " + typeName(wid) + " for local " + localKindName(lt) +
                " field " + field);
  }
  bool range(const std::string& v, const LocalType& lt, const std::string& field) {
    return fail("value " + v + " out of range for " + localKindName(lt) + " field " + field);
  }

  bool decodeValue(int64_t wid, const LocalType& lt, void* dst, int depth,
                   const std::string& field) {
    if (depth > lim.maxDepth) return fail("nesting deeper than " + std::to_string(lim.maxDepth));
    switch (lt.kind) {
      case Kind::Bool: {
        if (wid != wire::kBool) return mismatch(wid, lt, field);
        uint64_t u;
        if (!readUint(u)) return false;
        *static_cast<bool*>(dst) = u != 0;
        return true;
      }
      case Kind::Int: {
        if (wid != wire::kInt) return mismatch(wid, lt, field);
        int64_t i;
        if (!readInt(i)) return false;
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
        if (!readUint(u)) return false;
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
        if (!readFloat(d)) return false;
        if (lt.width == 8) {
          *static_cast<double*>(dst) = d;
        } else {
          if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return range(text::number(d), lt, field);
          *static_cast<float*>(dst) = static_cast<float>(d);
        }
        return true;
      }
      case Kind::String: {
        if (wid != wire::kString) return mismatch(wid, lt, field);
        std::string_view s;
        if (!readBytes(s)) return false;
        static_cast<std::string*>(dst)->assign(s);
        return true;
      }
      case Kind::Array: {
        WireType* wt = lookup(wid);
        if (!wt || wt->form != WireType::Array || wt->length != static_cast<int64_t>(lt.length))
          return mismatch(wid, lt, field);
        uint64_t n;
        if (!readUint(n)) return false;
        if (n != lt.length)
          return fail("array count " + std::to_string(n) + " differs from length " +
                      std::to_string(lt.length) + " of field " + field);
        auto* base = static_cast<uint8_t*>(const_cast<void*>(lt.data(dst)));
        int64_t elem = wt->elem;
        for (size_t i = 0; i < n; ++i)
          if (!decodeValue(elem, *lt.elem, base + i * lt.stride, depth + 1, field)) return false;
        return true;
      }
      case Kind::List: {
        WireType* wt = lookup(wid);
        if (!wt || wt->form != WireType::List) return mismatch(wid, lt, field);
        uint64_t n;
        if (!readCount(n, 1, "element")) return false;
        int64_t elem = wt->elem;
        auto* base = static_cast<uint8_t*>(lt.resize(dst, static_cast<size_t>(n)));
        for (size_t i = 0; i < n; ++i)
          if (!decodeValue(elem, *lt.elem, base + i * lt.stride, depth + 1, field)) return false;
        return true;
      }
      case Kind::Record: {
        WireType* wt = lookup(wid);
        if (!wt || wt->form != WireType::Record) return mismatch(wid, lt, field);
        return decodeRecord(*wt, lt, dst, depth + 1);
      }
    }
    return false;
  }

  bool decodeRecord(WireType& wt, const LocalType& lt, void* dst, int depth) {
    if (depth > lim.maxDepth) return fail("nesting deeper than " + std::to_string(lim.maxDepth));
    const std::vector<int>& match = wt.matchFor(lt);
    int64_t num = -1;
    const int64_t last = static_cast<int64_t>(wt.fields.size()) - 1;
    for (;;) {
      uint64_t d;
      if (!readUint(d)) return false;
      if (d == 0) return true;
      if (d > static_cast<uint64_t>(last - num))
        return fail("field delta " + std::to_string(d) + " beyond the " +
                    std::to_string(wt.fields.size()) + " fields of " + wt.name);
      num += static_cast<int64_t>(d);
      size_t i = static_cast<size_t>(num);
      // The field list may not be touched through wt after a nested call: a dynamic value can
      // add definitions, which may rehash the table (the WireType itself stays put).
      int64_t fid = wt.fields[i].id;
      int li = match[i];
      if (li < 0) {
        if (!walk(fid, depth, nullptr)) return false;
        continue;
      }
      const detail::LocalField& f = lt.fields[static_cast<size_t>(li)];
      void* fp = f.optional ? f.emplace(dst) : f.mut(dst);
      if (!decodeValue(fid, *f.type, fp, depth, f.name)) return false;
    }
  }

  // ---- walking by the sender's definitions (skip when out is null, else print JSON) ----

  bool walk(int64_t wid, int depth, std::string* out) {
    if (depth > lim.maxDepth) return fail("nesting deeper than " + std::to_string(lim.maxDepth));
    switch (wid) {
      case wire::kBool: {
        uint64_t u;
        if (!readUint(u)) return false;
        if (out) *out += u ? "true" : "false";
        return true;
      }
      case wire::kInt: {
        int64_t i;
        if (!readInt(i)) return false;
        if (out) *out += std::to_string(i);
        return true;
      }
      case wire::kUint: {
        uint64_t u;
        if (!readUint(u)) return false;
        if (out) *out += std::to_string(u);
        return true;
      }
      case wire::kFloat: {
        double d;
        if (!readFloat(d)) return false;
        if (out) *out += text::jsonNumber(d);
        return true;
      }
      case wire::kComplex: {
        double re, im;
        if (!readFloat(re) || !readFloat(im)) return false;
        if (out) *out += "[" + text::jsonNumber(re) + "," + text::jsonNumber(im) + "]";
        return true;
      }
      case wire::kBytes:
      case wire::kString: {
        std::string_view s;
        if (!readBytes(s)) return false;
        if (out) text::appendJsonString(*out, s);
        return true;
      }
      case wire::kInterface:
        return walkInterface(depth, out);
      default:
        break;
    }
    WireType* wt = lookup(wid);
    if (!wt) return fail("value of undefined type id " + std::to_string(wid));
    switch (wt->form) {
      case WireType::Array:
      case WireType::List: {
        int64_t elem = wt->elem;
        uint64_t n;
        if (!readCount(n, 1, "element")) return false;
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
        if (!readCount(n, 2, "map")) return false;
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
        if (!readBytes(s)) return false;
        if (out) text::appendJsonString(*out, s);
        return true;
      }
      case WireType::Record:
        return walkRecord(wid, depth + 1, out);
    }
    return false;
  }

  bool walkRecord(int64_t wid, int depth, std::string* out) {
    if (depth > lim.maxDepth) return fail("nesting deeper than " + std::to_string(lim.maxDepth));
    int64_t num = -1;
    if (out) *out += '{';
    bool first = true;
    for (;;) {
      uint64_t d;
      if (!readUint(d)) return false;
      if (d == 0) break;
      // Looked up again each round: a nested dynamic value may add definitions.
      const WireType& wt = *lookup(wid);
      const int64_t last = static_cast<int64_t>(wt.fields.size()) - 1;
      if (d > static_cast<uint64_t>(last - num))
        return fail("field delta " + std::to_string(d) + " beyond the " +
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

  // Name; if not empty: inline definitions (each a negative id and its definition record),
  // the concrete type's id and its counted value.
  bool walkInterface(int depth, std::string* out) {
    std::string_view name;
    if (!readBytes(name)) return false;
    if (name.empty()) {
      if (out) *out += "null";
      return true;
    }
    std::string keep(name);
    int64_t id;
    for (;;) {
      if (!readInt(id)) return false;
      if (id >= 0) break;
      if (!define(definedId(id))) return false;
    }
    uint64_t n;
    if (!readCount(n, 1, "value byte")) return false;
    const uint8_t* valueEnd = p + n;
    if (out) {
      *out += "{\"type\":";
      text::appendJsonString(*out, keep);
      *out += ",\"value\":";
      const uint8_t* outerEnd = end;
      end = valueEnd;
      WireType* wt = lookup(id);
      bool ok = true;
      if (!wt || wt->form != WireType::Record) {
        uint64_t zero;  // a value that is not a record starts with a 0 byte
        ok = readUint(zero) && (zero == 0 || fail("invalid dynamic value"));
      }
      ok = ok && walk(id, depth + 1, out);
      end = outerEnd;
      if (!ok) return false;
      *out += '}';
    }
    p = valueEnd;
    return true;
  }

  // ---- top level ----

  // Reads definition messages until a value message; leaves p at the value and returns its id.
  bool nextValue(int64_t& id) {
    bool defsRead = false;
    for (;;) {
      if (!readMessage(defsRead)) return false;
      if (!readInt(id)) return false;
      if (id >= 0) return true;
      if (!define(definedId(id))) return false;
      if (p != end)
        return fail(std::to_string(left()) + " bytes left over after the definition of type id " +
                    std::to_string(definedId(id)));
      defsRead = true;
    }
  }

  WireType* recordOf(int64_t id) {
    WireType* wt = lookup(id);
    if (!wt) {
      fail("value of undefined type id " + std::to_string(id));
      return nullptr;
    }
    if (wt->form != WireType::Record) {
      fail("value of type id " + std::to_string(id) + " is not a record");
      return nullptr;
    }
    return wt;
  }

  bool decode(Msg& m) {
    int64_t id;
    if (!nextValue(id)) return false;
    WireType* wt = recordOf(id);
    if (!wt) return false;
    const LocalType& lt = detail::msgType();
    const std::vector<int>& match = wt->matchFor(lt);
    bool any = wt->fields.empty();
    for (int i : match) any = any || i >= 0;
    if (!any) return fail("type " + wt->name + " has no field in common with Msg");
    return decodeRecord(*wt, lt, &m, 1);
  }

  // One line per message: "type ID NAME = FORM" or "value ID NAME JSON".
  bool dump(std::string& out) {
    if (!readMessage(false)) return false;
    int64_t id;
    if (!readInt(id)) return false;
    if (id < 0) {
      if (!define(definedId(id))) return false;
      if (p != end)
        return fail(std::to_string(left()) + " bytes left over after the definition of type id " +
                    std::to_string(definedId(id)));
      out += describe(definedId(id));
      return true;
    }
    WireType* wt = lookup(id);
    if (wt && wt->form == WireType::Record) {
      out += "value " + std::to_string(id) + " " + wt->name + " ";
      return walkRecord(id, 1, &out);
    }
    // Another sender may send values that are not records: a 0 byte, then the encoding.
    if (!wt && !predefinedName(id)) return fail("value of undefined type id " + std::to_string(id));
    uint64_t zero;
    if (!readUint(zero)) return false;
    if (zero != 0) return fail("invalid value of type id " + std::to_string(id));
    out += "value " + std::to_string(id) + " " + typeName(id) + " ";
    return walk(id, 1, &out);
  }

  std::string describe(int64_t id) {
    const WireType& t = types.at(id);
    std::string s = "type " + std::to_string(id) + " " + t.name + " = ";
    switch (t.form) {
      case WireType::Array:
        s += "array " + std::to_string(t.length) + " of " + typeName(t.elem);
        break;
      case WireType::List:
        s += "list of " + typeName(t.elem);
        break;
      case WireType::Map:
        s += "map of " + typeName(t.key) + " to " + typeName(t.elem);
        break;
      case WireType::Opaque:
        s += "opaque";
        break;
      case WireType::Record:
        s += "record {";
        for (size_t i = 0; i < t.fields.size(); ++i) {
          s += i ? "; " : " ";
          s += t.fields[i].name + " " + typeName(t.fields[i].id);
        }
        s += t.fields.empty() ? "}" : " }";
        break;
    }
    return s;
  }
};

StreamDecoder::StreamDecoder(Reader& r, DecoderLimits limits) : impl_(new Impl(r, limits)) {}
StreamDecoder::~StreamDecoder() = default;

quarvel::Result<void> StreamDecoder::Decode(Msg& m) {
  if (!impl_->failed) impl_->decode(m);
  return impl_->result();
}

quarvel::Result<void> StreamDecoder::Dump(std::string& out) {
  if (!impl_->failed) impl_->dump(out);
  return impl_->result();
}

}  // namespace proto
