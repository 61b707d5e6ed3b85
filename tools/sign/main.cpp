// quarvel-sign: the operator's side of update signatures (Linux, OpenSSL libcrypto).
//
//   quarvel-sign keygen PRIVATE.pem   new ECDSA P-256 key; prints the public key for
//                                     QUARVEL_UPDATE_KEY (base64 of its DER SubjectPublicKeyInfo)
//   quarvel-sign sign PRIVATE.pem FILE   writes FILE.sig (DER ECDSA over SHA-256 of FILE)
//   quarvel-sign verify KEY FILE      checks FILE.sig; KEY is the printed public key or a PEM file
//
// The forms are exactly those of `openssl dgst -sha256 -sign/-verify`, so either tool's
// signatures pass the other. Exit status: 0 success, 1 failure with "error: <text>" on stderr,
// 2 bad usage.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/atomic_file.h"
#include "base/result.h"
#include "launcher/net/signature_format.h"
#include "tools/sign/openssl_keys.h"

namespace {

using quarvel::Error;
using quarvel::Result;

constexpr const char* kUsage =
    "usage: quarvel-sign keygen PRIVATE.pem\n"
    "       quarvel-sign sign PRIVATE.pem FILE\n"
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

Result<void> signFile(const std::string& privatePath, const std::string& file) {
  auto pem = readFile(privatePath);
  if (!pem) return pem.error();
  auto key = sign::loadKey(*pem, privatePath, /*needPrivate=*/true);
  if (!key) return key.error();
  auto bytes = readFile(file);
  if (!bytes) return bytes.error();
  auto sig = sign::signBytes(key->get(), *bytes);
  if (!sig) return sig.error();
  return quarvel::writeFileAtomically(file + ".sig", *sig);
}

Result<void> verifyFile(const std::string& keyArg, const std::string& file) {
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
  auto sig = readFile(file + ".sig");
  if (!sig) return sig.error();
  return sign::verifyBytes(key->get(), *bytes, *sig);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  Result<void> r;
  if (cmd == "keygen" && argc == 3) {
    r = keygen(argv[2]);
  } else if (cmd == "sign" && argc == 4) {
    r = signFile(argv[2], argv[3]);
  } else if (cmd == "verify" && argc == 4) {
    r = verifyFile(argv[2], argv[3]);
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
