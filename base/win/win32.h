// Windows boundary helpers (built only for Windows; no <windows.h> here).
//
// Text inside the program is UTF-8; Win32 wants UTF-16. toUtf16 and fromUtf16 are the way across
// for anything that must arrive exactly (paths, names): both reject malformed input instead of
// substituting characters, so a path or a name is never silently changed on the way. wide and
// narrow are for text that is only shown.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quarvel {

// UTF-8 → UTF-16. Fails on invalid UTF-8. An empty input gives an empty output.
Result<std::wstring> toUtf16(std::string_view utf8);
// UTF-16 → UTF-8. Fails on unpaired surrogates.
Result<std::string> fromUtf16(std::wstring_view utf16);

// Lossy forms for text that is only shown (window texts, messages): every invalid UTF-8
// sequence or unpaired surrogate becomes U+FFFD, so nothing shown is ever silently empty.
// Never use them for paths or names that must survive exactly.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for a Win32, Winsock or WinHTTP error code, without the trailing period and
// line break; empty when the system has none (Wine has none for WinHTTP codes).
std::string systemMessage(unsigned long code);

// "OP: <system message> (code N)" for a failed Win32, Winsock or WinHTTP call, with the kind the
// code implies.
Error win32Error(std::string_view op, unsigned long code);
ErrorKind kindOfWin32(unsigned long code);
// The same with GetLastError(). `op` is built before GetLastError() is read, so it must not be
// made with a Win32 call (narrow() is one); otherwise read the code first and use win32Error.
Error lastError(std::string_view op);

}  // namespace quarvel

namespace quarvel {

// Limits every later DLL load of this process, by the system's loader or by LoadLibrary, to the
// system folder (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32): a DLL planted
// beside the program, in the working folder or on PATH is never taken. Then loads each of
// `delayLoaded` (the program's delay-loaded DLLs, in the order their dependencies need: bcrypt
// before winhttp) from the system folder explicitly, so that a DLL which loads another of them
// finds that one loaded already (Wine looks for a builtin DLL's own imports beside the program
// whatever the default directories say). Call it as the very first thing of a program's entry
// point. False when the system refused something (the program carries on regardless).
bool restrictDllSearch(std::initializer_list<const wchar_t*> delayLoaded);

}  // namespace quarvel
