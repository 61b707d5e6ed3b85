// ECDSA P-256 keys and signatures through OpenSSL libcrypto, in the forms the launcher pins and
// fetches (see proto/signature_format.h). Linux only; any thread may call.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sign {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A fresh P-256 key pair.
quarvel::Result<Key> generateKey();
// The private key as unencrypted PKCS#8 PEM (what `openssl genpkey` writes).
quarvel::Result<std::string> privatePem(EVP_PKEY* key);
// The public half as the pinned text form: base64 of the DER SubjectPublicKeyInfo.
quarvel::Result<std::string> publicKeyText(EVP_PKEY* key);

// A key from PEM text (private in PKCS#8 or SEC1 form, or, unless `needPrivate`, a public key);
// `name` is for error texts. Anything but a P-256 key fails.
quarvel::Result<Key> loadKey(const std::string& pem, const std::string& name, bool needPrivate);
// A public key from the pinned text form (SubjectPublicKeyInfo or bare point, base64).
quarvel::Result<Key> keyFromText(std::string_view text);

// DER ECDSA signature over SHA-256 of `bytes`.
quarvel::Result<std::string> signBytes(EVP_PKEY* key, std::string_view bytes);
// Fails with BadData ("signature does not match" or why the signature is malformed).
quarvel::Result<void> verifyBytes(EVP_PKEY* key, std::string_view bytes, std::string_view sig);

}  // namespace sign
