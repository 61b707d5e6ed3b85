// Member lookup shared by the lenient JSON readers of this folder (configuration and status).
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace net::detail {

inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The member of `object` that fills the field named `key`: the member with exactly that key if
// there is one, else the last member in document order whose key differs only in ASCII case.
// Null when there is none. The object must be an ordered_json so "last" means the document's.
inline const nlohmann::ordered_json* memberFor(const nlohmann::ordered_json& object,
                                               std::string_view key) {
  const nlohmann::ordered_json* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) return &it.value();
    if (equalsIgnoringAsciiCase(it.key(), key)) folded = &it.value();
  }
  return folded;
}

}  // namespace net::detail
