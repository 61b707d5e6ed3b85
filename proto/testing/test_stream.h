// Test helpers: hand-built streams from an imaginary sender with definitions of its own, a
// splitter for what our encoder writes, and the dump of a whole stream. Test code only.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "proto/codec.h"
#include "proto/io.h"
#include "proto/wire.h"

namespace proto::testing {

inline std::string U(uint64_t v) {
  wire::Buffer b;
  b.putUint(v);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}
inline std::string I(int64_t v) { return U(wire::zigzag(v)); }
inline std::string F(double d) { return U(wire::floatBits(d)); }
inline std::string S(const std::string& s) { return U(s.size()) + s; }
// One message: its byte count, then the content.
inline std::string Message(const std::string& content) { return U(content.size()) + content; }

// Field 0 of every definition form: the header record (name, id).
inline std::string header(const std::string& name, int64_t id) {
  return U(1) + U(1) + S(name) + U(1) + I(id) + U(0);
}
inline std::string RecordDef(int64_t id, const std::string& name,
                             const std::vector<std::pair<std::string, int64_t>>& fields) {
  std::string c = I(-id) + U(3) + header(name, id);
  if (!fields.empty()) {
    c += U(1) + U(fields.size());
    for (const auto& [n, t] : fields) c += U(1) + S(n) + U(1) + I(t) + U(0);
  }
  return Message(c + U(0) + U(0));
}
inline std::string ListDef(int64_t id, const std::string& name, int64_t elem) {
  return Message(I(-id) + U(2) + header(name, id) + U(1) + I(elem) + U(0) + U(0));
}
inline std::string ArrayDef(int64_t id, const std::string& name, int64_t elem, int64_t len) {
  return Message(I(-id) + U(1) + header(name, id) + U(1) + I(elem) + U(1) + I(len) + U(0) + U(0));
}
inline std::string MapDef(int64_t id, const std::string& name, int64_t key, int64_t elem) {
  return Message(I(-id) + U(4) + header(name, id) + U(1) + I(key) + U(1) + I(elem) + U(0) + U(0));
}
// variant 0..2: the three opaque forms.
inline std::string OpaqueDef(int64_t id, const std::string& name, int variant = 0) {
  return Message(I(-id) + U(5 + variant) + header(name, id) + U(0) + U(0));
}
inline std::string Value(int64_t id, const std::string& record) { return Message(I(id) + record); }

// Splits a stream into its messages (content without the count). Stops at malformed input.
inline std::vector<std::string> splitMessages(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<uint8_t>(s[i++]);
    uint64_t n = b;
    if (b >= 128) {
      n = 0;
      for (int k = 0; k < 256 - b && i < s.size(); ++k) n = (n << 8) | static_cast<uint8_t>(s[i++]);
    }
    if (n > s.size() - i) break;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

// Every line StreamDecoder::Dump gives for a stream, and the text of the error that ended it
// ("" at a clean end).
inline std::pair<std::vector<std::string>, std::string> dumpAll(const std::string& bytes) {
  MemoryReader r(bytes);
  StreamDecoder dec(r);
  std::vector<std::string> lines;
  for (;;) {
    std::string line;
    auto res = dec.Dump(line);
    if (!res) return {lines, isEndOfStream(res.error()) ? "" : res.error().text};
    lines.push_back(line);
  }
}

inline std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    if (!h.empty()) h += ' ';
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}
inline std::string unhex(const std::string& h) {
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); ++i) {
    if (h[i] == ' ') continue;
    s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    ++i;
  }
  return s;
}

}  // namespace proto::testing
