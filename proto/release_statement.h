// Release statements: what the server serves beside each program as NAME.sig. A statement says
// which program a file is (its role), how new it is (a release number the operator only ever
// raises), how big it is and which bytes it is (the file's full SHA-256), and carries an ECDSA
// P-256 signature over exactly those lines. Pure and portable; any thread may call these. A
// statement comes from the network, so it is read under a size limit and every deviation from the
// one form below is refused.
//
// The form: six lines, each ending in a line feed, nothing before or after:
//   quarvel release statement 2
//   role game                           (or: role launcher)
//   release 42                          (decimal, 0 .. 2^64-1, no sign, no leading zero)
//   size 1048576                        (the file's bytes, decimal, 0 .. 2^63-1, no leading zero)
//   sha256 <64 lowercase hex digits>
//   signature <base64 of the DER ECDSA-Sig-Value over the first five lines>
// The signed bytes are the first five lines with their line feeds (`head -n 5 NAME.sig`), so
// the openssl command line and standard tools can make and check a statement (server/README.md).
// The size is what bounds a download before its first byte: the launcher reads the statement
// first and never takes more bytes than it names, so a statement without the size line (such as
// one headed `quarvel release statement 1`) is refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/digest.h"
#include "base/result.h"
#include "proto/signature_format.h"

namespace proto {

enum class ReleaseRole { Game, Launcher };

struct ReleaseStatement {
  ReleaseRole role = ReleaseRole::Game;
  uint64_t release = 0;
  uint64_t size = 0;  // at most kMaxStatedSize
  quarvel::Sha256Digest sha256{};
  EcSignature signature{};   // r then s
  std::string signatureDer;  // the same as served (DER), for verifiers that take that form
  std::string signedPart;    // the bytes the signature covers
};

// The largest size a statement may name: what a signed 64-bit file offset holds.
inline constexpr uint64_t kMaxStatedSize = (uint64_t{1} << 63) - 1;

// Far above the ~270 bytes the longest statement takes; a longer .sig is not read at all.
inline constexpr size_t kMaxStatementBytes = 512;

// "game" / "launcher", as written in a statement and taken by quarvel-sign.
std::string_view roleName(ReleaseRole role);
std::optional<ReleaseRole> roleFromName(std::string_view name);

// The five signed lines for a file of `size` bytes.
std::string releaseStatementBody(ReleaseRole role, uint64_t release, uint64_t size,
                                 const quarvel::Sha256Digest& sha256);
// `body` followed by its signature line; `derSignature` is what ECDSA signing returned.
std::string signedReleaseStatement(std::string_view body, std::string_view derSignature);

// Reads a statement. Anything but the exact form fails with BadData and a text saying what.
quarvel::Result<ReleaseStatement> parseReleaseStatement(std::string_view bytes);

// Whether a statement whose signature has already been checked may be fetched at all: it is for
// `want` and its release is not below `highestAccepted` (the highest this installation took for
// that role, or the build's floor; equal is fine, the same release is checked again before every
// start). Wrong role: BadData; an older release: Stale. Checked before a byte of the file is read.
quarvel::Result<void> statementAllows(const ReleaseStatement& s, ReleaseRole want,
                                      uint64_t highestAccepted);

// statementAllows, and the file (`fileSize` bytes with the digest `fileSha256`) is the one the
// statement names. Other bytes or another size: BadData.
quarvel::Result<void> statementAdmits(const ReleaseStatement& s, ReleaseRole want,
                                      uint64_t fileSize, const quarvel::Sha256Digest& fileSha256,
                                      uint64_t highestAccepted);

}  // namespace proto
