#include <windows.h>

#include <algorithm>

#include "base/atomic_file.h"
#include "base/win/handles.h"
#include "base/win/win32.h"

namespace quarvel {
namespace {

// GetLastError() is read before the text is built: the conversion in between is a Win32 call
// too and may change it.
Error lastErrorOf(const char* op, const std::wstring& file) {
  const DWORD code = GetLastError();
  return win32Error(std::string(op) + " " + narrow(file), code);
}

}  // namespace

Result<void> writeFileAtomically(const std::wstring& path, std::string_view bytes) {
  if (path.empty()) return Error{"write a file: empty path", ErrorKind::NotFound};
  const std::wstring tmp = path + L".tmp";
  {
    UniqueHandle f(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return lastErrorOf("create", tmp);
    Result<void> r;
    size_t done = 0;
    while (r && done < bytes.size()) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
      DWORD put = 0;
      if (!WriteFile(f.get(), bytes.data() + done, want, &put, nullptr)) {
        r = lastErrorOf("write", tmp);
      } else if (put == 0) {
        r = win32Error("write " + narrow(tmp), ERROR_WRITE_FAULT);
      }
      done += put;
    }
    // The data must be on the disk before the move makes it the file, or a power cut could
    // leave a complete-looking empty file.
    if (r && !FlushFileBuffers(f.get())) r = lastErrorOf("flush", tmp);
    if (r && !f.close()) r = lastErrorOf("close", tmp);
    if (!r) {
      f.reset();
      DeleteFileW(tmp.c_str());
      return r;
    }
  }
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e = lastErrorOf("replace", path);
    DeleteFileW(tmp.c_str());
    return e;
  }
  return {};
}

Result<void> writeFileAtomically(const std::string& path, std::string_view bytes) {
  auto wpath = toUtf16(path);
  if (!wpath) return Error{"write " + path + ": " + wpath.error().text, ErrorKind::BadData};
  return writeFileAtomically(*wpath, bytes);
}

}  // namespace quarvel
