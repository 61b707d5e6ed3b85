/*
 * Fills in the Apps list values for an installed launcher, and later updates just the size among
 * them. Both paths open the key under HKCU, hand the raw handle to an owner that closes it on
 * every return, and turn registry status codes into results. The size comes from a recursive walk
 * of the install folder, rounded up to KiB. A full write creates the key when needed; a refresh
 * works only on an existing key whose InstallLocation matches the folder, so a write has to come
 * first.
 */
#include "launcher/net/uninstall_entry.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "base/unique_resource.h"
#include "base/win/win32.h"
#include "launcher/net/command_line.h"
#include "launcher/net/file_version.h"
#include "launcher/net/install.h"
#include "launcher/net/install_path_rules.h"
#include "launcher/net/install_paths.h"

namespace net {

namespace {

struct RegKeyKind {
  using Type = HKEY;
  static HKEY none() { return nullptr; }
  static bool valid(HKEY h) { return h != nullptr; }
  static bool close(HKEY h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};
using RegKey = quarvel::UniqueResource<RegKeyKind>;

// Registry functions return their error code rather than setting GetLastError, so the status
// itself is what goes into the error.
quarvel::Result<void> check(LSTATUS status, std::string_view op) {
  if (status == ERROR_SUCCESS) return {};
  return quarvel::win32Error(op, static_cast<unsigned long>(status));
}

quarvel::Result<void> setString(HKEY key, const wchar_t* name, const std::wstring& value) {
  // The size of REG_SZ data is in bytes and counts the terminating null: "abc" gives (3 + 1) * 2 =
  // 8.
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return check(
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes),
      "RegSetValueExW");
}

quarvel::Result<void> setNumber(HKEY key, const wchar_t* name, DWORD value) {
  return check(
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
      "RegSetValueExW");
}

// The Apps list shows whole KiB; a folder of a few bytes still takes one.
DWORD kibOf(std::uint64_t bytes) {
  // 8103 bytes give (8103 + 1023) / 1024 = 8, and 0 stays 0. The cap keeps a huge total from
  // wrapping around in the DWORD.
  return static_cast<DWORD>(std::min<std::uint64_t>((bytes + 1023) / 1024, 0xFFFFFFFFu));
}

std::wstring joined(const std::wstring& dir, const wchar_t* name) {
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') return dir + L'\\' + name;
  return dir + name;
}

}  // namespace

std::uint64_t folderBytes(const std::wstring& dir) {
  std::uint64_t total = 0;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileExW(joined(dir, L"*").c_str(), FindExInfoBasic, &found,
                              FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // Tested before the directory bit because a junction or folder link carries both; descending
    // into one would count files elsewhere and could loop back into this folder.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      total += folderBytes(joined(dir, found.cFileName));
    } else {
      total += (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    }
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return total;
}

quarvel::Result<void> writeUninstallEntry(const std::wstring& keyPath, const std::wstring& dir) {
  const std::wstring installed = installedPath(dir);
  // Read before the key is created, so an unreadable launcher leaves no empty entry behind.
  const std::string version = fileVersion(installed);
  if (version.empty()) {
    return quarvel::Error{"the installed launcher cannot be read", quarvel::ErrorKind::NotFound};
  }
  HKEY raw = nullptr;
  if (auto r = check(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &raw, nullptr),
                     "RegCreateKeyExW");
      !r) {
    return r;
  }
  RegKey key(raw);
  const struct {
    const wchar_t* name;
    std::wstring value;
  } strings[] = {
      {L"DisplayName", quarvel::wide(kDisplayName)},
      {L"DisplayIcon", joined(dir, kIconName)},
      {L"DisplayVersion", quarvel::wide(version)},
      {L"Publisher", quarvel::wide(QUARVEL_PUBLISHER)},
      {L"InstallLocation", dir},
      {L"UninstallString", commandLine(installed, {kUninstallSwitch})},
      {L"QuietUninstallString", commandLine(installed, {kUninstallSwitch, kQuietSwitch})},
  };
  // The first failure ends the write, and values set before it stay in the key.
  for (const auto& s : strings) {
    if (auto r = setString(key.get(), s.name, s.value); !r) return r;
  }
  if (auto r = setNumber(key.get(), L"EstimatedSize", kibOf(folderBytes(dir))); !r) return r;
  if (auto r = setNumber(key.get(), L"NoModify", 1); !r) return r;
  return setNumber(key.get(), L"NoRepair", 1);
}

quarvel::Result<void> refreshUninstallSize(const std::wstring& keyPath, const std::wstring& dir) {
  HKEY raw = nullptr;
  if (auto r = check(RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0,
                                   KEY_QUERY_VALUE | KEY_SET_VALUE, &raw),
                     "RegOpenKeyExW");
      !r) {
    return r;
  }
  RegKey key(raw);
  // RegGetValueW takes the buffer's size in bytes and replaces it with the size of the data it
  // stored.
  std::wstring location(32768, L'\0');
  DWORD bytes = static_cast<DWORD>(location.size() * sizeof(wchar_t));
  if (auto r = check(RegGetValueW(key.get(), nullptr, L"InstallLocation", RRF_RT_REG_SZ, nullptr,
                                  location.data(), &bytes),
                     "RegGetValueW");
      !r) {
    return r;
  }
  // The stored size includes the terminating null, which must go before the comparison: "C:\Q"
  // comes back as 10 bytes, 5 units, and is cut to 4. The test for zero keeps the subtraction from
  // wrapping.
  location.resize(bytes / sizeof(wchar_t) > 0 ? bytes / sizeof(wchar_t) - 1 : 0);
  const auto a = quarvel::fromUtf16(location);
  const auto b = quarvel::fromUtf16(dir);
  // A path that cannot be converted counts as a mismatch, so the size is left alone in doubt.
  if (!a || !b || !samePath(*a, *b)) {
    return quarvel::Error{"the entry belongs to another install folder", quarvel::ErrorKind::Other};
  }
  return setNumber(key.get(), L"EstimatedSize", kibOf(folderBytes(dir)));
}

void refreshUninstallSize() { (void)refreshUninstallSize(kUninstallKey, installDirW()); }

}  // namespace net
