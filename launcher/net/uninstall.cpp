#include "launcher/net/uninstall.h"

#include <windows.h>
// after windows.h, which they need
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string_view>
#include <vector>

#include "base/win/handles.h"
#include "base/win/win32.h"
#include "launcher/net/file_io.h"
#include "launcher/net/game_start.h"
#include "launcher/net/install.h"
#include "launcher/net/install_path_rules.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/remove_after_exit.h"
#include "launcher/net/uninstall_entry.h"

namespace net {

namespace {

bool present(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool same(const std::wstring& a, const std::wstring& b) {
  const auto x = quarvel::fromUtf16(a);
  const auto y = quarvel::fromUtf16(b);
  return x && y && samePath(*x, *y);
}

std::wstring knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

// The folder that holds `dir`; empty when `dir` names none.
std::wstring parentOf(std::wstring dir) {
  while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  const size_t cut = dir.find_last_of(L"\\/");
  return cut == std::wstring::npos || cut == 0 ? std::wstring() : dir.substr(0, cut);
}

// Whether `path` is a link (junction, symbolic link) rather than what it names.
bool isLink(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The names in the folder open as `dir`, listed through that handle ("." and ".." left out).
std::vector<std::wstring> entriesOf(HANDLE dir) {
  std::vector<std::wstring> names;
  alignas(LONGLONG) unsigned char buf[16384];
  FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(dir, cls, buf, sizeof buf)) {
    cls = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf + at);
      const std::wstring name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(name);
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
  return names;
}

// Deletes `path` and, for a folder, everything in it. Nothing is followed: `path` is opened as
// itself (a link as the link), a folder without sharing its deletion, so it cannot be renamed or
// swapped for a link while it is walked; its entries are listed through that handle, and it is
// deleted through it once empty. A link inside is removed as a link, what it points at is never
// entered. Goes on past failures so that as much as possible is gone; the caller checks what is
// left.
void removeTree(const std::wstring& path) {
  quarvel::UniqueHandle h(CreateFileW(
      path.c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return;
  const DWORD attrs = info.dwFileAttributes;
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes = attrs & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic);
  }
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    for (const auto& name : entriesOf(h.get())) removeTree(joinPath(path, name));
  }
  // Gone when the handle closes; a folder that still holds something stays.
  FILE_DISPOSITION_INFO mark{TRUE};
  SetFileInformationByHandle(h.get(), FileDispositionInfo, &mark, sizeof mark);
}

// Balances a successful CoInitializeEx on this thread; COM already set up otherwise is left as
// it was.
class ComScope {
 public:
  ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (ok_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool ok_;
};

template <class T>
struct ComRelease {
  T* p = nullptr;
  ~ComRelease() {
    if (p) p->Release();
  }
};

// Renames the running launcher's own file to a fresh name in `folder`; the new name, or empty
// when it could not be moved.
std::wstring parkOwnFile(const std::wstring& exe, const std::wstring& folder) {
  if (folder.empty()) return {};
  const std::wstring stem = L"quarvel-uninstall-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (int n = 0; n < 100; ++n) {
    std::wstring name = stem + std::to_wstring(n) + L".tmp";
    if (MoveFileExW(exe.c_str(), joinPath(folder, name).c_str(), 0)) return name;
    const DWORD e = GetLastError();
    if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return {};
  }
  return {};
}

bool keyPresent(const std::wstring& key) {
  HKEY h = nullptr;
  const LSTATUS s = RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h);
  if (s == ERROR_SUCCESS) RegCloseKey(h);
  return s != ERROR_FILE_NOT_FOUND;
}

}  // namespace

UninstallSetup currentUninstallSetup() {
  UninstallSetup s;
  s.exe = runningExecutable();
  s.dir = installDirW();
  // A folder the system cannot name is skipped.
  for (REFKNOWNFOLDERID id : {FOLDERID_Desktop, FOLDERID_Programs}) {
    if (auto f = knownFolder(id); !f.empty()) s.shortcutFolders.push_back(std::move(f));
  }
  s.key = kUninstallKey;
  s.removeAfterExit = removeAfterExit;
  return s;
}

bool deletableNow(const std::wstring& path) {
  quarvel::UniqueHandle f(
      CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  // Marking it for deletion is where a running program's file is refused; the mark is taken
  // back at once, so nothing changes.
  FILE_DISPOSITION_INFO mark{TRUE};
  if (!SetFileInformationByHandle(f.get(), FileDispositionInfo, &mark, sizeof mark)) return false;
  mark.DeleteFile = FALSE;
  return SetFileInformationByHandle(f.get(), FileDispositionInfo, &mark, sizeof mark) != 0;
}

std::wstring shortcutTarget(const std::wstring& lnk) {
  ComRelease<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link.p)))) {
    return {};
  }
  ComRelease<IPersistFile> file;
  if (FAILED(link.p->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p))) ||
      FAILED(file.p->Load(lnk.c_str(), STGM_READ))) {
    return {};
  }
  // The item list first: it holds the target's names in UTF-16, where the link's path string
  // may have gone through the ANSI code page (Wine writes it so, losing Cyrillic letters).
  std::wstring target(32768, L'\0');
  PIDLIST_ABSOLUTE items = nullptr;
  if (SUCCEEDED(link.p->GetIDList(&items)) && items) {
    const bool ok = SHGetPathFromIDListEx(items, target.data(), static_cast<DWORD>(target.size()),
                                          GPFIDL_DEFAULT);
    CoTaskMemFree(items);
    if (ok) return target.substr(0, wcsnlen(target.c_str(), target.size()));
  }
  if (link.p->GetPath(target.data(), static_cast<int>(target.size()), nullptr, 0) != S_OK) {
    return {};
  }
  return target.substr(0, wcsnlen(target.c_str(), target.size()));
}

UninstallResult uninstall(const UninstallSetup& s) {
  const std::wstring installed = installedPath(s.dir);
  // Only the installed launcher removes its folder: the folder is the one it runs from, never
  // one found by its name alone.
  if (s.exe.empty() || !same(s.exe, installed)) return {UninstallOutcome::NotInstalled, {}};
  // A folder that is itself a link is an arrangement of the player's: removing through it would
  // empty what it points at, and removing the link alone would leave all of that behind.
  if (isLink(s.dir)) return {UninstallOutcome::FolderIsLink, {s.dir}};
  if (!deletableNow(joinPath(s.dir, quarvel::wide(kGameFile)))) {
    return {UninstallOutcome::GameRunning, {}};
  }

  ComScope com;
  std::vector<std::wstring> shortcuts;
  for (const auto& folder : s.shortcutFolders) {
    const std::wstring lnk = joinPath(folder, kShortcutName);
    if (present(lnk) && same(shortcutTarget(lnk), installed)) shortcuts.push_back(lnk);
  }

  UninstallResult result;
  const std::wstring parkFolder = parentOf(s.dir);
  const std::wstring parkedName = parkOwnFile(s.exe, parkFolder);
  if (parkedName.empty()) {
    result.remaining.push_back(s.dir);
    return result;
  }
  const std::wstring parked = joinPath(parkFolder, parkedName);
  removeTree(s.dir);
  if (present(s.dir)) {
    // Back in place, with the entry and the shortcuts, so that the player can start it and try
    // again once whatever held the folder has let go.
    result.remaining.push_back(s.dir);
    if (!MoveFileExW(parked.c_str(), installed.c_str(), 0)) result.remaining.push_back(parked);
    return result;
  }
  for (const auto& lnk : shortcuts) {
    DeleteFileW(lnk.c_str());
    if (present(lnk)) result.remaining.push_back(lnk);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, s.key.c_str());
  if (keyPresent(s.key)) result.remaining.push_back(L"HKCU\\" + s.key);
  // The launcher is not going back now: its renamed file is all that is left of the folder.
  if (!s.removeAfterExit || !s.removeAfterExit(parkFolder, parkedName)) {
    result.remaining.push_back(parked);
  }
  if (result.remaining.empty()) result.outcome = UninstallOutcome::Removed;
  return result;
}

}  // namespace net
