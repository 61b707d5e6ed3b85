#include "launcher/net/install_paths.h"

#include <windows.h>

#include "base/win/win32.h"
#include "launcher/net/file_io.h"

namespace net {

namespace {

// The variable's value, or empty when it is unset or cannot be read.
std::wstring environment(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(0);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminator when the buffer was too small
  }
}

std::wstring join(const std::wstring& base, const wchar_t* name) {
  if (base.empty()) return name;
  if (base.back() == L'\\' || base.back() == L'/') return base + name;
  return base + L'\\' + name;
}

}  // namespace

std::wstring installDirW() {
  std::wstring base = environment(L"LOCALAPPDATA");
  if (base.empty()) base = environment(L"AppData");
  return join(base, L"Quarvel");
}

std::string installDir() { return quarvel::narrow(installDirW()); }

std::wstring configPathW() { return join(installDirW(), L"launcher.json"); }

std::string configPath() { return quarvel::narrow(configPathW()); }

config loadConfig() {
  auto content = readWholeFile(configPathW());
  return parseConfig(content ? std::string_view(*content) : std::string_view());
}

quarvel::Result<void> writeConfig(const config& c) {
  // A folder that cannot be made shows up as the write's error just below.
  (void)createFolders(installDirW());
  return writeFileAtomically(configPathW(), serialiseConfig(c));
}

void saveConfig(const std::string& Nick, const std::string& Addr, bool Shortcut,
                bool ShortcutRondatika) {
  (void)writeConfig(config{Nick, Addr, Shortcut, ShortcutRondatika});
}

}  // namespace net
