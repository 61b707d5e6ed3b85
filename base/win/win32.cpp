/*
 * Converts text between UTF-8 and UTF-16, turns Win32 error codes into the project's Error, and
 * limits where DLLs are loaded from. toUtf16 and fromUtf16 refuse ill-formed text, while wide and
 * narrow return a plain string whatever happens, which suits error texts. lastError hands the
 * thread's last code to win32Error, which joins the words from systemMessage with the kind from
 * kindOfWin32.
 */
#include "base/win/win32.h"

#include <windows.h>

#include <climits>
#include <string>

namespace quarvel {

Result<std::wstring> toUtf16(std::string_view utf8) {
  // The system call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return std::wstring();
  // The system call takes int lengths; a larger size would not survive the cast below.
  if (utf8.size() > static_cast<size_t>(INT_MAX))
    return Error{"text too long for UTF-16 conversion"};
  const int inLen = static_cast<int>(utf8.size());
  // With no output buffer the call only counts the UTF-16 units needed. The length is explicit, so
  // NULs inside the text pass through and no terminator is counted: the two bytes of Ж give n = 1.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLen, nullptr, 0);
  if (n <= 0) return lastError("convert UTF-8 to UTF-16");
  std::wstring out(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLen, out.data(), n) != n) {
    return lastError("convert UTF-8 to UTF-16");
  }
  return out;
}

Result<std::string> fromUtf16(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  if (utf16.size() > static_cast<size_t>(INT_MAX))
    return Error{"text too long for UTF-8 conversion"};
  const int inLen = static_cast<int>(utf16.size());
  // The flag turns an unpaired surrogate into an error. For CP_UTF8 the last two arguments must be
  // null, or the call fails.
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), inLen, nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return lastError("convert UTF-16 to UTF-8");
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), inLen, out.data(), n,
                          nullptr, nullptr) != n) {
    return lastError("convert UTF-16 to UTF-8");
  }
  return out;
}

// Without the ERR_INVALID_CHARS flags both conversions substitute U+FFFD for what they cannot
// convert (checked under Wine and documented for Windows Vista and later).
std::wstring wide(std::string_view utf8) {
  // There is no way to report failure here, so text that is too long gives the same empty string
  // as empty text.
  if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
  const int inLen = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLen, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLen, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > static_cast<size_t>(INT_MAX)) return std::string();
  const int inLen = static_cast<int>(utf16.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inLen, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), inLen, out.data(), n, nullptr, nullptr);
  return out;
}

// Win32, Winsock and WinHTTP codes can share one switch because their numbers do not overlap.
ErrorKind kindOfWin32(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return ErrorKind::AccessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
      return ErrorKind::NoSpace;
    case WAIT_TIMEOUT:
    case ERROR_TIMEOUT:
    case WSAETIMEDOUT:
    case 12002:  // ERROR_WINHTTP_TIMEOUT
      return ErrorKind::Timeout;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case ERROR_BROKEN_PIPE:
    case 12030:  // ERROR_WINHTTP_CONNECTION_ERROR
      return ErrorKind::Closed;
    case 12152:  // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
      return ErrorKind::BadData;
    case WSAECONNREFUSED:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
    case 12007:  // ERROR_WINHTTP_NAME_NOT_RESOLVED
    case 12029:  // ERROR_WINHTTP_CANNOT_CONNECT
      return ErrorKind::Unreachable;
    default:
      return ErrorKind::Other;
  }
}

std::string systemMessage(unsigned long code) {
  // The system allocates the text and stores its address here, which is why &buf is cast below and
  // why LocalFree must release it.
  wchar_t* buf = nullptr;
  // IGNORE_INSERTS is needed because no arguments are passed for messages that contain
  // placeholders such as %1.
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE from = nullptr;
  // WinHTTP's messages live in its own module.
  if (code >= 12000 && code < 12200) {
    from = GetModuleHandleW(L"winhttp.dll");
    // FROM_SYSTEM stays set, so a code that the module does not know is still looked up in the
    // system's table.
    if (from) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  DWORD len = FormatMessageW(flags, from, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string message;
  if (len > 0 && buf) {
    message = narrow(std::wstring_view(buf, len));
    // System messages end in a full stop and a line break; "Access is denied.\r\n" becomes "Access
    // is denied", so that win32Error can append " (code 5)" on the same line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
  }
  if (buf) LocalFree(buf);
  return message;
}

Error win32Error(std::string_view op, unsigned long code) {
  const std::string message = systemMessage(code);
  std::string text(op);
  text += ": ";
  text += message.empty() ? "system error" : message;
  text += " (code " + std::to_string(code) + ")";
  return Error{std::move(text), kindOfWin32(code)};
}

// op is built before GetLastError() is read, so building it must not involve a call that could
// change the code.
Error lastError(std::string_view op) { return win32Error(op, GetLastError()); }

}  // namespace quarvel

namespace quarvel {

bool restrictDllSearch(std::initializer_list<const wchar_t*> delayLoaded) {
  // Applies to the whole process: later loads by bare name look only in System32, not in the
  // program's folder or PATH. Modules already loaded are unaffected.
  bool ok = SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
  // Kept loaded for the life of the process: the delay-load stubs resolve to these modules.
  for (const wchar_t* dll : delayLoaded) {
    // The load stands to the left of "&& ok" so that each DLL is still tried after an earlier
    // failure.
    ok = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr && ok;
  }
  return ok;
}

}  // namespace quarvel
