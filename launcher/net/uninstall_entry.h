// The launcher's entry in the player's Apps list (Settings → Apps, "Programs and Features"): one
// per-user key under HKCU. Windows only; any thread may call these, none takes a lock.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace net {

// The key under HKEY_CURRENT_USER that the Apps list reads.
inline constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuarvelLauncher";
// The command-line switches of the installed launcher that uninstall it: the first alone asks
// the player first, both together ask nothing (the key's QuietUninstallString).
inline constexpr wchar_t kUninstallSwitch[] = L"/uninstall";
inline constexpr wchar_t kQuietSwitch[] = L"/quiet";
// What the Apps list shows.
inline constexpr char kDisplayName[] = "Рондатика";

// Bytes of every file under `dir`, its subfolders included. Links to folders (junctions, symbolic
// links) count as nothing and are not followed: what they point at is not ours. 0 for a folder
// that cannot be read.
std::uint64_t folderBytes(const std::wstring& dir);

// Writes every value of the entry under HKCU\`key` for the installed launcher in `dir`: the
// name, the icon file, the installed launcher's content version, the publisher, the folder, the
// two uninstall command lines, the folder's size in KiB and that the entry offers neither
// modify nor repair. Fails, writing nothing, when the installed launcher cannot be read.
quarvel::Result<void> writeUninstallEntry(const std::wstring& key, const std::wstring& dir);

// Sets EstimatedSize of HKCU\`key` to the size of `dir` now, only when the key exists and its
// InstallLocation is `dir` (another installation's entry is left alone, and none is made).
quarvel::Result<void> refreshUninstallSize(const std::wstring& key, const std::wstring& dir);

// The same for this launcher's own entry and install folder, errors ignored: after something
// changed the folder's size (a game download).
void refreshUninstallSize();

}  // namespace net
