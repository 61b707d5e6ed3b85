// quarvel-sign: the operator's side of update signatures (Linux, OpenSSL libcrypto).
//
//   quarvel-sign keygen PRIVATE.pem   new ECDSA P-256 key; prints the public key for
//                                     QUARVEL_UPDATE_KEY (base64 of its DER SubjectPublicKeyInfo)
//   quarvel-sign sign --role game|launcher --release N PRIVATE.pem FILE
//                                     writes FILE.sig: the release statement for FILE
//   quarvel-sign verify KEY FILE      checks FILE against FILE.sig and prints
//                                     "ROLE release N size BYTES"; KEY is the printed public key
//                                     or a PEM file
//
// A statement (proto/release_statement.h) is five text lines and a signature line whose
// signature is `openssl dgst -sha256 -sign` over the five lines, so the openssl command line can
// make and check them too (server/README.md). Exit status: 0 success, 1 failure with
// "error: <text>" on stderr, 2 bad usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/atomic_file.h"
#include "base/result.h"
#include "proto/release_statement.h"
#include "proto/signature_format.h"
#include "server/openssl_keys.h"

namespace {

using quarvel::Error;
using quarvel::Result;

constexpr const char* kUsage =
    "usage: quarvel-sign keygen PRIVATE.pem\n"
    "       quarvel-sign sign --role game|launcher --release N PRIVATE.pem FILE\n"
    "       quarvel-sign verify KEY FILE\n";

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return quarvel::errnoError("open " + path);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return quarvel::errnoError("read " + path);
  return bytes;
}

Result<void> keygen(const std::string& privatePath) {
  auto key = sign::generateKey();
  if (!key) return key.error();
  auto pem = sign::privatePem(key->get());
  if (!pem) return pem.error();
  // Created new and readable by its owner only: an existing key is never overwritten.
  const int fd = ::open(privatePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return quarvel::errnoError("create " + privatePath);
  const bool written = ::write(fd, pem->data(), pem->size()) == static_cast<ssize_t>(pem->size());
  const int err = errno;
  const bool synced = written && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || !synced) {
    ::unlink(privatePath.c_str());
    return quarvel::errnoError("write " + privatePath, err);
  }
  auto pub = sign::publicKeyText(key->get());
  if (!pub) return pub.error();
  std::cout << *pub << "\n";
  return {};
}

Result<quarvel::Sha256Digest> sha256Of(const std::string& bytes) {
  quarvel::Sha256Digest digest{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != digest.size()) {
    return Error{"SHA-256 failed"};
  }
  return digest;
}

Result<void> signFile(proto::ReleaseRole role, uint64_t release, const std::string& privatePath,
                      const std::string& file) {
  auto pem = readFile(privatePath);
  if (!pem) return pem.error();
  auto key = sign::loadKey(*pem, privatePath, /*needPrivate=*/true);
  if (!key) return key.error();
  auto bytes = readFile(file);
  if (!bytes) return bytes.error();
  auto digest = sha256Of(*bytes);
  if (!digest) return digest.error();
  const std::string body = proto::releaseStatementBody(role, release, bytes->size(), *digest);
  auto sig = sign::signBytes(key->get(), body);
  if (!sig) return sig.error();
  return quarvel::writeFileAtomically(file + ".sig", proto::signedReleaseStatement(body, *sig));
}

// Checks FILE.sig (signature, then that it names FILE's bytes) and returns the statement.
Result<proto::ReleaseStatement> verifyFile(const std::string& keyArg, const std::string& file) {
  Result<sign::Key> key = Error{""};
  std::error_code ec;
  if (std::filesystem::is_regular_file(keyArg, ec)) {
    auto pem = readFile(keyArg);
    if (!pem) return pem.error();
    key = sign::loadKey(*pem, keyArg, /*needPrivate=*/false);
  } else {
    key = sign::keyFromText(keyArg);
  }
  if (!key) return key.error();
  auto bytes = readFile(file);
  if (!bytes) return bytes.error();
  auto text = readFile(file + ".sig");
  if (!text) return text.error();
  auto statement = proto::parseReleaseStatement(*text);
  if (!statement) return statement.error();
  if (auto r = sign::verifyBytes(key->get(), statement->signedPart, statement->signatureDer); !r)
    return r.error();
  auto digest = sha256Of(*bytes);
  if (!digest) return digest.error();
  if (*digest != statement->sha256 || bytes->size() != statement->size) {
    return Error{"the statement names other bytes than " + file, quarvel::ErrorKind::BadData};
  }
  return statement;
}

// "--role R --release N" at argv[2..5], in either order.
bool parseSignOptions(char** argv, proto::ReleaseRole& role, uint64_t& release) {
  bool haveRole = false, haveRelease = false;
  for (int i = 2; i < 6; i += 2) {
    const std::string opt = argv[i], value = argv[i + 1];
    if (opt == "--role" && !haveRole) {
      const auto r = proto::roleFromName(value);
      if (!r) return false;
      role = *r;
      haveRole = true;
    } else if (opt == "--release" && !haveRelease) {
      if (value.empty() || value.size() > 20 ||
          value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
      }
      errno = 0;
      char* end = nullptr;
      const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      if (errno != 0 || *end != 0) return false;
      release = n;
      haveRelease = true;
    } else {
      return false;
    }
  }
  return haveRole && haveRelease;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  Result<void> r;
  proto::ReleaseRole role{};
  uint64_t release = 0;
  if (cmd == "keygen" && argc == 3) {
    r = keygen(argv[2]);
  } else if (cmd == "sign" && argc == 8 && parseSignOptions(argv, role, release)) {
    r = signFile(role, release, argv[6], argv[7]);
  } else if (cmd == "verify" && argc == 4) {
    auto statement = verifyFile(argv[2], argv[3]);
    if (statement) {
      std::cout << proto::roleName(statement->role) << " release " << statement->release << " size "
                << statement->size << "\n";
    } else {
      r = statement.error();
    }
  } else {
    std::cerr << kUsage;
    return 2;
  }
  if (!r) {
    std::cerr << "error: " << r.error().text << "\n";
    return 1;
  }
  return 0;
}
