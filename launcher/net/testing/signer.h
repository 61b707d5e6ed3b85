// An ECDSA P-256 signing key in BCrypt, for tests that need release statements made at run time
// (the built stand-in game, a launcher copy): a throwaway one, or the build tree's test key that a
// launcher build pins. Windows only; one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "launcher/net/release_record.h"

namespace net::testing {

class TestSigner {
 public:
  // Makes a fresh key pair; ok() tells whether the system could.
  TestSigner();
  // Imports `sec1Der`, a P-256 private key as `openssl ec -outform DER` writes it (the
  // ECPrivateKey with the curve named and the public point included); ok() is false for
  // anything else or when the system refuses the key.
  explicit TestSigner(std::string_view sec1Der);
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  bool ok() const { return key_ != nullptr; }
  // The public key in the pinned text form (base64 of the DER SubjectPublicKeyInfo).
  const std::string& publicKey() const { return publicKey_; }
  // A DER ECDSA signature over `bytes`.
  quarvel::Result<std::string> sign(std::string_view bytes) const;
  // The release statement the server would serve as NAME.sig for a file holding `fileBytes`.
  quarvel::Result<std::string> statement(ReleaseRole role, uint64_t release,
                                         std::string_view fileBytes) const;
  // The same for the file at `path`.
  quarvel::Result<std::string> statementForFile(const std::wstring& path, ReleaseRole role,
                                                uint64_t release) const;

 private:
  // Takes `key` (a finalized BCrypt key of alg_) and records its public half; destroys it and
  // leaves ok() false when that cannot be read.
  void adopt(void* key);

  void* alg_ = nullptr;
  void* key_ = nullptr;
  std::string publicKey_;
};

}  // namespace net::testing
