// StreamEncoder: the identifier table (per process), the definition messages derived from the
// local record descriptions, and the value encoding.
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "proto/codec.h"
#include "proto/local_types.h"
#include "proto/wire.h"

namespace proto {
namespace {

using detail::Kind;
using detail::LocalType;

int64_t predefinedId(const LocalType& t) {
  switch (t.kind) {
    case Kind::Bool:
      return wire::kBool;
    case Kind::Int:
      return wire::kInt;
    case Kind::Uint:
      return wire::kUint;
    case Kind::Float:
      return wire::kFloat;
    case Kind::String:
      return wire::kString;
    default:
      return 0;
  }
}

// Identifiers of the records, lists and arrays Msg reaches, and their definition messages in the
// order a new stream sends them. Built once per process and immutable afterwards.
struct TypeTable {
  std::unordered_map<const LocalType*, int64_t> ids;
  std::vector<std::vector<uint8_t>> definitions;  // whole messages, length prefix included
  int64_t msgId = 0;
  detail::RecordEncodeFn encodeMsg = nullptr;

  int64_t idOf(const LocalType& t) const {
    int64_t p = predefinedId(t);
    return p ? p : ids.at(&t);
  }

  // A record takes its identifier before its fields are looked at; a list or array after its
  // element.
  void assign(const LocalType& t, int64_t& next) {
    if (predefinedId(t) || ids.count(&t)) return;
    if (t.kind == Kind::Record) {
      // A description that never got its encoder (Fields::end) is a build mistake.
      if (!t.encode) {
        std::fprintf(stderr, "proto: record %s has no encoder\n", t.name.c_str());
        std::abort();
      }
      ids[&t] = next++;
      for (const auto& f : t.fields) assign(*f.type, next);
    } else {
      assign(*t.elem, next);
      ids[&t] = next++;
    }
  }

  // Pre-order: a type's definition, then the types it refers to.
  void send(const LocalType& t, std::vector<bool>& sent) {
    if (predefinedId(t)) return;
    int64_t id = ids.at(&t);
    if (sent[static_cast<size_t>(id - wire::kFirstUserId)]) return;
    sent[static_cast<size_t>(id - wire::kFirstUserId)] = true;
    definitions.push_back(definitionMessage(t, id));
    if (t.kind == Kind::Record) {
      for (const auto& f : t.fields) send(*f.type, sent);
    } else {
      send(*t.elem, sent);
    }
  }

  std::vector<uint8_t> definitionMessage(const LocalType& t, int64_t id) const {
    wire::Buffer b;
    b.putInt(-id);
    // The definition record: field 0 array, 1 list, 2 record; each starts with the header
    // record (name, id).
    auto header = [&] {
      b.putUint(1);
      b.putUint(1);
      b.putString(t.name);
      b.putUint(1);
      b.putInt(id);
      b.putUint(0);
    };
    switch (t.kind) {
      case Kind::Array:
        b.putUint(1);
        header();
        b.putUint(1);
        b.putInt(idOf(*t.elem));
        b.putUint(1);
        b.putInt(static_cast<int64_t>(t.length));
        b.putUint(0);
        break;
      case Kind::List:
        b.putUint(2);
        header();
        b.putUint(1);
        b.putInt(idOf(*t.elem));
        b.putUint(0);
        break;
      default:
        b.putUint(3);
        header();
        if (!t.fields.empty()) {
          b.putUint(1);
          b.putUint(t.fields.size());
          for (const auto& f : t.fields) {
            b.putUint(1);
            b.putString(f.name);
            b.putUint(1);
            b.putInt(idOf(*f.type));
            b.putUint(0);
          }
        }
        b.putUint(0);
        break;
    }
    b.putUint(0);
    std::vector<uint8_t> msg(9);
    msg.resize(wire::Buffer::writeUint(msg.data(), b.size()));
    msg.insert(msg.end(), b.data(), b.data() + b.size());
    return msg;
  }
};

const TypeTable& typeTable() {
  // A function-local static is initialised under the compiler's own lock, exactly once.
  static const TypeTable table = [] {
    TypeTable t;
    int64_t next = wire::kFirstUserId;
    t.assign(detail::msgType(), next);
    std::vector<bool> sent(static_cast<size_t>(next - wire::kFirstUserId));
    t.send(detail::msgType(), sent);
    t.msgId = t.idOf(detail::msgType());
    t.encodeMsg = detail::msgType().encode;
    return t;
  }();
  return table;
}

constexpr size_t kPrefixRoom = 9;  // longest length prefix

}  // namespace

struct StreamEncoder::Impl {
  Writer& w;
  // How many of the table's definitions this stream has carried. A definition counts once its
  // Write succeeded, so an Encode retried after a failed write sends each one exactly once.
  size_t defined = 0;
  // Holds one message at a time and keeps its room for the next.
  wire::Buffer buf;
};

StreamEncoder::StreamEncoder(Writer& w) : impl_(new Impl{w, 0, {}}) {}
StreamEncoder::~StreamEncoder() = default;

quarvel::Result<void> StreamEncoder::Encode(const Msg& m) {
  const TypeTable& table = typeTable();
  Impl& s = *impl_;
  for (; s.defined < table.definitions.size(); ++s.defined) {
    const auto& d = table.definitions[s.defined];
    if (auto r = s.w.Write(d.data(), d.size()); !r) return r;
  }
  // Assemble the message after room for its length prefix, then place the prefix in front.
  uint8_t* p = s.buf.room(s.buf.data(), kPrefixRoom + wire::Buffer::kMaxUint);
  p = wire::writeIntAt(p + kPrefixRoom, table.msgId);
  s.buf.setEnd(table.encodeMsg(s.buf, p, &m));
  uint64_t content = s.buf.size() - kPrefixRoom;
  if (content > wire::kMaxMessage) return quarvel::Error{"proto: message too large"};
  uint8_t prefix[kPrefixRoom];
  size_t k = wire::Buffer::writeUint(prefix, content);
  std::memcpy(s.buf.data() + kPrefixRoom - k, prefix, k);
  return s.w.Write(s.buf.data() + kPrefixRoom - k, content + k);
}

}  // namespace proto
