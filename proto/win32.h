// Windows boundary helpers (built only for Windows; no <windows.h> here).
//
// Text inside the program is UTF-8; Win32 wants UTF-16. These two conversions are the only way
// across. Both reject malformed input instead of substituting characters, so a path or a name
// is never silently changed on the way.
#pragma once

#include <string>
#include <string_view>

#include "proto/result.h"

namespace quarvel {

// UTF-8 → UTF-16. Fails on invalid UTF-8. An empty input gives an empty output.
Result<std::wstring> toUtf16(std::string_view utf8);
// UTF-16 → UTF-8. Fails on unpaired surrogates.
Result<std::string> fromUtf16(std::wstring_view utf16);

// For callers that have already validated or produced the text themselves (literals, our own
// UTF-8): invalid input yields an empty string instead of an error.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "OP: <system message> (code N)" for a failed Win32, Winsock or WinHTTP call.
Error win32Error(std::string_view op, unsigned long code);
// The same with GetLastError().
Error lastError(std::string_view op);

}  // namespace quarvel
