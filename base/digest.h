// SHA-256 digests as the launcher and the server exchange them. Pure and portable; any thread may
// call these. (Computing a digest is each platform's own: BCrypt in the launcher, OpenSSL on the
// server.)
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quarvel {

using Sha256Digest = std::array<uint8_t, 32>;

// The digest as 64 lowercase hex digits.
std::string hexOf(const Sha256Digest& digest);

// A file's content version, the form in which the server offers its programs and the launcher
// compares them byte for byte: the first 8 bytes of the file's SHA-256 as 16 lowercase hex digits.
std::string contentVersion(const Sha256Digest& digest);

}  // namespace quarvel
