/*
 * Parses the sender's type definitions into a table keyed by positive id, and answers lookups,
 * names and printable descriptions from it. One delta-coded record reader drives the parsing:
 * define hands it nested callbacks for the form, its header and its members, and a false from any
 * of them unwinds the whole read. Memory is charged to the current message before it is allocated,
 * so a hostile count or name fails the message first. WireType also caches how its fields map onto
 * each local record.
 */
#include "proto/wire_types.h"

#include <limits>

#include "proto/wire.h"

namespace proto::detail {
namespace {

// What the containers take beyond their elements, as charged to a message's memory budget: a
// definition's hash-table node and bucket, and the first block of a type's field matchings.
constexpr uint64_t kTypeEntry = sizeof(std::pair<const int64_t, WireType>) + 32;
constexpr uint64_t kDequeBlock = 512 + 64;

// Reads a record of the definition layout: calls field(number) for each present field, whose
// number is at most maxField.
template <class F>
bool readStruct(MessageInput& in, int maxField, F&& field) {
  // Starting at -1 lets a delta of 1 select field 0, as a delta of 0 ends the record.
  int64_t num = -1;
  for (;;) {
    uint64_t d;
    if (!in.readUint(d)) return false;
    if (d == 0) return true;
    // Compared before adding, so a huge delta cannot overflow num. With maxField 1 and num 0, a
    // delta of 1 passes and 2 fails.
    if (d > static_cast<uint64_t>(maxField - num))
      return in.fail("invalid type definition: field delta");
    num += static_cast<int64_t>(d);
    if (!field(static_cast<int>(num))) return false;
  }
}

bool readName(MessageInput& in, std::string& name) {
  std::string_view s;
  if (!in.readBytes(s) || !in.charge(s.size(), "names")) return false;
  name.assign(s);
  return true;
}

// The header of every form: the type's name and its identifier again (the message's one is
// used).
bool readHeader(MessageInput& in, WireType& t) {
  return readStruct(in, 1, [&](int f) {
    if (f == 0) return readName(in, t.name);
    int64_t id;
    return in.readInt(id);
  });
}

}  // namespace

const std::vector<int>* WireType::matchFor(const LocalType& lt, MessageInput& in) {
  // Matches are keyed by the LocalType's address, so a local type must stay in place while this
  // table is used.
  for (auto& m : matches_)
    if (m.first == &lt) return &m.second;
  // The deque's first block, then one entry and its indices.
  const uint64_t cost = (matches_.empty() ? kDequeBlock : 0) + sizeof(matches_.front()) +
                        fields.size() * sizeof(int);
  if (!in.charge(cost, "field matching")) return nullptr;
  std::vector<int> idx(fields.size(), -1);
  // Fields pair by exact name and types are not compared here. Wire fields {b, c} against local
  // {a, b} give {1, -1}.
  for (size_t i = 0; i < fields.size(); ++i)
    for (size_t j = 0; j < lt.fields.size(); ++j)
      if (lt.fields[j].name == fields[i].name) idx[i] = static_cast<int>(j);
  matches_.emplace_back(&lt, std::move(idx));
  return &matches_.back().second;
}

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

int64_t definedId(int64_t wireId) {
  // Negating the minimum would overflow, which is undefined behaviour.
  return wireId == std::numeric_limits<int64_t>::min() ? 0 : -wireId;
}

bool WireTypes::define(MessageInput& in, int64_t wireId) {
  const int64_t id = definedId(wireId);
  // This also refuses a wireId that is not negative: 70 gives -70, below the first user id.
  if (id < wire::kFirstUserId)
    return in.fail("definition of reserved type id " + std::to_string(id));
  if (types_.count(id)) return in.fail("duplicate definition of type id " + std::to_string(id));
  if (types_.size() >= maxTypes_)
    return in.fail("more than " + std::to_string(maxTypes_) + " type definitions");
  if (!in.charge(kTypeEntry, "type definitions")) return false;
  // Filled locally and stored only after the last check, so a failed definition leaves no entry.
  WireType t;
  int forms = 0;
  bool ok = readStruct(in, 6, [&](int form) {
    ++forms;
    switch (form) {
      case 0:
        t.form = WireType::Array;
        return readStruct(in, 2, [&](int f) {
          if (f == 0) return readHeader(in, t);
          return f == 1 ? in.readInt(t.elem) : in.readInt(t.length);
        });
      case 1:
        t.form = WireType::List;
        return readStruct(in, 1,
                          [&](int f) { return f == 0 ? readHeader(in, t) : in.readInt(t.elem); });
      case 2:
        t.form = WireType::Record;
        return readStruct(in, 1, [&](int f) {
          if (f == 0) return readHeader(in, t);
          uint64_t n;
          // The count comes from the sender, so it is charged before resize allocates that many
          // fields.
          if (!in.readCount(n, 1, "field") || !in.charge(n * sizeof(WireField), "fields"))
            return false;
          t.fields.resize(static_cast<size_t>(n));
          for (auto& wf : t.fields) {
            bool fine = readStruct(
                in, 1, [&](int g) { return g == 1 ? in.readInt(wf.id) : readName(in, wf.name); });
            if (!fine) return false;
          }
          return true;
        });
      case 3:
        t.form = WireType::Map;
        return readStruct(in, 2, [&](int f) {
          if (f == 0) return readHeader(in, t);
          return f == 1 ? in.readInt(t.key) : in.readInt(t.elem);
        });
      // Forms 4 to 6 land here, 6 being the limit given to readStruct; only their header is read.
      default:
        t.form = WireType::Opaque;
        return readStruct(in, 0, [&](int) { return readHeader(in, t); });
    }
  });
  if (!ok) return false;
  // An empty record gives 0 forms and two forms would mix their members in t; both are refused.
  if (forms != 1) return in.fail("invalid type definition for id " + std::to_string(id));
  if (t.form == WireType::Array && t.length < 0)
    return in.fail("invalid array length " + std::to_string(t.length));
  types_.emplace(id, std::move(t));
  return true;
}

bool WireTypes::defineMessage(MessageInput& in, int64_t wireId) {
  if (!define(in, wireId)) return false;
  // define has already stored the type by now, so a failure here leaves it in the table.
  if (in.left() != 0)
    return in.fail(std::to_string(in.left()) + " bytes left over after the definition of type id " +
                   std::to_string(definedId(wireId)));
  return true;
}

WireType* WireTypes::lookup(int64_t id) {
  auto it = types_.find(id);
  return it == types_.end() ? nullptr : &it->second;
}

// Gives a name without expanding the type, so describing a record that contains itself still ends.
// An unknown or unnamed id 70 gives "#70".
std::string WireTypes::typeName(int64_t id) {
  if (const char* n = predefinedName(id)) return n;
  if (WireType* t = lookup(id); t && !t->name.empty()) return t->name;
  std::string s = "#";
  s += std::to_string(id);
  return s;
}

bool WireTypes::describe(int64_t id, MessageInput& in, std::string& out) {
  // at throws for an id that is not defined, so look it up first.
  const WireType& t = types_.at(id);
  auto put = [&](const std::string& s) { return in.appendText(out, s); };
  if (!put("type " + std::to_string(id) + " " + t.name + " = ")) return false;
  switch (t.form) {
    case WireType::Array:
      return put("array " + std::to_string(t.length) + " of " + typeName(t.elem));
    case WireType::List:
      return put("list of " + typeName(t.elem));
    case WireType::Map:
      return put("map of " + typeName(t.key) + " to " + typeName(t.elem));
    case WireType::Opaque:
      return put("opaque");
    case WireType::Record:
      if (!put("record {")) return false;
      for (size_t i = 0; i < t.fields.size(); ++i) {
        // Fields X of type int and Y of unnamed type 70 print as "record { X int; Y #70 }"; no
        // fields print as "record {}".
        if (!put((i ? "; " : " ") + t.fields[i].name + " " + typeName(t.fields[i].id)))
          return false;
      }
      return put(t.fields.empty() ? "}" : " }");
  }
  return true;
}

}  // namespace proto::detail
