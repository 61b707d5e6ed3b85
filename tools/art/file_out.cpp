/*
 * Puts a complete byte buffer in place of a file by way of a temporary sibling, in one version
 * built on Win32 calls and one on POSIX calls. Both refuse an empty path, write the temporary file
 * in a loop, close it, then rename it over the target. The target is touched only by that last
 * step, so an earlier failure leaves it alone. Once the temporary file is open, a failure captures
 * the system error before the cleanup calls, which could overwrite it.
 */
#include "tools/art/file_out.h"

#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "base/win/win32.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#endif

namespace art {

namespace {

std::string failure(const std::string& path, const quarvel::Error& why) {
  return "cannot write " + path + ": " + why.text;
}

}  // namespace

#ifdef _WIN32

namespace {

// Owns one file HANDLE; closing on scope exit. Both null and INVALID_HANDLE_VALUE mean "none".
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { close(); }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Closes now; false when CloseHandle reports a failure (the data may not have been stored).
  bool close() {
    bool ok = true;
    if (valid()) ok = CloseHandle(h_) != 0;
    // Makes a second close harmless: the destructor still runs after an explicit close() and must
    // not pass the same handle to CloseHandle again.
    h_ = nullptr;
    return ok;
  }

 private:
  HANDLE h_;
};

}  // namespace

quarvel::Result<void> writeFileReplacing(const std::string& path,
                                         const std::vector<std::uint8_t>& bytes) {
  auto wpath = quarvel::toUtf16(path);
  if (!wpath) return quarvel::Error{failure(path, wpath.error())};
  if (wpath->empty()) return quarvel::Error{"cannot write an empty path"};
  // The same folder keeps the rename within one volume, and the process id keeps two processes
  // from writing to one temporary file.
  std::wstring tmp = *wpath + L".tmp" + std::to_wstring(GetCurrentProcessId());

  FileHandle f(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) return quarvel::Error{failure(path, quarvel::lastError("CreateFileW"))};
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so one call is capped at 1 GiB: a 2.5 GiB buffer goes out as
    // 1, 1 and 0.5 GiB.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(f.get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      quarvel::Error e = quarvel::lastError("WriteFile");
      f.close();
      DeleteFileW(tmp.c_str());
      return quarvel::Error{failure(path, e)};
    }
    done += wrote;
  }
  // The handle was opened with no sharing, so the rename would fail while it is still open.
  if (!f.close()) {
    quarvel::Error e = quarvel::lastError("CloseHandle");
    DeleteFileW(tmp.c_str());
    return quarvel::Error{failure(path, e)};
  }
  if (!MoveFileExW(tmp.c_str(), wpath->c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    quarvel::Error e = quarvel::lastError("MoveFileExW");
    DeleteFileW(tmp.c_str());
    return quarvel::Error{failure(path, e)};
  }
  return {};
}

#else

quarvel::Result<void> writeFileReplacing(const std::string& path,
                                         const std::vector<std::uint8_t>& bytes) {
  if (path.empty()) return quarvel::Error{"cannot write an empty path"};
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return quarvel::Error{failure(path, quarvel::errnoError("open"))};
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A result of 0 does not set errno, so EIO is reported for it.
      quarvel::Error e = quarvel::errnoError("write", n < 0 ? errno : EIO);
      close(fd);
      unlink(tmp.c_str());
      return quarvel::Error{failure(path, e)};
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so renaming before this check could put
  // incomplete data in place.
  if (close(fd) != 0) {
    quarvel::Error e = quarvel::errnoError("close");
    unlink(tmp.c_str());
    return quarvel::Error{failure(path, e)};
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    quarvel::Error e = quarvel::errnoError("rename");
    unlink(tmp.c_str());
    return quarvel::Error{failure(path, e)};
  }
  return {};
}

#endif

}  // namespace art
