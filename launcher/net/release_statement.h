// Release statements: what the server serves beside each program as NAME.sig. A statement says
// which program a file is (its role), how new it is (a release number the operator only ever
// raises) and which bytes it is (the file's full SHA-256), and carries an ECDSA P-256 signature
// over exactly those lines. Pure and portable; any thread may call these. A statement comes from
// the network, so it is read under a size limit and every deviation from the one form below is
// refused.
//
// The form: five lines, each ending in a line feed, nothing before or after:
//   quarvel release statement 1
//   role game                           (or: role launcher)
//   release 42                          (decimal, 0 .. 2^64-1, no sign, no leading zero)
//   sha256 <64 lowercase hex digits>
//   signature <base64 of the DER ECDSA-Sig-Value over the first four lines>
// The signed bytes are the first four lines with their line feeds (`head -n 4 NAME.sig`), so
// the openssl command line and standard tools can make and check a statement (server/README.md).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "launcher/net/signature_format.h"

namespace net {

enum class ReleaseRole { Game, Launcher };

using Sha256 = std::array<uint8_t, 32>;

struct ReleaseStatement {
  ReleaseRole role = ReleaseRole::Game;
  uint64_t release = 0;
  Sha256 sha256{};
  EcSignature signature{};   // r then s
  std::string signatureDer;  // the same as served (DER), for verifiers that take that form
  std::string signedPart;    // the bytes the signature covers
};

// Far above the ~250 bytes the longest statement takes; a longer .sig is not read at all.
inline constexpr size_t kMaxStatementBytes = 512;

// "game" / "launcher", as written in a statement and taken by quarvel-sign.
std::string_view roleName(ReleaseRole role);
std::optional<ReleaseRole> roleFromName(std::string_view name);

// The four signed lines for a file.
std::string releaseStatementBody(ReleaseRole role, uint64_t release, const Sha256& sha256);
// `body` followed by its signature line; `derSignature` is what ECDSA signing returned.
std::string signedReleaseStatement(std::string_view body, std::string_view derSignature);

// Reads a statement. Anything but the exact form fails with BadData and a text saying what.
quarvel::Result<ReleaseStatement> parseReleaseStatement(std::string_view bytes);

// Whether a statement whose signature has already been checked lets the launcher take a file:
// it is for `want`, it names `fileSha256`, and its release is not below `highestAccepted` (the
// highest this installation took for that role; equal is fine, the same release is checked
// again before every start). Wrong role or file: BadData; an older release: Stale.
quarvel::Result<void> statementAdmits(const ReleaseStatement& s, ReleaseRole want,
                                      const Sha256& fileSha256, uint64_t highestAccepted);

// The digest as 64 lowercase hex digits.
std::string hexOf(const Sha256& digest);

}  // namespace net
