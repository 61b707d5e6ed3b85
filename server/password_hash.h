// Salted, deliberately slow password hashes. Plain passwords live only in the memory of the login
// being checked; they are never stored or logged.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace server {

// PBKDF2-HMAC-SHA256 with a fresh 16-byte random salt and a 32-byte derived key, 210,000
// iterations: about 0.13 s of one core per hash on a small 2-core host, which bounds offline
// guessing of a stolen database while a burst of 200 logins still gets answered well inside the
// launcher's 30 s reply limit (the 600,000 some guides ask for would not). The iteration count is
// stored in each record, so the default can rise later without breaking stored players.
inline constexpr int kDefaultPbkdf2Iterations = 210000;

// The stored form "pbkdf2-sha256$<iterations>$<salt hex>$<key hex>" of `password`.
quarvel::Result<std::string> hashPassword(std::string_view password,
                                          int iterations = kDefaultPbkdf2Iterations);

// True when `password` derives the key in `stored` (constant-time comparison). A record that does
// not parse never matches.
bool verifyPassword(std::string_view password, std::string_view stored);

}  // namespace server
