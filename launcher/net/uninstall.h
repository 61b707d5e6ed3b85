// Removing the installation: the install folder, the Apps list entry and the shortcuts that point
// at the installed launcher, and nothing else. Windows only. Runs on the thread of the uninstall
// switch (the launcher's window thread, with no window and no worker).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace net {

// Where an uninstall looks. currentUninstallSetup() reads it from the system; tests build their
// own so that nothing of the real machine (or Wine prefix) is touched.
struct UninstallSetup {
  std::wstring exe;  // full path of the running program
  std::wstring dir;  // the install folder
  // Folders that may hold a shortcut made by the installation (the desktop and the Start menu's
  // programs folder); a missing one is skipped.
  std::vector<std::wstring> shortcutFolders;
  std::wstring key;  // the Apps list entry, a subkey of HKCU
  // Arranges for the file `name` in `folder` to be deleted once this process has ended
  // (removeAfterExit); tests give one that records what it was asked.
  std::function<quarvel::Result<void>(const std::wstring& folder, const std::wstring& name)>
      removeAfterExit;
};

UninstallSetup currentUninstallSetup();

// The shortcut name the installation makes.
inline constexpr wchar_t kShortcutName[] = L"Рондатика.lnk";

enum class UninstallOutcome {
  Removed,       // everything it should remove is gone
  NotInstalled,  // the running program is not the installed launcher: nothing was touched
  GameRunning,   // the installed game cannot be deleted (it runs): nothing was touched
  FolderIsLink,  // the install folder is a junction or symbolic link: nothing was touched
  Remains,       // something it should have removed is still there (UninstallResult::remaining)
};

struct UninstallResult {
  UninstallOutcome outcome = UninstallOutcome::Remains;
  std::vector<std::wstring> remaining;  // paths of what is still there (the key: "HKCU\...")
};

// Whether `path` could be deleted now: it is missing, or it opens for deletion. A running
// program's file cannot be (Windows and Wine refuse to delete a mapped image). Changes nothing.
bool deletableNow(const std::wstring& path);

// The target of the shortcut file `lnk`, as the shell's link interface reads it; empty when it
// cannot be read. The calling thread must have COM initialised.
std::wstring shortcutTarget(const std::wstring& lnk);

// Removes the installation when the running program is the installed launcher and the game does
// not run (otherwise changes nothing). The launcher's own file cannot be deleted while it runs:
// it is first renamed into the install folder's parent (the same volume, so the rename cannot
// turn into a copy, and a folder the uninstall writes nowhere else) under a name of its own
// ("quarvel-uninstall-<process id>-<n>.tmp"), and once everything else is gone,
// setup.removeAfterExit is asked to delete it when this process ends. When the folder cannot be
// removed whole, the launcher is moved back and the entry and the shortcuts stay, so the player
// can try again from the Apps list. `remaining` then names exactly what is left: the folder, the
// launcher's renamed file when it cannot be moved back or its deletion cannot be arranged, a
// shortcut, the entry. An install folder that is itself a link is refused (FolderIsLink,
// remaining names it). The folder's walk never follows a link, not even one put in place of a
// folder while the walk runs. Shortcuts named kShortcutName are removed only when their target
// is the installed launcher. Initialises COM on this thread for the shortcuts. The caller makes
// sure no launcher runs (its single-instance guard).
UninstallResult uninstall(const UninstallSetup& setup);

}  // namespace net
