/*
 * Builds repeatable test data from seeded generators: program-like bytes from a shared word list,
 * an edited successor of such bytes, and plain random bytes.
 */
#include "server/testing/program_bytes.h"

#include <algorithm>
#include <random>
#include <vector>

namespace server::testing {

namespace {

// The same vocabulary for every seed: releases of one program share it, as code does.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::mt19937 rng(12345);
    std::vector<std::string> out(512);
    for (auto& w : out) {
      w.resize(1 + rng() % 7);
      for (auto& c : w) c = static_cast<char>(rng());
    }
    return out;
  }();
  return words;
}

}  // namespace

std::string codeLike(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  // Low indexes are far more likely (the mean is 49 of 512 words), and this repetition is what a
  // compressor can use.
  std::geometric_distribution<int> pick(0.02);
  const auto& words = vocabulary();
  std::string out;
  // One round adds at most 7 + 4 = 11 bytes, so the overshoot fits without reallocating.
  out.reserve(size + 16);
  while (out.size() < size) {
    out += words[static_cast<size_t>(pick(rng)) % words.size()];
    if (rng() % 4 == 0) {  // an operand: an address or a constant
      // Two in three operands stay below 4096, leaving their upper 20 bits zero.
      const uint32_t v = rng() % 3 == 0 ? rng() : rng() % 4096;
      out.append(reinterpret_cast<const char*>(&v), 4);
    }
  }
  out.resize(size);
  return out;
}

std::string nextRelease(const std::string& before, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out = before;
  // The empty case avoids a remainder by zero.
  const auto at = [&] { return out.empty() ? size_t{0} : static_cast<size_t>(rng() % out.size()); };
  for (int i = 0; i < 8; ++i) {  // functions rewritten in place
    const size_t from = at();
    // For 400000 bytes each range is 1000 to 1255 long, cut short at the end of the data.
    const size_t n = std::min<size_t>(out.size() - from, before.size() / 400 + rng() % 256);
    out.replace(from, n, codeLike(rng(), n));
  }
  for (int i = 0; i < 3; ++i) {  // new code
    out.insert(at(), codeLike(rng(), before.size() / 300 + rng() % 512));
  }
  for (int i = 0; i < 2; ++i) {  // removed code
    const size_t from = at();
    out.erase(from, std::min<size_t>(out.size() - from, before.size() / 300));
  }
  return out;
}

std::string randomBytes(uint32_t seed, size_t size) {
  std::mt19937_64 rng(seed);
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t v = rng();
    // The last copy takes only what remains: a size of 20 copies 8, 8 and 4.
    std::copy_n(reinterpret_cast<const char*>(&v), std::min<size_t>(8, size - i), &out[i]);
  }
  return out;
}

}  // namespace server::testing
