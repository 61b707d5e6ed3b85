// The sender's type definitions as one stream announces them (internal to the codec).
//
// The identifiers are the sender's own; nothing here assumes they match ours. Entries are never
// removed or replaced, so a WireType reference stays valid for the life of the table even while
// a dynamic value adds definitions in the middle of a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "proto/local_types.h"
#include "proto/message_input.h"

namespace proto::detail {

struct WireField {
  std::string name;
  int64_t id = 0;
};

// One definition received from the sender.
struct WireType {
  enum Form { Array, List, Record, Map, Opaque } form = Record;
  std::string name;
  int64_t elem = 0, key = 0;
  int64_t length = 0;  // Array; never negative
  std::vector<WireField> fields;

  // For a Record: the index of the local field of `lt` that has the name of each wire field, or
  // -1 where `lt` has none. Computed once per local type, its memory charged to the current
  // message of `in`; null (and `in` failed) when that budget cannot pay. The vector stays valid.
  const std::vector<int>* matchFor(const LocalType& lt, MessageInput& in);

 private:
  // A deque: compiling a match for a nested value must not move the ones in use.
  std::deque<std::pair<const LocalType*, std::vector<int>>> matches_;
};

// The name of a predefined identifier (bool, int... interface), or null.
const char* predefinedName(int64_t id);

// A definition is introduced by minus the identifier it defines. The most negative identifier
// has no positive counterpart; it stands for 0, which no sender may define.
int64_t definedId(int64_t wireId);

class WireTypes {
 public:
  explicit WireTypes(size_t maxTypes) : maxTypes_(maxTypes) {}

  // Reads, from the current message of `in`, the definition record of the type that `wireId`
  // (negative) introduces and stores it. Fails (through `in`) for an identifier below 64 or
  // already defined, beyond the type limit, or a malformed definition record.
  bool define(MessageInput& in, int64_t wireId);
  // The same for a whole definition message: nothing may follow the definition record (in the
  // message, or in the range MessageInput::narrow set for one carried inside a value).
  bool defineMessage(MessageInput& in, int64_t wireId);

  // The definition of id, or null.
  WireType* lookup(int64_t id);
  // A predefined name, the sender's name of the type, or "#id".
  std::string typeName(int64_t id);
  // Appends "type ID NAME = FORM" for a defined id to out, charging the text to the current
  // message of `in` as it goes (names are the sender's and may be long). False when the budget
  // cannot pay.
  bool describe(int64_t id, MessageInput& in, std::string& out);

 private:
  std::unordered_map<int64_t, WireType> types_;
  size_t maxTypes_;
};

}  // namespace proto::detail
