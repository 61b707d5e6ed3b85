/*
 * Decides whether a program file may be used, by checking an ECDSA P-256 signature over its
 * release statement. checkRelease chains the steps: fetchStatement downloads the text,
 * checkStatement parses it and has verifyDigest check the signature, and verifyRelease then opens
 * the file and compares its size and hash with the statement. Each step returns the first error it
 * meets, so the file is opened only after its statement has passed. The functions share no state:
 * the key and the release floor come from the caller.
 */
#include "launcher/net/signature.h"

#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <vector>

#include "base/win/win32.h"
#include "launcher/net/play_text.h"
#include "launcher/net/release_record.h"
#include "launcher/net/sha256.h"
#include "proto/signature_format.h"

namespace net {

using quarvel::Error;
using quarvel::ErrorKind;
using quarvel::Result;
using quarvel::UniqueHandle;

namespace {

// The status BCryptVerifySignature gives for a signature that does not match. verifyDigest turns
// it into BadData, while other failures of that call are reported as system errors.
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);

Error bcryptError(const char* op, NTSTATUS status) {
  // Eight hex digits and the terminator fit: kInvalidSignature would print as c000a000.
  char hex[16];
  snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(status));
  return Error{std::string(op) + ": BCrypt status 0x" + hex, ErrorKind::Other};
}

// Owners of the BCrypt handles used here (only this file needs them).
struct AlgCloser {
  void operator()(BCRYPT_ALG_HANDLE h) const { BCryptCloseAlgorithmProvider(h, 0); }
};
struct KeyCloser {
  void operator()(BCRYPT_KEY_HANDLE h) const { BCryptDestroyKey(h); }
};
// Closes its handle on scope exit if one was set, so verifyDigest can return early at any step.
// Copying is deleted because two owners would close the same handle twice. out() does not close a
// handle already held, so it is for a single call on an empty owner.
template <class H, class Close>
class BcryptHandle {
 public:
  BcryptHandle() = default;
  ~BcryptHandle() {
    if (h_) Close()(h_);
  }
  BcryptHandle(const BcryptHandle&) = delete;
  BcryptHandle& operator=(const BcryptHandle&) = delete;
  H* out() { return &h_; }
  H get() const { return h_; }

 private:
  H h_ = nullptr;
};

Result<void> verifyDigest(const quarvel::Sha256Digest& digest, const proto::EcPoint& point,
                          const proto::EcSignature& sig) {
  BcryptHandle<BCRYPT_ALG_HANDLE, AlgCloser> alg;
  NTSTATUS st = BCryptOpenAlgorithmProvider(alg.out(), BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (st != 0) return bcryptError("open ECDSA P-256", st);
  // BCrypt imports a public key as one block: the header, then X and Y of 32 bytes each, the
  // length given in the header.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + point.size());
  BCRYPT_ECCKEY_BLOB head{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  memcpy(blob.data(), &head, sizeof head);
  memcpy(blob.data() + sizeof head, point.data(), point.size());
  // Declared after alg, so it is destroyed first and the key is gone before its provider closes.
  BcryptHandle<BCRYPT_KEY_HANDLE, KeyCloser> key;
  st = BCryptImportKeyPair(alg.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, key.out(), blob.data(),
                           static_cast<ULONG>(blob.size()), 0);
  // A point off the curve is refused here: the key itself is bad, not the system.
  if (st != 0) return Error{"key: not a valid P-256 point", ErrorKind::BadData};
  // BCrypt takes the digest, not the message, and the signature as raw r and s rather than DER.
  // The const_casts are there because the API declares its inputs non-const.
  st = BCryptVerifySignature(key.get(), nullptr, const_cast<PUCHAR>(digest.data()),
                             static_cast<ULONG>(digest.size()), const_cast<PUCHAR>(sig.data()),
                             static_cast<ULONG>(sig.size()), 0);
  if (st == kInvalidSignature) return Error{"signature does not match", ErrorKind::BadData};
  if (st != 0) return bcryptError("verify signature", st);
  return {};
}

}  // namespace

Result<std::string> fetchStatement(const HttpClient& client, std::string_view url) {
  // A few hundred bytes: a server that takes longer than the small-answer limit for them holds
  // the player up for nothing.
  auto response = client.getSmall(url);
  if (!response) return response.error();
  if (response->status() != 200) return serverAnswered(response->status());
  std::string body;
  char buf[proto::kMaxStatementBytes + 1];
  for (;;) {
    auto n = response->read(buf, sizeof buf);
    if (!n) return n.error();
    if (*n == 0) break;
    // body never exceeds the limit, so the subtraction cannot wrap. With 10 bytes of room left, a
    // read of 10 is kept and a read of 11 is refused before it is appended.
    if (*n > proto::kMaxStatementBytes - body.size()) {
      return Error{"release statement: too long", ErrorKind::BadData};
    }
    body.append(buf, *n);
  }
  return body;
}

Result<proto::ReleaseStatement> checkStatement(std::string_view statement, ReleaseRole role,
                                               std::string_view key, uint64_t highestAccepted) {
  // The formats and the signature first: nothing an unsigned statement says is looked at.
  auto point = proto::parsePublicKey(key);
  if (!point) return point.error();
  auto parsed = proto::parseReleaseStatement(statement);
  if (!parsed) return parsed.error();
  // Only the signed part is hashed, since the signature cannot cover itself.
  auto signedDigest = sha256Of(parsed->signedPart);
  if (!signedDigest) return signedDigest.error();
  if (auto r = verifyDigest(*signedDigest, *point, parsed->signature); !r) return r.error();
  if (auto r = proto::statementAllows(*parsed, role, highestAccepted); !r) return r.error();
  return parsed;
}

Result<AcceptedRelease> verifyRelease(const std::wstring& path, std::string_view statement,
                                      ReleaseRole role, std::string_view key,
                                      uint64_t highestAccepted) {
  auto checked = checkStatement(statement, role, key, highestAccepted);
  if (!checked) return checked.error();
  // Sharing only reads keeps others from writing, renaming or deleting the file while this handle
  // is open. It is opened before hashing, and the same handle is hashed and returned, so the bytes
  // cannot change in between.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    // Read before narrow() and the string building, which could overwrite the thread's last error.
    const DWORD code = GetLastError();
    return quarvel::win32Error("open " + quarvel::narrow(path), code);
  }
  auto digest = sha256OfFile(file.get(), quarvel::narrow(path));
  if (!digest) return digest.error();
  if (auto r =
          proto::statementAdmits(*checked, role, digest->size, digest->sha256, highestAccepted);
      !r) {
    return r.error();
  }
  return AcceptedRelease{std::move(file), checked->release};
}

Result<AcceptedRelease> checkRelease(const HttpClient& client, std::string_view fileUrl,
                                     const std::wstring& path, ReleaseRole role,
                                     std::string_view key, uint64_t highestAccepted) {
  // The suffix goes at the very end, so fileUrl must end in the file name, without a query.
  auto statement = fetchStatement(client, std::string(fileUrl) + ".sig");
  if (!statement) return statement.error();
  return verifyRelease(path, *statement, role, key, highestAccepted);
}

}  // namespace net
