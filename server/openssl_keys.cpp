/*
 * Wraps libcrypto calls so that keys travel as owned Key handles and failures as Result errors.
 * Keys enter through generateKey(), loadKey() or keyFromText(); the two that take outside input
 * end in requireP256(), so no other curve gets past them. signBytes() and verifyBytes() both hash
 * with SHA-256 and work on DER signatures. OpenSSL keeps its error queue per thread, so failure
 * paths empty it to keep an old error out of a later message.
 */
#include "server/openssl_keys.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "proto/signature_format.h"

namespace sign {

using quarvel::Error;
using quarvel::ErrorKind;
using quarvel::Result;

namespace {

// The text of OpenSSL's most recent error (the queue is emptied), after `what`.
Error sslError(const std::string& what, ErrorKind kind = ErrorKind::Other) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  // A code of 0 means OpenSSL queued nothing, so `what` stands alone.
  if (code == 0) return Error{what, kind};
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Error{what + ": " + buf, kind};
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The DER SubjectPublicKeyInfo head of every P-256 key, up to its point (as openssl writes it).
constexpr std::string_view kSpkiHead{
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x03\x42\x00",
    26};

// Takes ownership and gives the key back only if it passes; otherwise it is freed on return. The
// group is compared by OpenSSL's own name for P-256, "prime256v1".
Result<Key> requireP256(Key key, const std::string& name) {
  char group[64] = {};
  size_t len = 0;
  if (!EVP_PKEY_is_a(key.get(), "EC") ||
      !EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &len) ||
      std::string_view(group, len) != "prime256v1") {
    ERR_clear_error();
    return Error{name + ": not an ECDSA P-256 key", ErrorKind::BadData};
  }
  return key;
}

}  // namespace

Result<Key> generateKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return sslError("generate key");
  return key;
}

Result<std::string> privatePem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // The null cipher is what leaves the PEM unencrypted.
  if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
    return sslError("write private key");
  }
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The pointer refers to memory the BIO owns, so the text is copied before the BIO is freed.
  return std::string(data, static_cast<size_t>(n));
}

Result<std::string> publicKeyText(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // With a null output pointer i2d_PUBKEY() allocates the buffer itself, which is why it is
  // released with OPENSSL_free() once copied.
  const int n = i2d_PUBKEY(key, &der);
  if (n <= 0) return sslError("encode public key");
  std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return proto::encodeBase64(bytes);
}

Result<Key> loadKey(const std::string& pem, const std::string& name, bool needPrivate) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return sslError("read " + name);
  // No password callback that prompts: an encrypted key fails instead of waiting on a terminal.
  auto noPassword = [](char*, int, int, void*) { return 0; };
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr));
  if (!key && !needPrivate) {
    // The failed private-key attempt left errors in the queue and moved the read position, so both
    // are reset before the same text is tried as a public key.
    ERR_clear_error();
    BIO_reset(bio.get());
    key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, noPassword, nullptr));
  }
  if (!key) {
    return sslError(name + (needPrivate ? ": no private key" : ": no key"), ErrorKind::BadData);
  }
  return requireP256(std::move(key), name);
}

Result<Key> keyFromText(std::string_view text) {
  // The launcher's own parser decides what the text form is, so both sides take the same keys.
  auto point = proto::parsePublicKey(text);
  if (!point) return point.error();
  // The parsed point carries no format byte, so 0x04, the mark of an uncompressed point, goes
  // between the fixed head and the coordinates. The head is declared with its length because it
  // ends in a zero byte, where a plain C string would stop short.
  const std::string der = std::string(kSpkiHead) + '\x04' +
                          std::string(reinterpret_cast<const char*>(point->data()), point->size());
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Key key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key) return sslError("key: not a valid P-256 point", ErrorKind::BadData);
  return requireP256(std::move(key), "key");
}

Result<std::string> signBytes(EVP_PKEY* key, std::string_view bytes) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSignUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestSignFinal(ctx.get(), nullptr, &len) != 1) {
    return sslError("sign");
  }
  std::string sig(len, '\0');
  if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len) != 1) {
    return sslError("sign");
  }
  // DER drops leading zero bytes from its integers, so a signature can be shorter than the size
  // first reported, and the unused tail is cut off.
  sig.resize(len);
  return sig;
}

Result<void> verifyBytes(EVP_PKEY* key, std::string_view bytes, std::string_view sig) {
  // The launcher's strict reading first: a signature it would refuse is refused here too, even
  // where OpenSSL alone would be lenient.
  if (auto parsed = proto::parseSignature(sig); !parsed) return parsed.error();
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    return sslError("verify");
  }
  const int ok =
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  ERR_clear_error();
  // EVP_DigestVerify() returns 1 only for a match; 0 and negative results both end up here.
  if (ok != 1) return Error{"signature does not match", ErrorKind::BadData};
  return {};
}

}  // namespace sign
