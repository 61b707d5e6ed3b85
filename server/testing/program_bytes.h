// Test programs for the publish's compression: bytes that compress about as machine code does,
// and the next release of them with a few changes, as a rebuild of a game makes.
#pragma once

#include <cstdint>
#include <string>

namespace server::testing {

// `size` bytes drawn from a fixed vocabulary of short "instructions" and random operands; the same
// for the same `seed`.
std::string codeLike(uint32_t seed, size_t size);

// `before` with a few ranges rewritten, some bytes inserted and some removed (about 2 % changed),
// the same for the same `seed`.
std::string nextRelease(const std::string& before, uint32_t seed);

// `size` bytes no compressor can shrink.
std::string randomBytes(uint32_t seed, size_t size);

}  // namespace server::testing
