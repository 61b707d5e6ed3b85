// File operations of the launcher core, on UTF-16 paths only (a narrow path would go through the
// ANSI code page and break a Cyrillic user folder). Windows only. Any thread may call them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace net {

// The whole content of a file. Fails when it cannot be opened or read.
quarvel::Result<std::string> readWholeFile(const std::wstring& path);

// Creates `dir` and its missing parents; an existing folder is success.
quarvel::Result<void> createFolders(const std::wstring& dir);

// Puts `bytes` at `path` so that a reader sees either the old file or the complete new one,
// never a cut-off one: writes PATH.tmp, flushes it, then renames it over PATH in one step. On
// failure the old file is untouched and PATH.tmp is removed. Callers must not write the same
// path from two threads at once (they share PATH.tmp).
quarvel::Result<void> writeFileAtomically(const std::wstring& path, std::string_view bytes);

// Renames `from` over `to` in one step: `to` keeps its old content until the new one is in place.
// A sharing or access failure (an antivirus or the game briefly holding `to`) is retried every
// 100 ms until `retryFor` has passed; then the system's error is returned and `from` stays.
inline constexpr std::chrono::milliseconds kReplaceRetry{5000};
quarvel::Result<void> replaceFile(const std::wstring& from, const std::wstring& to,
                                  std::chrono::milliseconds retryFor = kReplaceRetry);

}  // namespace net
