/*
 * Splits an environment block into its entries, swaps one variable and joins the result into a new
 * block. Removal and sorting both run the caller's comparison on entryName, so they agree on which
 * names are equal.
 */
#include "launcher/net/environment.h"

#include <algorithm>

namespace net {

int compareNamesAscii(std::wstring_view a, std::wstring_view b) {
  const auto upper = [](wchar_t c) { return c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; };
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

std::vector<std::wstring> environmentEntries(std::wstring_view block) {
  std::vector<std::wstring> entries;
  while (!block.empty() && block.front() != L'\0') {
    const size_t end = std::min(block.find(L'\0'), block.size());
    entries.emplace_back(block.substr(0, end));
    // Clamped because a last entry without its zero has end == size, and end + 1 would step past
    // the view.
    block.remove_prefix(std::min(end + 1, block.size()));
  }
  return entries;
}

std::wstring_view entryName(std::wstring_view entry) {
  // "=C:=C:\dir" gives "=C:"; with no later '=' find returns npos and the whole entry is the name.
  return entry.substr(0, entry.find(L'=', 1));
}

std::wstring environmentWith(std::wstring_view block, std::wstring_view name,
                             std::wstring_view value, NameCompare compare) {
  std::vector<std::wstring> entries = environmentEntries(block);
  std::erase_if(entries, [&](const std::wstring& e) { return compare(entryName(e), name) == 0; });
  entries.push_back(std::wstring(name) + L"=" + std::wstring(value));
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const std::wstring& a, const std::wstring& b) {
                     return compare(entryName(a), entryName(b)) < 0;
                   });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out += L'\0';
  }
  // The list holds at least the new entry, so this zero follows another one.
  out += L'\0';
  return out;
}

}  // namespace net
