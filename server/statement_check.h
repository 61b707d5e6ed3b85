// What `quarvel-server publish` checks of a release statement (NAME.sig) before it takes it
// along with its program. The launcher is the judge that matters (launcher/net/
// release_statement.h); publishing only refuses a statement that cannot be right for the file
// beside it, so an operator learns of a mistake before players do.
//
// Read: at most 4 KiB of lines, each ending in a line feed; the first `quarvel release statement
// 1` or `quarvel release statement 2`; then `KEY VALUE` lines, each key once: `role`, `release`,
// `sha256` and `signature` required, `size` optional (form 2 adds it), no other key, and the
// signature line last. Checked: the role is the program's, the SHA-256 is that of the program's
// bytes, the size (when present) is theirs, and, when a key is given, the signature (base64 DER
// ECDSA P-256 over SHA-256) verifies over every line before the signature line under that key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace server {

struct StatementFacts {
  int form = 0;  // 1 or 2, from the first line
  std::string role;
  uint64_t release = 0;
  std::string sha256;  // 64 lowercase hex digits
  std::optional<int64_t> size;
  std::string signedPart;    // the lines before the signature line
  std::string signatureB64;  // the signature line's value
};

inline constexpr size_t kMaxStatementText = 4096;

quarvel::Result<StatementFacts> readStatement(std::string_view text);

// The statement against the program: `role` ("game" or "launcher"), its full SHA-256 (hex) and
// size. `key` (empty: none) is the public key in the form quarvel-sign prints (base64 DER) or the
// path of a PEM file. BadData with a text that says what does not match.
quarvel::Result<void> checkStatement(const StatementFacts& s, std::string_view role,
                                     const std::string& sha256, int64_t size,
                                     const std::string& key);

}  // namespace server
