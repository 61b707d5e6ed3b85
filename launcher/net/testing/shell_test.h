// Test side of the shell and registry things an installation leaves: real shortcut files made
// through the shell's link interface, and the values of a key under HKCU. Windows only; helpers
// fail the current test on errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace net::testing {

// Writes the shortcut file `lnk` pointing at `target` (which need not exist), as the shortcut
// script's WScript.Shell does: through IShellLinkW and IPersistFile.
void makeShortcut(const std::wstring& lnk, const std::wstring& target);

// A value of HKCU\`key`: its type (REG_SZ, REG_DWORD...) and, for a string, the text; for a
// number, the number. Empty when the key or the value is missing.
struct RegValue {
  unsigned long type = 0;
  std::wstring text;
  std::uint32_t number = 0;
};
std::optional<RegValue> readValue(const std::wstring& key, const wchar_t* name);
// The text of a REG_SZ value, or "<missing>"; the number of a REG_DWORD value, or -1.
std::wstring regText(const std::wstring& key, const wchar_t* name);
long long regNumber(const std::wstring& key, const wchar_t* name);
bool keyExists(const std::wstring& key);
void deleteKey(const std::wstring& key);

// A key path under HKCU of this process's own, "Software\QuarvelTest\<pid>-<n>\QuarvelLauncher",
// removed (with its parent) when it goes.
class TestKey {
 public:
  TestKey();
  ~TestKey();
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring parent_, path_;
};

}  // namespace net::testing
