// The names under which a server offers each program below "/files/", shared by the server that
// writes them and the launcher that asks for them.
//
//   NAME                       the program itself
//   NAME.sig                   its signed release statement
//   NAME.zst                   the whole program as one zstd frame
//   NAME.from-VERSION.zst      one zstd frame that rebuilds NAME from the release whose content
//                              version (16 lowercase hex) is VERSION, given as the frame's prefix
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace proto {

inline constexpr std::string_view kServedGame = "Quarvel.exe";
inline constexpr std::string_view kServedLauncher = "QuarvelLauncher.exe";

inline constexpr std::string_view kStatementSuffix = ".sig";
inline constexpr std::string_view kCompressedSuffix = ".zst";
inline constexpr std::string_view kPatchInfix = ".from-";

inline std::string statementName(std::string_view name) {
  return std::string(name) + std::string(kStatementSuffix);
}

inline std::string compressedName(std::string_view name) {
  return std::string(name) + std::string(kCompressedSuffix);
}

// `fromVersion` is the content version of the release the patch starts from.
inline std::string patchName(std::string_view name, std::string_view fromVersion) {
  return std::string(name) + std::string(kPatchInfix) + std::string(fromVersion) +
         std::string(kCompressedSuffix);
}

// The largest window, as a power of two, that a frame of a file of `size` bytes made from a
// reference of `referenceSize` bytes (0: none) may have: ceil(log2(max(size, referenceSize))),
// at least 10 (zstd's smallest window) and at most 31 (zstd's largest). The server never writes
// a larger window and the launcher refuses one.
inline int frameWindowLog(uint64_t size, uint64_t referenceSize) {
  const uint64_t most = size > referenceSize ? size : referenceSize;
  int log = 10;
  while (log < 31 && (uint64_t{1} << log) < most) ++log;
  return log;
}

}  // namespace proto
