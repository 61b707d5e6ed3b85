// The text and byte forms of update signatures: the pinned public key and the ECDSA signature
// that a release statement carries (release_statement.h). Pure and portable; any thread may call
// these. Everything here reads outside bytes (a .sig comes from the network), so each length is
// checked against the bytes left before use and every deviation from the one expected encoding is
// refused.
//
// The forms are the ones the openssl command line writes, so operators are not tied to our tool:
//   key:       base64 of the DER SubjectPublicKeyInfo of an ECDSA P-256 key
//              (`openssl ec -in KEY.pem -pubout -outform DER | base64 -w0`), or base64 of the
//              bare uncompressed point (65 bytes starting with 04)
//   signature: DER ECDSA-Sig-Value, SEQUENCE { INTEGER r, INTEGER s }
//              (`openssl dgst -sha256 -sign KEY.pem -out SIG.der SIGNED-LINES`)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace proto {

// A P-256 public point: X then Y, 32 big-endian bytes each.
using EcPoint = std::array<uint8_t, 64>;
// A P-256 signature: r then s, 32 big-endian bytes each (the layout BCrypt takes).
using EcSignature = std::array<uint8_t, 64>;

// Far above the 72 bytes a DER P-256 signature can take.
inline constexpr size_t kMaxSignatureBytes = 256;

// Standard base64 (RFC 4648, '=' padding required, no line breaks). White space at either end
// is ignored, so a key pasted with its line break still reads. Fails with BadData.
quarvel::Result<std::string> decodeBase64(std::string_view text);
// The same with no white space anywhere: only the alphabet and its padding, for text that has
// exactly one spelling (a statement's signature line). Fails with BadData.
quarvel::Result<std::string> decodeBase64Exact(std::string_view text);
std::string encodeBase64(std::string_view bytes);

// The pinned key's text form (see above) as a point. A key of another algorithm or curve, a
// compressed point or trailing bytes fail with BadData and a text that says which.
quarvel::Result<EcPoint> parsePublicKey(std::string_view text);

// A DER ECDSA-Sig-Value as r and s. Strict DER: minimal lengths, minimal positive integers of
// at most 32 bytes, neither zero, nothing after the sequence. Fails with BadData.
quarvel::Result<EcSignature> parseSignature(std::string_view der);

}  // namespace proto
