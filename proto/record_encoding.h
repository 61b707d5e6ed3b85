// The value encoding of a record, generated at compile time from its list of fields (internal:
// local_type_builder.h installs one per record description).
//
// Each field's zero test and encoding are inlined with its type known, so encoding a record is
// one straight pass over its members; a nested record is one call through its description.
// The bytes are exactly those of the format: fields in ascending order, each as its number's
// delta and its value; zero values left out except inline records and fixed-size arrays, which
// are always written, and present optional records, which are written even when all zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "proto/local_types.h"
#include "proto/wire.h"

namespace proto::detail::build {

template <class T>
const LocalType& typeOf();

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

// Records are the class types that are none of the containers the format knows.
template <class T>
inline constexpr bool kIsRecord = std::is_class_v<T> && !std::is_same_v<T, std::string> &&
                                  !IsArray<T>::value && !IsList<T>::value && !IsOptional<T>::value;

// The encoder of a record type, installed when its description was built.
template <class T>
RecordEncodeFn recordEncoder() {
  return typeOf<T>().encode;
}

QV_INLINE void encodeValue(wire::Buffer& b, bool v) { b.putByte(v ? 1 : 0); }
QV_INLINE void encodeValue(wire::Buffer& b, int64_t v) { b.putInt(v); }
QV_INLINE void encodeValue(wire::Buffer& b, int32_t v) { b.putInt(v); }
QV_INLINE void encodeValue(wire::Buffer& b, uint8_t v) { b.putUint(v); }
QV_INLINE void encodeValue(wire::Buffer& b, uint16_t v) { b.putUint(v); }
QV_INLINE void encodeValue(wire::Buffer& b, double v) { b.putFloat(v); }
QV_INLINE void encodeValue(wire::Buffer& b, float v) { b.putFloat(static_cast<double>(v)); }
QV_INLINE void encodeValue(wire::Buffer& b, const std::string& v) { b.putString(v); }

template <class R>
requires kIsRecord<R>
void encodeValue(wire::Buffer& b, const R& r) { recordEncoder<R>()(b, &r); }

// Arrays and lists: the count, then every element (zeros included) without deltas.
template <class E>
void encodeElements(wire::Buffer& b, const E* p, size_t n) {
  b.putUint(n);
  if constexpr (kIsRecord<E>) {
    const RecordEncodeFn encode = recordEncoder<E>();
    for (size_t i = 0; i < n; ++i) encode(b, &p[i]);
  } else {
    for (size_t i = 0; i < n; ++i) encodeValue(b, p[i]);
  }
}
template <class E, size_t N>
void encodeValue(wire::Buffer& b, const std::array<E, N>& a) {
  encodeElements(b, a.data(), N);
}
template <class E>
void encodeValue(wire::Buffer& b, const std::vector<E>& v) {
  encodeElements(b, v.data(), v.size());
}

// Field number + 1 of field `Number` (0-based), written as the delta from the previous one.
// Records have far fewer than 128 fields, so a delta is always one byte.
template <size_t Number, class F>
QV_INLINE void encodeField(wire::Buffer& b, const F& v, size_t& prev) {
  static_assert(Number < 127, "a field delta must fit in one byte");
  if constexpr (IsOptional<F>::value) {
    if (!v) return;
  } else if constexpr (std::is_arithmetic_v<F>) {
    if (v == 0) return;  // floats compare: -0.0 is left out, NaN written
  } else if constexpr (std::is_same_v<F, std::string> || IsList<F>::value) {
    if (v.empty()) return;
  }
  b.putByte(static_cast<uint8_t>(Number + 1 - prev));
  prev = Number + 1;
  if constexpr (IsOptional<F>::value) {
    encodeValue(b, *v);
  } else {
    encodeValue(b, v);
  }
}

// The encoder of record R whose fields, in order, are the members Ms.
template <class R, auto... Ms>
struct RecordEncoder {
  static void encode(wire::Buffer& b, const void* obj) {
    const R& r = *static_cast<const R*>(obj);
    size_t prev = 0;
    [&]<size_t... Is>(std::index_sequence<Is...>) { (encodeField<Is>(b, r.*Ms, prev), ...); }
    (std::index_sequence_for<decltype(Ms)...>{});
    b.putByte(0);
  }
};

}  // namespace proto::detail::build
