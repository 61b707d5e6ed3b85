/*
 * Writes and reads the six-line signed release statement and decides whether one fits a wanted
 * program and file. The signing side builds the five-line body, signs it elsewhere and appends the
 * signature line. The reading side parses the bytes strictly into a ReleaseStatement, whose
 * signedPart and signature are then to be verified by the caller. Only after that do
 * statementAllows, before a download, and statementAdmits, once the file's size and digest are
 * known, give a meaningful answer.
 */
#include "proto/release_statement.h"

#include <vector>

namespace proto {

using quarvel::Error;
using quarvel::ErrorKind;
using quarvel::hexOf;
using quarvel::Result;
using quarvel::Sha256Digest;

namespace {

constexpr std::string_view kHeader = "quarvel release statement 2";
// parseReleaseStatement indexes lines[1] to lines[5] by hand, so a change here must follow there.
constexpr size_t kLines = 6;

Error bad(std::string text) {
  return Error{"release statement: " + std::move(text), ErrorKind::BadData};
}

// The value after "`key` " on `line`, or nothing when the line is not of that key.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
  // The length test comes first so that line[key.size()] is in range. "role" alone is refused;
  // "role " passes with an empty value, which the callers refuse.
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
    return std::nullopt;
  }
  return line.substr(key.size() + 1);
}

// A decimal number of `field` up to `max`: digits only, no leading zero.
Result<uint64_t> parseNumber(std::string_view field, std::string_view digits, uint64_t max,
                             const char* maxText) {
  const std::string name(field);
  // 20 digits is the length of 2^64-1, the largest value any field allows.
  if (digits.empty() || digits.size() > 20) return bad(name + ": not a number of 1 to 20 digits");
  if (digits.size() > 1 && digits[0] == '0') return bad(name + ": leading zero");
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return bad(name + ": not a decimal number");
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n never overflows. For max 2^63-1 and n = 922337203685477580,
    // a digit 7 passes and an 8 is refused. max must be at least 9, or max - d would wrap.
    if (n > (max - d) / 10) return bad(name + ": above " + maxText);
    n = n * 10 + d;
  }
  return n;
}

Result<Sha256Digest> parseDigest(std::string_view hex) {
  if (hex.size() != 64) return bad("sha256: not 64 hex digits");
  Sha256Digest out{};
  for (size_t i = 0; i < 64; ++i) {
    const char c = hex[i];
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      return bad("sha256: not lowercase hex");
    }
    // Even positions fill the high half of a byte, odd ones the low half: "a7" gives 160, then 160
    // | 7 = 167.
    out[i / 2] = static_cast<uint8_t>(out[i / 2] | (i % 2 ? v : v << 4));
  }
  return out;
}

}  // namespace

std::string_view roleName(ReleaseRole role) {
  return role == ReleaseRole::Game ? "game" : "launcher";
}

std::optional<ReleaseRole> roleFromName(std::string_view name) {
  if (name == "game") return ReleaseRole::Game;
  if (name == "launcher") return ReleaseRole::Launcher;
  return std::nullopt;
}

// The text must match what parseReleaseStatement expects line for line, including the final line
// feed, because the signature covers these exact bytes.
std::string releaseStatementBody(ReleaseRole role, uint64_t release, uint64_t size,
                                 const Sha256Digest& sha256) {
  std::string out(kHeader);
  out += "\nrole ";
  out += roleName(role);
  out += "\nrelease " + std::to_string(release) + "\nsize " + std::to_string(size) + "\nsha256 " +
         hexOf(sha256) + "\n";
  return out;
}

// Adds no separator, so `body` must already end in a line feed.
std::string signedReleaseStatement(std::string_view body, std::string_view derSignature) {
  return std::string(body) + "signature " + encodeBase64(derSignature) + "\n";
}

Result<ReleaseStatement> parseReleaseStatement(std::string_view bytes) {
  if (bytes.size() > kMaxStatementBytes) return bad("too long");
  std::vector<std::string_view> lines;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return bad("last line not ended");
    // Checked before storing, so a seventh line is refused as soon as it is found.
    if (lines.size() == kLines) return bad("more than six lines");
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  // Comes before the count, so a statement with another header is reported as another form, not as
  // too short.
  if (lines.empty() || lines[0] != kHeader) return bad("not a statement of this form");
  if (lines.size() < kLines) return bad("fewer than six lines");

  ReleaseStatement s;
  const auto role = valueOf(lines[1], "role");
  if (!role) return bad("second line is not the role");
  const auto roleValue = roleFromName(*role);
  if (!roleValue) return bad("unknown role");
  s.role = *roleValue;

  const auto release = valueOf(lines[2], "release");
  if (!release) return bad("third line is not the release");
  auto number = parseNumber("release", *release, UINT64_MAX, "2^64-1");
  if (!number) return number.error();
  s.release = *number;

  const auto size = valueOf(lines[3], "size");
  if (!size) return bad("fourth line is not the size");
  auto sizeValue = parseNumber("size", *size, kMaxStatedSize, "2^63-1");
  if (!sizeValue) return sizeValue.error();
  s.size = *sizeValue;

  const auto sha = valueOf(lines[4], "sha256");
  if (!sha) return bad("fifth line is not the sha256");
  auto digest = parseDigest(*sha);
  if (!digest) return digest.error();
  s.sha256 = *digest;

  const auto sig = valueOf(lines[5], "signature");
  if (!sig) return bad("sixth line is not the signature");
  // One spelling only: nothing but the base64 alphabet, so no two byte strings of a statement
  // carry the same signature.
  if (sig->empty()) return bad("signature: empty");
  auto der = decodeBase64Exact(*sig);
  if (!der) return bad("signature: " + der.error().text);
  auto ecdsa = parseSignature(*der);
  if (!ecdsa) return bad(ecdsa.error().text);
  s.signature = *ecdsa;
  // Moved only after parseSignature has read it.
  s.signatureDer = std::move(*der);

  // Cuts the sixth line and its line feed: with 270 bytes and a 106-byte last line, 163 remain.
  // Taken from the input rather than rebuilt, so the signature is checked over the bytes received.
  s.signedPart = std::string(bytes.substr(0, bytes.size() - lines[5].size() - 1));
  return s;
}

Result<void> statementAllows(const ReleaseStatement& s, ReleaseRole want,
                             uint64_t highestAccepted) {
  // The role goes first because highestAccepted is kept per role and means nothing for another
  // program's release.
  if (s.role != want) {
    return Error{"the statement is for the " + std::string(roleName(s.role)) + ", not the " +
                     std::string(roleName(want)),
                 ErrorKind::BadData};
  }
  // Strictly below: with 42 accepted, 42 passes again and 41 is Stale.
  if (s.release < highestAccepted) {
    return Error{"release " + std::to_string(s.release) + " is older than release " +
                     std::to_string(highestAccepted) + ", already accepted",
                 ErrorKind::Stale};
  }
  return {};
}

Result<void> statementAdmits(const ReleaseStatement& s, ReleaseRole want, uint64_t fileSize,
                             const Sha256Digest& fileSha256, uint64_t highestAccepted) {
  // A wrong role or an old release is reported ahead of any mismatch with the file.
  if (auto r = statementAllows(s, want, highestAccepted); !r) return r;
  if (s.sha256 != fileSha256) {
    return Error{"the statement names other bytes than the file's", ErrorKind::BadData};
  }
  if (s.size != fileSize) {
    return Error{"the statement names " + std::to_string(s.size) + " bytes, the file has " +
                     std::to_string(fileSize),
                 ErrorKind::BadData};
  }
  return {};
}

}  // namespace proto
