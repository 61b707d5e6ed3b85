// How record descriptions are built from the C++ records (internal: record_types.cpp is the one
// file that instantiates these templates).
//
// typeOf<T>() gives the one description of T, built on first use under the compiler's lock for
// function-local statics and never changed afterwards. Scalars, std::array, std::vector and
// std::optional map to the kinds of LocalType; a record is described by its describe<T>
// specialization through Fields, which also gives it its encoder (record_encoding.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "proto/local_types.h"
#include "proto/record_encoding.h"

namespace proto::detail::build {

// Fills the description of the record T: its name and its fields in declaration order. One
// specialization per record, each declared before any record that holds it.
template <class T>
void describe(LocalType& t);

template <class T>
const LocalType& typeOf();

inline LocalType scalar(Kind k, uint8_t width, const char* name) {
  LocalType t;
  t.kind = k;
  t.width = width;
  t.name = name;
  t.elemName = name;
  return t;
}

template <class T>
LocalType makeType() {
  if constexpr (std::is_same_v<T, bool>) {
    return scalar(Kind::Bool, 1, "bool");
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return scalar(Kind::Int, 8, "int64");
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return scalar(Kind::Int, 4, "int32");
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return scalar(Kind::Uint, 1, "uint8");
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return scalar(Kind::Uint, 2, "uint16");
  } else if constexpr (std::is_same_v<T, double>) {
    return scalar(Kind::Float, 8, "float64");
  } else if constexpr (std::is_same_v<T, float>) {
    return scalar(Kind::Float, 4, "float32");
  } else if constexpr (std::is_same_v<T, std::string>) {
    return scalar(Kind::String, 0, "string");
  } else {
    LocalType t;
    t.kind = Kind::Record;
    describe<T>(t);
    t.elemName = "proto." + t.name;
    return t;
  }
}

template <class E, size_t N>
LocalType makeArray() {
  LocalType t;
  t.kind = Kind::Array;
  t.elem = &typeOf<E>();
  t.length = N;
  t.stride = sizeof(E);
  t.name = "[" + std::to_string(N) + "]" + t.elem->elemName;
  t.elemName = t.name;
  t.count = [](const void*) -> size_t { return N; };
  t.data = [](const void* o) -> const void* {
    return static_cast<const std::array<E, N>*>(o)->data();
  };
  return t;
}

template <class E>
LocalType makeList() {
  LocalType t;
  t.kind = Kind::List;
  t.elem = &typeOf<E>();
  t.stride = sizeof(E);
  t.name = "[]" + t.elem->elemName;
  t.elemName = t.name;
  t.count = [](const void* o) -> size_t { return static_cast<const std::vector<E>*>(o)->size(); };
  t.data = [](const void* o) -> const void* {
    return static_cast<const std::vector<E>*>(o)->data();
  };
  t.resize = [](void* o, size_t n) -> void* {
    auto* v = static_cast<std::vector<E>*>(o);
    v->clear();
    v->resize(n);
    return v->data();
  };
  return t;
}

template <class T>
struct TypeOf {
  static const LocalType& get() {
    static const LocalType t = makeType<T>();
    return t;
  }
};
template <class E, size_t N>
struct TypeOf<std::array<E, N>> {
  static const LocalType& get() {
    static const LocalType t = makeArray<E, N>();
    return t;
  }
};
template <class E>
struct TypeOf<std::vector<E>> {
  static const LocalType& get() {
    static const LocalType t = makeList<E>();
    return t;
  }
};

template <class T>
const LocalType& typeOf() {
  return TypeOf<T>::get();
}

// Converts to any type: an aggregate's braced initialiser takes as many of these as the record
// has fields, and no more (each initialises one whole field, arrays and records included).
struct AnyField {
  template <class T>
  operator T() const;
};

// The number of fields of the aggregate R.
template <class R, class... Given>
consteval size_t fieldCount() {
  if constexpr (requires { R{Given{}..., AnyField{}}; }) {
    return fieldCount<R, Given..., AnyField>();
  } else {
    return sizeof...(Given);
  }
}

// Adds one field per call, in declaration order, and remembers the members added so far in its
// type; end() installs the record's encoder, compiled for exactly those members:
//   Fields<R>(t, "R").add<&R::A>("A").add<&R::B>("B").end();
struct FieldsContinued {};

template <class R, auto... Ms>
class Fields {
 public:
  explicit Fields(LocalType& t, const char* name) : t_(t) { t_.name = name; }

  template <auto M>
  Fields<R, Ms..., M> add(const char* name) {
    using F = std::remove_cvref_t<decltype(std::declval<R&>().*M)>;
    LocalField f;
    f.name = name;
    f.get = [](const void* r) -> const void* { return &(static_cast<const R*>(r)->*M); };
    if constexpr (IsOptional<F>::value) {
      using V = typename F::value_type;
      f.optional = true;
      f.type = &typeOf<V>();
      f.get = [](const void* r) -> const void* {
        const auto& o = static_cast<const R*>(r)->*M;
        return o ? &*o : nullptr;
      };
      f.emplace = [](void* r) -> void* {
        auto& o = static_cast<R*>(r)->*M;
        if (!o) o.emplace();
        return &*o;
      };
      f.reset = [](void* r) { (static_cast<R*>(r)->*M).reset(); };
    } else {
      f.type = &typeOf<F>();
      const R probe{};
      f.offset = static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*M)) -
                                     reinterpret_cast<const char*>(&probe));
    }
    t_.fields.push_back(std::move(f));
    return Fields<R, Ms..., M>(t_, FieldsContinued{});
  }

  void end() {
    // A field added to a record in msg.h and forgotten here would silently never be sent.
    static_assert(sizeof...(Ms) == fieldCount<R>(),
                  "a record's description must name each of its fields, in declaration order");
    t_.encode = &RecordEncoder<R, Ms...>::encode;
  }

 private:
  template <class, auto...>
  friend class Fields;
  Fields(LocalType& t, FieldsContinued) : t_(t) {}

  LocalType& t_;
};

}  // namespace proto::detail::build
