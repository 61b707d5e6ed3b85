/*
 * Builds, parses and checks the text that ties a program's role and release number to the SHA-256
 * of its file. releaseStatementBody writes the part to be signed and signedReleaseStatement
 * appends the signature line; parseReleaseStatement takes the result apart and keeps the signed
 * bytes beside the decoded signature. Parsing is given no key, so a parsed statement is not yet a
 * verified one. statementAdmits compares only role, digest and release number, and does not look
 * at the signature either.
 */
#include "launcher/net/release_statement.h"

#include <vector>

namespace net {

using quarvel::Error;
using quarvel::ErrorKind;
using quarvel::Result;

namespace {

constexpr std::string_view kHeader = "quarvel release statement 1";

Error bad(std::string text) {
  return Error{"release statement: " + std::move(text), ErrorKind::BadData};
}

// The value after "`key` " on `line`, or nothing when the line is not of that key.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
  // The length test comes first because line[key.size()] is read last. A line of just the key and
  // a space passes with an empty value, which the callers refuse.
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
    return std::nullopt;
  }
  return line.substr(key.size() + 1);
}

Result<uint64_t> parseRelease(std::string_view digits) {
  // 2^64-1 has 20 digits, so longer input cannot fit.
  if (digits.empty() || digits.size() > 20) return bad("release: not a number of 1 to 20 digits");
  // Keeps one spelling per number; a single "0" is still accepted.
  if (digits.size() > 1 && digits[0] == '0') return bad("release: leading zero");
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return bad("release: not a decimal number");
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n never wraps. With n = 1844674407370955161 a last digit of 5
    // passes, giving exactly 2^64-1, while 6 lowers the limit to ...160 and is refused.
    if (n > (UINT64_MAX - d) / 10) return bad("release: above 2^64-1");
    n = n * 10 + d;
  }
  return n;
}

Result<Sha256> parseDigest(std::string_view hex) {
  if (hex.size() != 64) return bad("sha256: not 64 hex digits");
  Sha256 out{};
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
    // Even positions fill the high half of a byte and odd ones the low half. "a3" first stores
    // 0xA0, then ORs in 3; this relies on out starting zeroed.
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

std::string hexOf(const Sha256& digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (uint8_t b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string releaseStatementBody(ReleaseRole role, uint64_t release, const Sha256& sha256) {
  std::string out(kHeader);
  out += "\nrole ";
  out += roleName(role);
  out += "\nrelease " + std::to_string(release) + "\nsha256 " + hexOf(sha256) + "\n";
  return out;
}

// The body must already end with a newline, as releaseStatementBody's does, because the signature
// line is appended directly to it.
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
    // Checked before the push, so a sixth line is refused even when it is empty.
    if (lines.size() == 5) return bad("more than five lines");
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (lines.size() < 5) return bad("fewer than five lines");
  // Lines are split at '\n' alone, so a text with CR LF endings keeps its '\r' and fails here.
  if (lines[0] != kHeader) return bad("not a statement of this form");

  ReleaseStatement s;
  const auto role = valueOf(lines[1], "role");
  if (!role) return bad("second line is not the role");
  const auto roleValue = roleFromName(*role);
  if (!roleValue) return bad("unknown role");
  s.role = *roleValue;

  const auto release = valueOf(lines[2], "release");
  if (!release) return bad("third line is not the release");
  auto number = parseRelease(*release);
  if (!number) return number.error();
  s.release = *number;

  const auto sha = valueOf(lines[3], "sha256");
  if (!sha) return bad("fourth line is not the sha256");
  auto digest = parseDigest(*sha);
  if (!digest) return digest.error();
  s.sha256 = *digest;

  const auto sig = valueOf(lines[4], "signature");
  if (!sig) return bad("fifth line is not the signature");
  // decodeBase64 forgives white space at the ends; a statement has one spelling only.
  if (sig->empty() || sig->front() == ' ' || sig->back() == ' ' || sig->back() == '\r') {
    return bad("signature: white space");
  }
  auto der = decodeBase64(*sig);
  if (!der) return bad("signature: " + der.error().text);
  auto ecdsa = parseSignature(*der);
  if (!ecdsa) return bad(ecdsa.error().text);
  s.signature = *ecdsa;
  s.signatureDer = std::move(*der);

  // Removes the signature line and its newline but keeps the newline after the digest, so these
  // are the same bytes that releaseStatementBody produces for signing.
  s.signedPart = std::string(bytes.substr(0, bytes.size() - lines[4].size() - 1));
  return s;
}

// The error kind decides what the player reads: signatureFailureText turns Stale into
// kOlderRelease and BadData into kBadSignature. Role and digest are compared first, so Stale is
// reported only for a statement that fits this program and file.
Result<void> statementAdmits(const ReleaseStatement& s, ReleaseRole want, const Sha256& fileSha256,
                             uint64_t highestAccepted) {
  if (s.role != want) {
    return Error{"the statement is for the " + std::string(roleName(s.role)) + ", not the " +
                     std::string(roleName(want)),
                 ErrorKind::BadData};
  }
  if (s.sha256 != fileSha256) {
    return Error{"the statement names other bytes than the file's", ErrorKind::BadData};
  }
  // An equal number is admitted, so the current release can be taken again: with 5 accepted, 5
  // passes and 4 is stale.
  if (s.release < highestAccepted) {
    return Error{"release " + std::to_string(s.release) + " is older than release " +
                     std::to_string(highestAccepted) + ", already accepted",
                 ErrorKind::Stale};
  }
  return {};
}

}  // namespace net
