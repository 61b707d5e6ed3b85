// What `quarvel-server publish` checks of a release statement (NAME.sig) before it takes it
// along with its program. The launcher is the judge that matters, and the statement is read by
// the reader the launcher uses (proto/release_statement.h: the form, and only that form);
// publishing refuses a statement that cannot be right for the file beside it, so an operator
// learns of a mistake before players do. Checked: the role is the program's, the size and SHA-256
// are the program's bytes', and, when a key is given, the signature verifies under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "proto/release_statement.h"

namespace server {

inline constexpr size_t kMaxStatementText = 4096;

quarvel::Result<proto::ReleaseStatement> readStatement(std::string_view text);

// The statement against the program: `role` ("game" or "launcher"), its full SHA-256 (hex) and
// size. `key` (empty: none) is the public key in the form quarvel-sign prints (base64 DER) or the
// path of a PEM file. BadData with a text that says what does not match.
quarvel::Result<void> checkStatement(const proto::ReleaseStatement& s, std::string_view role,
                                     const std::string& sha256, int64_t size,
                                     const std::string& key);

}  // namespace server
