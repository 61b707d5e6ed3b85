// Writing a whole file so that a reader never sees it half-written. Any thread may call.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quarvel {

// Puts `bytes` at `path` (UTF-8; on Windows opened through UTF-16) so that a reader sees either
// the old file or the complete new one: writes PATH.tmp beside it, flushes it to the disk, then
// moves it over PATH in one step. On failure the old file is untouched and PATH.tmp is removed.
// The error names the step and the file, with the kind the system's code implies (NotFound for
// a missing folder, AccessDenied when the file is held or read-only).
// Callers must not write the same path from two threads or processes at once (they share
// PATH.tmp); a PATH.tmp left by a crash is simply replaced.
Result<void> writeFileAtomically(const std::string& path, std::string_view bytes);

#ifdef _WIN32
// The same for a UTF-16 path (Windows only).
Result<void> writeFileAtomically(const std::wstring& path, std::string_view bytes);
#endif

}  // namespace quarvel
