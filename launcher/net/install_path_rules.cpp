/*
 * Decides by text alone whether two paths name the same place. samePath runs both through
 * cleanPath, which splits off the volume, resolves the dot elements on a stack and joins what is
 * left with backslashes. The results are decoded to code points and compared pair by pair through
 * foldCase. Nothing is kept between calls; the fold table is constant.
 */
#include "launcher/net/install_path_rules.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace net {

namespace {

struct Fold {
  char32_t from, to;
};

// The entries must ascend by `from`: foldCase searches them by halves and would miss some in an
// unsorted table.
constexpr Fold kFolds[] = {
#include "launcher/net/install_case_folding.inc"
};

bool isSep(char c) { return c == '\\' || c == '/'; }

// Length of the volume at the start of `p`: "X:" or "\\server\share" (also "\\?\X:" and
// "\\.\device", which have the same shape). 0 when there is none.
size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    return 2;
  }
  if (p.size() >= 3 && isSep(p[0]) && isSep(p[1]) && !isSep(p[2])) {
    size_t i = 2;
    while (i < p.size() && !isSep(p[i])) ++i;  // server
    if (i >= p.size()) return p.size();
    ++i;
    // For "\\server\" this gives 8, so the last separator stays in the rest and makes the path
    // rooted.
    if (i >= p.size() || isSep(p[i])) return i - 1;  // no share name
    while (i < p.size() && !isSep(p[i])) ++i;        // share
    return i;
  }
  return 0;
}

// Code points of strict UTF-8 (no overlong forms, no surrogates); nullopt for anything else.
std::optional<std::u32string> decodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t c = 0, min = 0;
    if (b < 0x80) {
      len = 1, c = b;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, c = b & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + len > s.size()) return std::nullopt;
    for (int k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (cb & 0x3F);
    }
    // `min` catches overlong forms: the bytes C0 AF decode to 0x2F, below 0x80, and are refused.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out += c;
    i += len;
  }
  return out;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const size_t volLen = volumeLength(path);
  std::string out(path.substr(0, volLen));
  std::replace(out.begin(), out.end(), '/', '\\');
  const std::string_view rest = path.substr(volLen);
  // "C:a\.." ends as "C:" but "C:\a\.." as "C:\", because only the second has a separator right
  // after the volume.
  const bool rooted = !rest.empty() && isSep(rest[0]);

  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i])) ++i;
    size_t j = i;
    while (j < rest.size() && !isSep(rest[j])) ++j;
    const std::string_view e = rest.substr(i, j - i);
    i = j;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // A ".." is pushed only onto an empty stack or another "..", so kept ones always form a run
      // at the front.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
      continue;
    }
    parts.push_back(e);
  }

  if (rooted) out += '\\';
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '\\';
    out += parts[k];
  }
  if (out.empty()) out.push_back('.');  // not = ".": GCC 12 warns falsely (-Wrestrict) on that
  return out;
}

char32_t foldCase(char32_t c) {
  // The search may stop at a larger code point or at the end, hence the equality check below.
  const auto it = std::lower_bound(std::begin(kFolds), std::end(kFolds), c,
                                   [](const Fold& f, char32_t v) { return f.from < v; });
  return it != std::end(kFolds) && it->from == c ? it->to : c;
}

bool samePath(std::string_view a, std::string_view b) {
  const std::string ca = cleanPath(a), cb = cleanPath(b);
  const auto ua = decodeUtf8(ca), ub = decodeUtf8(cb);
  // If just one side fails to decode, the bytes differ too, so the answer is false.
  if (!ua || !ub) return ca == cb;
  return std::equal(ua->begin(), ua->end(), ub->begin(), ub->end(),
                    [](char32_t x, char32_t y) { return foldCase(x) == foldCase(y); });
}

}  // namespace net
