/*
 * Thin wrappers over Win32 file calls that turn a failure into a Result naming the operation, the
 * path and the system's error code. Where the code must first be inspected, it is read straight
 * after the failing call and passed to win32Error(); otherwise lastErrorOf() does both. Nothing is
 * kept between calls, so the functions can be used in whatever order the caller needs.
 */
#include "launcher/net/file_io.h"

#include <thread>

#include "base/atomic_file.h"
#include "base/win/handles.h"
#include "base/win/win32.h"

namespace net {

using quarvel::Error;
using quarvel::Result;

namespace {

std::string describe(const std::wstring& path) { return quarvel::narrow(path); }

// GetLastError() is read before the text is built: narrow() is a Win32 call too.
Error lastErrorOf(const char* op, const std::wstring& path) {
  const DWORD code = GetLastError();
  return quarvel::win32Error(std::string(op) + " " + describe(path), code);
}

}  // namespace

Result<std::string> readWholeFile(const std::wstring& path) {
  // All three sharing modes are offered, so a file that another program is writing, or that gets
  // renamed or deleted meanwhile, can still be opened. It fails if an existing holder does not
  // share reading.
  quarvel::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return lastErrorOf("open", path);
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.get(), buf, sizeof buf, &got, nullptr)) {
      return lastErrorOf("read", path);
    }
    // A successful read of zero bytes is the end of the file, so an empty file gives an empty
    // string and not an error.
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

// Recurses towards the root, then creates on the way back. For C:\a\b the cut falls before b, so
// C:\a is handled first; there the separator follows the colon, which ends the recursion.
Result<void> createFolders(const std::wstring& dir) {
  if (dir.empty()) return {};
  const DWORD attrs = GetFileAttributesW(dir.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
  // Parent first: cut at the last separator that is not part of a drive or UNC root.
  const size_t cut = dir.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0 && dir[cut - 1] != L':' && dir[cut - 1] != L'\\') {
    if (auto r = createFolders(dir.substr(0, cut)); !r) return r;
  }
  if (!CreateDirectoryW(dir.c_str(), nullptr)) {
    const DWORD code = GetLastError();
    // Another thread or process may have made the folder since the attributes were read; that
    // counts as success.
    if (code != ERROR_ALREADY_EXISTS)
      return quarvel::win32Error("create folder " + describe(dir), code);
  }
  return {};
}

Result<void> writeFileAtomically(const std::wstring& path, std::string_view bytes) {
  return quarvel::writeFileAtomically(path, bytes);
}

Result<void> replaceFile(const std::wstring& from, const std::wstring& to,
                         std::chrono::milliseconds retryFor) {
  const auto giveUp = std::chrono::steady_clock::now() + retryFor;
  for (;;) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy,
    // which would not be one step.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD code = GetLastError();
    const bool transient = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
                           code == ERROR_ACCESS_DENIED;
    // The deadline is checked after an attempt, so even a zero retryFor tries once. With 5000 ms
    // and pauses of 100 ms there are at most about 51 attempts.
    if (!transient || std::chrono::steady_clock::now() >= giveUp) {
      return quarvel::win32Error("replace " + describe(to), code);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool heldByARunningProgram(const std::wstring& path) {
  // Every sharing mode is offered, so only a holder that refuses writers (the system's image
  // loader for a running program's file) makes this fail. Nothing is written.
  quarvel::UniqueHandle h(CreateFileW(path.c_str(), FILE_WRITE_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  // The error code means something only when the open failed. A missing file gives a different
  // code and so false.
  return !h && GetLastError() == ERROR_SHARING_VIOLATION;
}

std::wstring joinPath(const std::wstring& dir, std::wstring_view name) {
  std::wstring p = dir;
  if (!p.empty() && p.back() != L'\\' && p.back() != L'/') p += L'\\';
  p += name;
  return p;
}

}  // namespace net
