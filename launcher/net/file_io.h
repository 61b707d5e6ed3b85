// File operations of the launcher core, on UTF-16 paths only (a narrow path would go through the
// ANSI code page and break a Cyrillic user folder). Windows only. Any thread may call them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace net {

// `dir` joined with `name` by one backslash (none added when `dir` already ends in a separator).
std::wstring joinPath(const std::wstring& dir, std::wstring_view name);

// The whole content of a file. Fails when it cannot be opened or read; a missing file is
// ErrorKind::NotFound, one held or not readable by us AccessDenied.
quarvel::Result<std::string> readWholeFile(const std::wstring& path);

// Creates `dir` and its missing parents; an existing folder is success.
quarvel::Result<void> createFolders(const std::wstring& dir);

// quarvel::writeFileAtomically (base/atomic_file.h): PATH.tmp written, flushed and moved over
// PATH, so a reader sees the old file or the complete new one. Callers must not write the same
// path from two threads at once (they share PATH.tmp).
quarvel::Result<void> writeFileAtomically(const std::wstring& path, std::string_view bytes);

// Whether the file at `path` is held by a running program so that it cannot be written or
// replaced (a started program's own executable is). False for a missing file or any other
// failure to open it.
bool heldByARunningProgram(const std::wstring& path);

// Renames `from` over `to` in one step: `to` keeps its old content until the new one is in place.
// A sharing or access failure (an antivirus or the game briefly holding `to`) is retried every
// 100 ms until `retryFor` has passed; then the system's error (AccessDenied) is returned and
// `from` stays.
inline constexpr std::chrono::milliseconds kReplaceRetry{5000};
quarvel::Result<void> replaceFile(const std::wstring& from, const std::wstring& to,
                                  std::chrono::milliseconds retryFor = kReplaceRetry);

}  // namespace net
