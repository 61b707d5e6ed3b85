// The value encoding of a record, generated at compile time from its list of fields (internal:
// local_type_builder.h installs one per record description).
//
// Each field's zero test and encoding are inlined with its type known, so encoding a record is
// one straight pass over its members, writing at a cursor (wire::Buffer) whose room is checked
// once for all the record's deltas and scalars and again only after a field of variable length;
// a nested record is one call through its description. The bytes are exactly those of the
// format: fields in ascending order, each as its number's delta and its value; zero values left
// out except inline records and fixed-size arrays, which are always written, and present
// optional records, which are written even when all zero.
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
                                  !IsArray<T>::value && !IsList<T>::value &&
                                  !IsOptional<T>::value;

using wire::Buffer;

// The encoder of a record type, installed when its description was built.
template <class T>
RecordEncodeFn recordEncoder() {
  return typeOf<T>().encode;
}

// Scalars: at most Buffer::kMaxUint bytes, written without a room check of their own.
QV_INLINE uint8_t* encodeScalar(uint8_t* p, bool v) {
  *p = v ? 1 : 0;
  return p + 1;
}
QV_INLINE uint8_t* encodeScalar(uint8_t* p, int64_t v) { return wire::writeIntAt(p, v); }
QV_INLINE uint8_t* encodeScalar(uint8_t* p, int32_t v) { return wire::writeIntAt(p, v); }
QV_INLINE uint8_t* encodeScalar(uint8_t* p, uint8_t v) { return wire::writeUintAt(p, v); }
QV_INLINE uint8_t* encodeScalar(uint8_t* p, uint16_t v) { return wire::writeUintAt(p, v); }
QV_INLINE uint8_t* encodeScalar(uint8_t* p, double v) { return wire::writeFloatAt(p, v); }
QV_INLINE uint8_t* encodeScalar(uint8_t* p, float v) {
  return wire::writeFloatAt(p, static_cast<double>(v));
}

// Everything else checks its own room.
QV_INLINE uint8_t* encodeValue(Buffer& b, uint8_t* p, const std::string& s) {
  p = b.room(p, Buffer::kMaxUint + s.size());
  p = wire::writeUintAt(p, s.size());
  wire::copyBytes(p, s.data(), s.size());
  return p + s.size();
}

template <class R>
  requires kIsRecord<R>
uint8_t* encodeValue(Buffer& b, uint8_t* p, const R& r) {
  return recordEncoder<R>()(b, p, &r);
}

// Arrays and lists: the count, then every element (zeros included) without deltas.
template <class E>
uint8_t* encodeElements(Buffer& b, uint8_t* p, const E* e, size_t n) {
  p = b.room(p, Buffer::kMaxUint);
  p = wire::writeUintAt(p, n);
  if constexpr (std::is_arithmetic_v<E>) {
    for (size_t i = 0; i < n; ++i) p = encodeScalar(b.room(p, Buffer::kMaxUint), e[i]);
  } else if constexpr (kIsRecord<E>) {
    const RecordEncodeFn encode = recordEncoder<E>();
    for (size_t i = 0; i < n; ++i) p = encode(b, p, &e[i]);
  } else {
    for (size_t i = 0; i < n; ++i) p = encodeValue(b, p, e[i]);
  }
  return p;
}
template <class E, size_t N>
uint8_t* encodeValue(Buffer& b, uint8_t* p, const std::array<E, N>& a) {
  return encodeElements(b, p, a.data(), N);
}
template <class E>
uint8_t* encodeValue(Buffer& b, uint8_t* p, const std::vector<E>& v) {
  return encodeElements(b, p, v.data(), v.size());
}

// What a field may write within the room its record checked on entry: its delta, and a scalar's
// value.
template <class F>
inline constexpr size_t kFieldRoom = std::is_arithmetic_v<F> ? 1 + Buffer::kMaxUint : 1;

// Field `Number` (0-based) of a record whose room is `Room`; prev is the number + 1 of the last
// field written. Records have far fewer than 128 fields, so a delta is always one byte.
template <size_t Number, size_t Room, class F>
QV_INLINE uint8_t* encodeField(Buffer& b, uint8_t* p, const F& v, size_t& prev) {
  static_assert(Number < 127, "a field delta must fit in one byte");
  if constexpr (IsOptional<F>::value) {
    if (!v) return p;
  } else if constexpr (std::is_arithmetic_v<F>) {
    if (v == 0) return p;  // floats compare: -0.0 is left out, NaN written
  } else if constexpr (std::is_same_v<F, std::string> || IsList<F>::value) {
    if (v.empty()) return p;
  }
  *p++ = static_cast<uint8_t>(Number + 1 - prev);
  prev = Number + 1;
  if constexpr (std::is_arithmetic_v<F>) {
    return encodeScalar(p, v);
  } else if constexpr (std::is_same_v<F, std::string>) {
    // One room check for the string and for what the record's later fields may need.
    p = b.room(p, Buffer::kMaxUint + v.size() + Room);
    p = wire::writeUintAt(p, v.size());
    wire::copyBytes(p, v.data(), v.size());
    return p + v.size();
  } else {
    if constexpr (IsOptional<F>::value) {
      p = encodeValue(b, p, *v);
    } else {
      p = encodeValue(b, p, v);
    }
    // The value may have used the room the record checked for the fields after it.
    return b.room(p, Room);
  }
}

// The encoder of record R whose fields, in order, are the members Ms.
template <class R, auto... Ms>
struct RecordEncoder {
  // Every delta and scalar value of the record at its longest, and the closing 0.
  static constexpr size_t kRoom =
      1 + (kFieldRoom<std::remove_cvref_t<decltype(std::declval<const R&>().*Ms)>> + ... + 0);

  static uint8_t* encode(Buffer& b, uint8_t* p, const void* obj) {
    const R& r = *static_cast<const R*>(obj);
    p = b.room(p, kRoom);
    size_t prev = 0;
    [&]<size_t... Is>(std::index_sequence<Is...>) {
      ((p = encodeField<Is, kRoom>(b, p, r.*Ms, prev)), ...);
    }(std::index_sequence_for<decltype(Ms)...>{});
    *p = 0;
    return p + 1;
  }
};

}  // namespace proto::detail::build
