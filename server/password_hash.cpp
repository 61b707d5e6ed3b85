/*
 * Turns a password into a text record that carries everything needed to check it again, and checks
 * passwords against such records. hashPassword draws a salt, derives a key and joins scheme,
 * iteration count, salt and key with $. verifyPassword splits the record, derives again with the
 * salt and count found in it, and compares the keys. No state is kept between calls.
 */
#include "server/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <optional>
#include <vector>

namespace server {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
// Refuse absurd counts from a damaged record instead of spinning for hours.
constexpr int kMaxIterations = 100000000;

std::string toHex(const std::vector<unsigned char>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Reads two digits per byte: "4e61" gives 0x4e, 0x61. An empty string gives an empty vector, not a
// failure, so callers must check for that themselves.
std::optional<std::vector<unsigned char>> fromHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned value = 0;
    const auto [p, ec] = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, value, 16);
    // from_chars stops quietly at the first character that is no hex digit, so "4g" would read as
    // 4 without the check of the end pointer.
    if (ec != std::errc() || p != s.data() + 2 * i + 2) return std::nullopt;
    out[i] = static_cast<unsigned char>(value);
  }
  return out;
}

// The size of `key` on entry decides how many bytes are derived.
bool derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
            std::vector<unsigned char>& key) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(),
                           static_cast<int>(key.size()), key.data()) == 1;
}

}  // namespace

quarvel::Result<std::string> hashPassword(std::string_view password, int iterations) {
  if (iterations < 1 || iterations > kMaxIterations) return quarvel::Error{"bad iteration count"};
  // The limit of 1 MiB also keeps the size within int for the cast in derive.
  if (password.size() > 1 << 20) return quarvel::Error{"password too long"};
  std::vector<unsigned char> salt(kSaltBytes), key(kKeyBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return quarvel::Error{"RAND_bytes failed"};
  }
  if (!derive(password, salt, iterations, key)) return quarvel::Error{"PBKDF2 failed"};
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + toHex(salt) + "$" +
         toHex(key);
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  // scheme $ iterations $ salt $ key
  std::string_view parts[4];
  // Only the first three $ split the record. A further one stays in the last part, where fromHex
  // refuses it.
  for (int i = 0; i < 3; ++i) {
    const size_t d = stored.find('$');
    if (d == std::string_view::npos) return false;
    parts[i] = stored.substr(0, d);
    stored.remove_prefix(d + 1);
  }
  parts[3] = stored;
  if (parts[0] != kScheme) return false;
  int iterations = 0;
  const auto [p, ec] =
      std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (ec != std::errc() || p != parts[1].data() + parts[1].size()) return false;
  if (iterations < 1 || iterations > kMaxIterations) return false;
  const auto salt = fromHex(parts[2]);
  const auto want = fromHex(parts[3]);
  // An empty key must not get through: comparing zero bytes finds them equal, so every password
  // would match.
  if (!salt || !want || salt->empty() || want->empty()) return false;
  if (password.size() > 1 << 20) return false;
  std::vector<unsigned char> got(want->size());
  if (!derive(password, *salt, iterations, got)) return false;
  return CRYPTO_memcmp(got.data(), want->data(), got.size()) == 0;
}

}  // namespace server
