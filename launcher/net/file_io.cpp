#include "launcher/net/file_io.h"

#include <algorithm>
#include <thread>

#include "base/win/handles.h"
#include "base/win/win32.h"

namespace net {

using quarvel::Error;
using quarvel::Result;

namespace {

std::string describe(const std::wstring& path) { return quarvel::narrow(path); }

}  // namespace

Result<std::string> readWholeFile(const std::wstring& path) {
  quarvel::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return quarvel::lastError("open " + describe(path));
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.get(), buf, sizeof buf, &got, nullptr)) {
      return quarvel::lastError("read " + describe(path));
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

Result<void> createFolders(const std::wstring& dir) {
  if (dir.empty()) return {};
  const DWORD attrs = GetFileAttributesW(dir.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
  // Parent first: cut at the last separator that is not part of a drive or UNC root.
  const size_t cut = dir.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0 && dir[cut - 1] != L':' && dir[cut - 1] != L'\\') {
    if (auto r = createFolders(dir.substr(0, cut)); !r) return r;
  }
  if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return quarvel::lastError("create folder " + describe(dir));
  }
  return {};
}

Result<void> writeFileAtomically(const std::wstring& path, std::string_view bytes) {
  const std::wstring tmp = path + L".tmp";
  {
    quarvel::UniqueHandle f(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return quarvel::lastError("create " + describe(tmp));
    size_t done = 0;
    Result<void> r;
    while (done < bytes.size()) {
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
      DWORD put = 0;
      if (!WriteFile(f.get(), bytes.data() + done, want, &put, nullptr) || put == 0) {
        r = quarvel::lastError("write " + describe(tmp));
        break;
      }
      done += put;
    }
    // The data must be on disk before the rename makes it the file, or a power cut could leave
    // a complete-looking empty file.
    if (r && !FlushFileBuffers(f.get())) r = quarvel::lastError("flush " + describe(tmp));
    if (r && !f.close()) r = quarvel::lastError("close " + describe(tmp));
    if (!r) {
      f.reset();
      DeleteFileW(tmp.c_str());
      return r;
    }
  }
  if (!MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e = quarvel::lastError("replace " + describe(path));
    DeleteFileW(tmp.c_str());
    return e;
  }
  return {};
}

Result<void> replaceFile(const std::wstring& from, const std::wstring& to,
                         std::chrono::milliseconds retryFor) {
  const auto giveUp = std::chrono::steady_clock::now() + retryFor;
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD code = GetLastError();
    const bool transient = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
                           code == ERROR_ACCESS_DENIED;
    if (!transient || std::chrono::steady_clock::now() >= giveUp) {
      return quarvel::win32Error("replace " + describe(to), code);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace net
