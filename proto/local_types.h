// Run-time descriptions of the local records (internal to the codec and the tools).
//
// The encoder derives the wire definitions and type identifiers from these, the decoder matches
// a sender's fields against them by name, and quarvel-wire prints values through them. Each
// description is built once, on first use (thread-safe), and never changes. The descriptions of
// the records are in record_types.cpp, built with local_type_builder.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace proto::wire {
class Buffer;
}

namespace proto::detail {

// Writes the value encoding of the record at rec (its fields and the closing 0) at the cursor p
// of b (Buffer::end() or beyond) and returns the cursor after it; b grows as needed and its size
// is left for the caller to set.
using RecordEncodeFn = uint8_t* (*)(wire::Buffer& b, uint8_t* p, const void* rec);

enum class Kind : uint8_t { Bool, Int, Uint, Float, String, Array, List, Record };

struct LocalType;

struct LocalField {
  std::string name;
  const LocalType* type = nullptr;
  bool optional = false;
  // The field inside a record object. For an optional field: `get` gives the held record or
  // null when absent, `emplace` creates it if absent and gives it, `reset` makes it absent.
  // Any other field lies `offset` bytes into its record.
  const void* (*get)(const void* rec) = nullptr;
  size_t offset = 0;
  void* (*emplace)(void* rec) = nullptr;
  void (*reset)(void* rec) = nullptr;
};

struct LocalType {
  Kind kind = Kind::Bool;
  uint8_t width = 0;     // bytes, for Int, Uint and Float
  std::string name;      // record name ("Msg"), or written form ("[]proto.Edit", "[3]float64")
  std::string elemName;  // how this type is written inside a list or array name
  // Array and List.
  const LocalType* elem = nullptr;
  size_t length = 0;  // Array
  size_t stride = 0;  // bytes between elements
  size_t (*count)(const void* obj) = nullptr;
  const void* (*data)(const void* obj) = nullptr;
  // List: replaces the contents with n zero elements and returns the first.
  void* (*resize)(void* obj, size_t n) = nullptr;
  // Record.
  std::vector<LocalField> fields;
  RecordEncodeFn encode = nullptr;
  // Whether the value at obj is the zero value of this type.
  bool isZero(const void* obj) const;
};

// The description of Msg (and through it every record Msg reaches).
const LocalType& msgType();

}  // namespace proto::detail
