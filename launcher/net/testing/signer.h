// A throwaway ECDSA P-256 signing key made with BCrypt, for tests that need files signed at run
// time (the built stand-in game, a launcher copy). Windows only; one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace net::testing {

class TestSigner {
 public:
  // Makes a fresh key pair; ok() tells whether the system could.
  TestSigner();
  ~TestSigner();
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  bool ok() const { return key_ != nullptr; }
  // The public key in the pinned text form (base64 of the DER SubjectPublicKeyInfo).
  const std::string& publicKey() const { return publicKey_; }
  // The DER signature the server would serve as NAME.sig for `bytes`.
  quarvel::Result<std::string> sign(std::string_view bytes) const;
  // The same for the file at `path`.
  quarvel::Result<std::string> signFile(const std::wstring& path) const;

 private:
  void* alg_ = nullptr;
  void* key_ = nullptr;
  std::string publicKey_;
};

}  // namespace net::testing
