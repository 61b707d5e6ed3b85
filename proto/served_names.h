// The names under which a server offers each program below "/files/", shared by the server that
// writes them and the launcher that asks for them.
//
//   NAME                       the program itself
//   NAME.sig                   its signed release statement
//   NAME.zst                   the whole program as one zstd frame
//   NAME.from-VERSION.zst      one zstd frame that rebuilds NAME from the release whose content
//                              version (16 lowercase hex) is VERSION, given as the frame's prefix
#pragma once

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

}  // namespace proto
