/*
 * Signs bytes and release statements with a P-256 key held by BCrypt. Both constructors, one
 * generating a key and one importing it, end in adopt, which sets the key and its public text
 * together. A statement carries a file's size and SHA-256, and it is that body, not the file,
 * which goes through sign. BCrypt takes and gives bare fixed-width numbers, so much of the work
 * here is putting DER around them or taking it off.
 */
#include "launcher/net/testing/signer.h"

#include <algorithm>

#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include "launcher/net/testing/test_folder.h"
#include "proto/release_statement.h"
#include "proto/signature_format.h"

namespace net::testing {

using quarvel::Error;
using quarvel::Result;

namespace {

// The DER SubjectPublicKeyInfo of a P-256 key up to its point: openssl writes this same head.
constexpr std::string_view kSpkiHead{
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07"
    "\x03\x42\x00",
    26};

// One DER INTEGER for a 32-byte big-endian scalar.
std::string derInteger(const UCHAR* p) {
  // DER wants the shortest form that still reads as positive: leading zeros go, but one byte stays
  // even for zero, and a zero is put back when the top bit is set. A scalar starting 00 00 80
  // keeps 30 bytes, gains one, and gets length 31.
  size_t skip = 0;
  while (skip < 31 && p[skip] == 0) ++skip;
  std::string v(reinterpret_cast<const char*>(p + skip), 32 - skip);
  if (static_cast<UCHAR>(v[0]) & 0x80) v.insert(v.begin(), '\0');
  return std::string{'\x02', static_cast<char>(v.size())} + v;
}

Result<std::string> sha256(std::string_view bytes) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    return Error{"open SHA-256"};
  }
  UCHAR digest[32];
  BCRYPT_HASH_HANDLE h = nullptr;
  // After a failure the later steps are skipped, yet control still reaches the clean-up of both
  // handles.
  bool ok = BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0) == 0;
  ok = ok && BCryptHashData(h, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                            static_cast<ULONG>(bytes.size()), 0) == 0;
  ok = ok && BCryptFinishHash(h, digest, sizeof digest, 0) == 0;
  if (h) BCryptDestroyHash(h);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) return Error{"SHA-256"};
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

}  // namespace

TestSigner::TestSigner() {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0) return;
  // Stored before the key is made, so the destructor closes the provider whichever return is taken
  // below.
  alg_ = alg;
  BCRYPT_KEY_HANDLE key = nullptr;
  if (BCryptGenerateKeyPair(alg, &key, 256, 0) != 0) return;
  if (BCryptFinalizeKeyPair(key, 0) != 0) {
    // The key is not in key_ yet, so the destructor would not destroy it.
    BCryptDestroyKey(key);
    return;
  }
  adopt(key);
}

TestSigner::TestSigner(std::string_view der) {
  // A P-256 ECPrivateKey has one layout: the scalar, the curve's name, then the point.
  constexpr std::string_view head{"\x30\x77\x02\x01\x01\x04\x20", 7};
  constexpr std::string_view middle{
      "\xa0\x0a\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\xa1\x44\x03\x42\x00\x04", 18};
  // The length, 7 + 32 + 18 + 64 = 121 bytes, is tested first, so the substr calls here and below
  // stay in range.
  if (der.size() != head.size() + 32 + middle.size() + 64 || !der.starts_with(head) ||
      der.substr(head.size() + 32, middle.size()) != middle) {
    return;
  }
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0) return;
  alg_ = alg;
  // BCrypt's private blob: the header, X, Y, then the scalar.
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
  std::string blob(reinterpret_cast<const char*>(&header), sizeof header);
  // The point comes last in the DER but before the scalar in the blob, hence the swapped order of
  // these two appends.
  blob += der.substr(head.size() + 32 + middle.size());
  blob += der.substr(head.size(), 32);
  BCRYPT_KEY_HANDLE key = nullptr;
  if (BCryptImportKeyPair(alg, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key,
                          reinterpret_cast<PUCHAR>(blob.data()), static_cast<ULONG>(blob.size()),
                          0) != 0) {
    return;
  }
  adopt(key);
}

void TestSigner::adopt(void* handle) {
  auto key = static_cast<BCRYPT_KEY_HANDLE>(handle);
  UCHAR blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
  ULONG got = 0;
  if (BCryptExportKey(key, nullptr, BCRYPT_ECCPUBLIC_BLOB, blob, sizeof blob, &got, 0) != 0 ||
      got != sizeof blob) {
    BCryptDestroyKey(key);
    return;
  }
  // Set only once the public half has been read, so ok() being true means publicKey() is filled.
  key_ = key;
  // The head, the 04 that marks an uncompressed point, then X and Y: 26 + 1 + 64 = 91 bytes before
  // base64.
  publicKey_ = proto::encodeBase64(
      std::string(kSpkiHead) + '\x04' +
      std::string(reinterpret_cast<char*>(blob + sizeof(BCRYPT_ECCKEY_BLOB)), 64));
}

TestSigner::~TestSigner() {
  // The key goes before the provider it was made from.
  if (key_) BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key_));
  if (alg_) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(alg_), 0);
}

Result<std::string> TestSigner::sign(std::string_view bytes) const {
  if (!key_) return Error{"no signing key"};
  auto digest = sha256(bytes);
  if (!digest) return digest.error();
  UCHAR rs[64];
  ULONG got = 0;
  // ECDSA takes no padding information, hence the nullptr. The result is r then s, 32 big-endian
  // bytes each.
  if (BCryptSignHash(static_cast<BCRYPT_KEY_HANDLE>(key_), nullptr,
                     reinterpret_cast<PUCHAR>(digest->data()), 32, rs, sizeof rs, &got, 0) != 0 ||
      got != sizeof rs) {
    return Error{"sign"};
  }
  const std::string body = derInteger(rs) + derInteger(rs + 32);
  // One length byte is enough: two integers of at most 35 bytes make 70, below the 128 where DER
  // switches to the long form.
  return std::string{'\x30', static_cast<char>(body.size())} + body;
}

Result<std::string> TestSigner::statement(ReleaseRole role, uint64_t release,
                                          std::string_view fileBytes) const {
  auto digest = sha256(fileBytes);
  if (!digest) return digest.error();
  quarvel::Sha256Digest d{};
  std::copy(digest->begin(), digest->end(), d.begin());
  const std::string body = proto::releaseStatementBody(role, release, fileBytes.size(), d);
  // sign hashes the body itself, so the text is passed whole; the same text must go into the
  // signed statement below.
  auto sig = sign(body);
  if (!sig) return sig.error();
  return proto::signedReleaseStatement(body, *sig);
}

Result<std::string> TestSigner::statementForFile(const std::wstring& path, ReleaseRole role,
                                                 uint64_t release) const {
  return statement(role, release, readBytes(path));
}

}  // namespace net::testing
