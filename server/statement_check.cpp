/*
 * Parses the text of a release statement, then holds the result against what is known of a
 * program. readStatement comes first, and its result feeds checkStatement, which stops at the
 * first mismatch and leaves the signature until last.
 */
#include "server/statement_check.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "proto/signature_format.h"
#include "server/openssl_keys.h"

namespace server {

using quarvel::Error;
using quarvel::ErrorKind;

namespace {

Error bad(const std::string& text) { return Error{"statement: " + text, ErrorKind::BadData}; }

}  // namespace

quarvel::Result<proto::ReleaseStatement> readStatement(std::string_view text) {
  // Tested before parsing, so the parser never sees oversized text: 4096 bytes pass, 4097 do not.
  if (text.size() > kMaxStatementText) return bad("longer than 4 KiB");
  auto s = proto::parseReleaseStatement(text);
  if (!s) return Error{s.error().text, ErrorKind::BadData};
  return s;
}

quarvel::Result<void> checkStatement(const proto::ReleaseStatement& s, std::string_view role,
                                     const std::string& sha256, int64_t size,
                                     const std::string& key) {
  if (proto::roleName(s.role) != role) {
    return bad("for the " + std::string(proto::roleName(s.role)) + ", not the " +
               std::string(role));
  }
  if (quarvel::hexOf(s.sha256) != sha256) {
    return bad("names other bytes (sha256 " + quarvel::hexOf(s.sha256) + ")");
  }
  // The sign is tested first because the cast would turn -1 into 2^64 - 1, a size a statement
  // could name.
  if (size < 0 || s.size != static_cast<uint64_t>(size)) {
    return bad("names " + std::to_string(s.size) + " bytes, the program has " +
               std::to_string(size));
  }
  if (key.empty()) return {};
  quarvel::Result<sign::Key> k = Error{""};
  std::error_code ec;
  // With `ec` a failed lookup yields false instead of throwing, so base64 too long for a file name
  // still reaches keyFromText.
  if (std::filesystem::is_regular_file(key, ec)) {
    std::ifstream in(key, std::ios::binary);
    const std::string pem{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    k = sign::loadKey(pem, key, /*needPrivate=*/false);
  } else {
    k = sign::keyFromText(key);
  }
  if (!k) return Error{"key: " + k.error().text};
  if (auto r = sign::verifyBytes(k->get(), s.signedPart, s.signatureDer); !r) {
    return bad("signature: " + r.error().text);
  }
  return {};
}

}  // namespace server
