/*
 * Gives a test its own folder and environment, and plain file access on UTF-16 paths. TestFolder
 * makes its directory on construction and removes the tree on destruction. ScopedEnv saves a
 * variable, replaces it, and puts it back, so scopes over the same variable must end in reverse
 * order.
 */
#include "launcher/net/testing/test_folder.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/win/win32.h"

namespace net::testing {

TestFolder::TestFolder() {
  static std::atomic<int> counter{0};
  wchar_t tmp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  std::wstring base(tmp, n);
  // GetTempPathW ends its path with a backslash, and the name appended below brings its own.
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  path_ = base + L"\\Пользователь O'Brien’s " + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter++);
  std::error_code ec;
  // Clears what an earlier process with the same id may have left; CreateDirectoryW fails on a
  // folder that exists.
  std::filesystem::remove_all(std::filesystem::path(path_), ec);
  if (!CreateDirectoryW(path_.c_str(), nullptr)) {
    ADD_FAILURE() << "cannot create " << quarvel::narrow(path_);
  }
}

TestFolder::~TestFolder() {
  std::error_code ec;
  // With ec, a file still held open is not reported by an exception, which must not leave a
  // destructor.
  std::filesystem::remove_all(std::filesystem::path(path_), ec);
}

std::string TestFolder::u8path(const std::wstring& name) const {
  return quarvel::narrow(wpath(name));
}

void writeBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot create " << quarvel::narrow(path);
    return;
  }
  DWORD put = 0;
  if (!WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
      put != bytes.size()) {
    ADD_FAILURE() << "cannot write " << quarvel::narrow(path);
  }
  CloseHandle(f);
}

std::string readBytes(const std::wstring& path) {
  // Sharing writes lets a file be read while another process still has it open for writing.
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "<missing>";
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(f);
  return out;
}

// True for folders as well as files.
bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

ScopedEnv::ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
  wchar_t buf[32768];
  SetLastError(0);  // an empty variable gives 0 without touching the last error
  const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  // Tells a variable set to nothing from one that is not set, since the destructor restores the
  // first and unsets the second.
  had_ = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  // When the buffer is too small, n is the size needed and not a length, so it must not be used to
  // copy.
  old_.assign(buf, n < 32768 ? n : 0);
  SetEnvironmentVariableW(name, value);
}

ScopedEnv::~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr); }

}  // namespace net::testing
