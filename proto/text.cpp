/*
 * Renders numbers, strings and whole messages as JSON text. A message is walked through its
 * runtime type description: the record writer chooses which fields to show, the value writer
 * formats each by kind, and the two call each other for nested data. Everything is appended to one
 * output string.
 */
#include "proto/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "base/utf8.h"
#include "proto/local_types.h"

namespace proto::text {

std::string number(double d) {
  char buf[64];
  // Without a precision argument to_chars picks the shortest round-trip form, which for a double
  // fits well within 64 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string jsonNumber(double d) {
  if (std::isnan(d)) return "\"NaN\"";
  if (std::isinf(d)) return d > 0 ? "\"+Inf\"" : "\"-Inf\"";
  return number(d);
}

// Widening first would show 0.1f as 0.10000000149011612; formatting the float itself gives 0.1.
std::string jsonNumber(float f) {
  if (std::isnan(f) || std::isinf(f)) return jsonNumber(static_cast<double>(f));
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

namespace {

const char kHex[] = "0123456789abcdef";

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<uint8_t>(s[i]);
    size_t n = quarvel::utf8SequenceLength(s, i);
    if (n == 0) {
      out += "\\udc";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  out += '"';
}

namespace {

using detail::Kind;
using detail::LocalType;

void valueJson(std::string& out, const LocalType& t, const void* obj);

void recordJson(std::string& out, const LocalType& t, const void* obj) {
  out += '{';
  bool first = true;
  for (const auto& f : t.fields) {
    const void* v = f.get(obj);
    // An absent optional field gives a null pointer and must be skipped before anything reads
    // through it; other fields are skipped when zero.
    if (f.optional ? v == nullptr : f.type->isZero(v)) continue;
    if (!first) out += ',';
    // Tracks fields written, not visited, so skipped leading fields leave no stray comma.
    first = false;
    appendJsonString(out, f.name);
    out += ':';
    valueJson(out, *f.type, v);
  }
  out += '}';
}

void valueJson(std::string& out, const LocalType& t, const void* obj) {
  switch (t.kind) {
    case Kind::Bool:
      out += *static_cast<const bool*>(obj) ? "true" : "false";
      break;
    case Kind::Int:
      out += std::to_string(t.width == 8 ? *static_cast<const int64_t*>(obj)
                                         : *static_cast<const int32_t*>(obj));
      break;
    case Kind::Uint:
      // to_string takes the byte as an integer, so 65 prints as 65 and not as the letter A.
      out += std::to_string(t.width == 1 ? *static_cast<const uint8_t*>(obj)
                                         : *static_cast<const uint16_t*>(obj));
      break;
    case Kind::Float:
      out += t.width == 8 ? jsonNumber(*static_cast<const double*>(obj))
                          : jsonNumber(*static_cast<const float*>(obj));
      break;
    case Kind::String:
      appendJsonString(out, *static_cast<const std::string*>(obj));
      break;
    case Kind::Array:
    case Kind::List: {
      size_t n = t.count(obj);
      const auto* p = static_cast<const uint8_t*>(t.data(obj));
      out += '[';
      for (size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        // Elements are found by byte offset: with a stride of 24, element 2 starts at byte 48.
        // Zero elements are written too, unlike zero fields, so positions in the list are kept.
        valueJson(out, *t.elem, p + i * t.stride);
      }
      out += ']';
      break;
    }
    case Kind::Record:
      recordJson(out, t, obj);
      break;
  }
}

}  // namespace

std::string msgJson(const Msg& m) {
  std::string out;
  recordJson(out, detail::msgType(), &m);
  return out;
}

}  // namespace proto::text
