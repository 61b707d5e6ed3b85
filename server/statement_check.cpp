#include "server/statement_check.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "launcher/net/signature_format.h"
#include "tools/sign/openssl_keys.h"

namespace server {

using quarvel::Error;
using quarvel::ErrorKind;

namespace {

Error bad(const std::string& text) { return Error{"statement: " + text, ErrorKind::BadData}; }

bool decimal(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s[0] == '0')) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return false;
    n = n * 10 + d;
  }
  out = n;
  return true;
}

}  // namespace

quarvel::Result<StatementFacts> readStatement(std::string_view text) {
  if (text.size() > kMaxStatementText) return bad("longer than 4 KiB");
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return bad("last line not ended");
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (lines.empty()) return bad("empty");
  StatementFacts s;
  if (lines[0] == "quarvel release statement 1") {
    s.form = 1;
  } else if (lines[0] == "quarvel release statement 2") {
    s.form = 2;
  } else {
    return bad("first line is not \"quarvel release statement 1\" (or 2)");
  }
  std::set<std::string_view> seen;
  size_t signedEnd = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) return bad("line " + std::to_string(i + 1) +
                                                                  " is not KEY VALUE");
    const std::string_view key = line.substr(0, space), value = line.substr(space + 1);
    if (!seen.insert(key).second) return bad("\"" + std::string(key) + "\" twice");
    if (key == "signature" && i + 1 != lines.size()) return bad("signature not on the last line");
    if (key == "role") {
      if (value != "game" && value != "launcher") return bad("unknown role");
      s.role = value;
    } else if (key == "release") {
      if (!decimal(value, s.release)) return bad("release is not a number");
    } else if (key == "sha256") {
      if (value.size() != 64 || value.find_first_not_of("0123456789abcdef") != value.npos) {
        return bad("sha256 is not 64 lowercase hex digits");
      }
      s.sha256 = value;
    } else if (key == "size") {
      uint64_t n = 0;
      if (!decimal(value, n) || n > static_cast<uint64_t>(INT64_MAX)) {
        return bad("size is not a number");
      }
      s.size = static_cast<int64_t>(n);
    } else if (key == "signature") {
      if (value.empty()) return bad("empty signature");
      s.signatureB64 = value;
      signedEnd = static_cast<size_t>(line.data() - text.data());
    } else {
      return bad("unknown line \"" + std::string(key) + "\"");
    }
  }
  for (const char* key : {"role", "release", "sha256", "signature"}) {
    if (!seen.count(key)) return bad(std::string("no ") + key + " line");
  }
  s.signedPart = std::string(text.substr(0, signedEnd));
  return s;
}

quarvel::Result<void> checkStatement(const StatementFacts& s, std::string_view role,
                                     const std::string& sha256, int64_t size,
                                     const std::string& key) {
  if (s.role != role) {
    return bad("for the " + s.role + ", not the " + std::string(role));
  }
  if (s.sha256 != sha256) return bad("names other bytes (sha256 " + s.sha256 + ")");
  if (s.size && *s.size != size) {
    return bad("names " + std::to_string(*s.size) + " bytes, the program has " +
               std::to_string(size));
  }
  if (key.empty()) return {};
  quarvel::Result<sign::Key> k = Error{""};
  std::error_code ec;
  if (std::filesystem::is_regular_file(key, ec)) {
    std::ifstream in(key, std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    k = sign::loadKey(pem, key, /*needPrivate=*/false);
  } else {
    k = sign::keyFromText(key);
  }
  if (!k) return Error{"key: " + k.error().text};
  auto der = net::decodeBase64(s.signatureB64);
  if (!der) return bad("signature: " + der.error().text);
  if (auto r = sign::verifyBytes(k->get(), s.signedPart, *der); !r) {
    return bad("signature: " + r.error().text);
  }
  return {};
}

}  // namespace server
