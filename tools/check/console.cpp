#include "tools/check/console.h"

#include <windows.h>

#include "base/win/win32.h"

namespace check {

namespace {

void write(DWORD which, std::string_view utf8) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || utf8.empty()) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    // A console shows UTF-16 whatever its code page; the bytes path would need CP_UTF8.
    const std::wstring w = quarvel::wide(utf8);
    DWORD put = 0;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &put, nullptr);
    return;
  }
  while (!utf8.empty()) {
    DWORD put = 0;
    if (!WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &put, nullptr) || put == 0) {
      return;
    }
    utf8.remove_prefix(put);
  }
}

}  // namespace

void out(std::string_view utf8) { write(STD_OUTPUT_HANDLE, utf8); }
void err(std::string_view utf8) { write(STD_ERROR_HANDLE, utf8); }

}  // namespace check
