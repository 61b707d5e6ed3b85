// Keys and signatures made once with the openssl command line, for the signature tests:
//   openssl ecparam -name prime256v1 -genkey -noout -out p256.pem     (and secp384r1)
//   openssl ec -in p256.pem -pubout -outform DER | base64 -w0
//   openssl dgst -sha256 -sign p256.pem FILE | xxd -p
// The private keys were not kept: these verify, they sign nothing new.
#pragma once

#include <string>
#include <string_view>

namespace proto::testing::signature_fixtures {

inline constexpr const char* kKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE5z1NJXySqus1m+716BBJyN2PVX4HwHv3BuqheOU/gEI1M7OrpH/vdS7o"
    "awobsZIIlJTwmzHwe9ObuGVIObhtMg==";
inline constexpr const char* kP384Key =
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEBoNpc6f2iA0GRnfguNPb3Ha8ZIW8D37Nn182AuUZ7Fk28m/GZca9OVN7vxfa"
    "+Iy4F9c1atysHdmgp8/bbawHq7NpSqRl3uVpTnc524tXJQ4m/cvR3WeY+LlKGHCcXt9h";

// The two signed files.
inline constexpr std::string_view kFileA = "Quarvel game build 1\n";
inline constexpr std::string_view kFileB = "Quarvel game build 2\n";

// kFileA and kFileB signed with kKey's private key; kFileA with the P-384 key.
inline constexpr const char* kSigA =
    "3045022100aac3e5068cd869c9bce1ebb19949f717192125bb5967897300ce19b8224461d9022044bf012ed312ef"
    "d9fcfe8aa74e718520bf41d8865b06fcf639b8c5a4bd813415";
inline constexpr const char* kSigB =
    "30450220345ebc6559166ccad5a5fac3d8da449b223af1828c15fed96ca33b30f249ee66022100d0f151590397bb"
    "aa5e183407eeb87cfbeea1b3f1c776ba18c0b591e803d4926d";
inline constexpr const char* kP384SigA =
    "306502303c9dca36d8bcb3cedb8e0d2c679ee2df19a067bb32b19b511ca6dcfe438338fa0784f9cfde2954aca437"
    "3a7bcdd27ff8023100eaa51331a18f2b54bf71cae70e015b2faa641adcb9c43c7c0e27d958f91fe050a89076a7e8"
    "e6824f4c9561ef70f38439";

// A release statement for kFileA (game, release 5) made with the openssl command lines of
// server/README.md under kStatementKey, whose private half was not kept either.
inline constexpr const char* kStatementKey =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEN+d7qk9/YFD5flkKPkIxbuY3vyWfo7GRSEj5W4QJtUydmSQzzORw0KBK"
    "k1ZsNwMepgjGMKLW98Eoiks+gt9jww==";
inline constexpr const char* kStatementA =
    "quarvel release statement 2\nrole game\nrelease 5\nsize 21\n"
    "sha256 8e2b111175015eadff258773bc810800e3cab54265c65b322f12f7cf05d577a4\n"
    "signature MEUCICFBFtfR6sIVE0wonBDpsKKFAAwWm8TZ2rs1hTu7bjLtAiEAnC/X9/6qkCwR3l6ftwBhgwHUhTKL8rpY"
    "4GZqEtJyIDs=\n";

// Hex digits to bytes (fixtures only: well-formed input assumed).
inline std::string hex(std::string_view digits) {
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += static_cast<char>(v(digits[i]) * 16 + v(digits[i + 1]));
  }
  return out;
}

}  // namespace proto::testing::signature_fixtures
