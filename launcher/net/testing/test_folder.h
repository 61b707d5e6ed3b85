// A fresh temporary folder for one test, removed afterwards. Its name holds Cyrillic letters and
// both quote marks (' and ’), the characters that break launchers going through the ANSI code
// page or quoting paths badly. Windows only.
#pragma once

#include <string>

namespace net::testing {

class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::wstring& path() const { return path_; }
  // path()\name, UTF-16 and UTF-8.
  std::wstring wpath(const std::wstring& name) const { return path_ + L"\\" + name; }
  std::string u8path(const std::wstring& name) const;

 private:
  std::wstring path_;
};

// Test-side file helpers on UTF-16 paths; they fail the current test on error.
void writeBytes(const std::wstring& path, const std::string& bytes);
std::string readBytes(const std::wstring& path);  // "<missing>" when it cannot be opened
bool exists(const std::wstring& path);

// Sets an environment variable of this process for one scope (nullptr: unset), then restores
// it. Wine takes LOCALAPPDATA and AppData from its prefix, so tests set them here.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring name_;
  std::wstring old_;
  bool had_ = false;
};

}  // namespace net::testing
