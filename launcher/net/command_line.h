// Command lines for starting Windows programs. Pure and portable, so the quoting is tested natively
// as well as against the system's own parser (CommandLineToArgvW) under Wine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace net {

// One argument as CommandLineToArgvW and the C runtime read it back: left alone when it has no
// space, tab, line break or quote and is not empty; otherwise quoted, with a run of backslashes
// doubled where it reaches a quote (and before the closing quote) and each quote escaped.
std::wstring quoteArg(std::wstring_view arg);

// The program path, always quoted (a path with a space must never be split at it, whatever the
// system would guess), then each argument through quoteArg, separated by single spaces. The
// program path itself must not hold a quote (Windows paths cannot).
std::wstring commandLine(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace net
