// Operations on record descriptions; the descriptions themselves are in record_types.cpp.
#include "proto/local_types.h"

#include <string>

namespace proto::detail {

// Tells whether a value equals its type's zero value, by reading obj as the C++ type that kind and
// width select and recursing through array elements and record fields. An array of three zeros is
// zero, but a list holding a single 0 is not, since only its count matters. Likewise a present
// optional makes its record non-zero even when the held value is itself all zeros.
bool LocalType::isZero(const void* obj) const {
  switch (kind) {
    case Kind::Bool:
      return !*static_cast<const bool*>(obj);
    case Kind::Int:
      return width == 8 ? *static_cast<const int64_t*>(obj) == 0
                        : *static_cast<const int32_t*>(obj) == 0;
    case Kind::Uint:
      return width == 1 ? *static_cast<const uint8_t*>(obj) == 0
                        : *static_cast<const uint16_t*>(obj) == 0;
    case Kind::Float:
      return width == 8 ? *static_cast<const double*>(obj) == 0
                        : *static_cast<const float*>(obj) == 0;
    case Kind::String:
      return static_cast<const std::string*>(obj)->empty();
    case Kind::List:
      return count(obj) == 0;
    case Kind::Array: {
      const auto* p = static_cast<const uint8_t*>(data(obj));
      for (size_t i = 0; i < length; ++i)
        if (!elem->isZero(p + i * stride)) return false;
      return true;
    }
    case Kind::Record:
      for (const LocalField& f : fields) {
        const void* v = f.get(obj);
        if (f.optional ? v != nullptr : !f.type->isZero(v)) return false;
      }
      return true;
  }
  return true;
}

}  // namespace proto::detail
