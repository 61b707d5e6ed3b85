// Installation of the launcher, and where installation and self-update (self_update.h) look.
// Windows only. install runs on the background worker, cleanOld on the window thread before any
// worker starts; neither takes a lock.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "launcher/net/file_io.h"
#include "launcher/net/signature.h"

namespace net {

class HttpClient;

// Names in the install folder.
inline constexpr wchar_t kInstalledName[] = L"Quarvel Launcher.exe";
inline constexpr wchar_t kIconName[] = L"Quarvel.ico";
// The name the server offers the launcher under (no space).
inline constexpr char kServedLauncher[] = "QuarvelLauncher.exe";
// How long the shortcut script may run before it is ended and counted as failed. Generous:
// a cold PowerShell start on a slow machine takes tens of seconds.
inline constexpr std::chrono::milliseconds kScriptLimit{120'000};

// Where installation and self-update look. currentSetup() reads it from the system; tests
// build their own so that nothing of the real machine (or Wine prefix) is touched.
struct InstallSetup {
  std::wstring exe;        // full path of the running launcher; empty: it could not be found
  std::wstring dir;        // the install folder
  std::wstring systemDir;  // the system folder; Windows PowerShell is taken from under it only
  std::chrono::milliseconds scriptLimit = kScriptLimit;
  std::chrono::milliseconds replaceRetry = kReplaceRetry;  // moving the new launcher into place
  // Where the new launcher is fetched from ("http://host:port"); empty: baseURL of the address.
  std::string httpBase;
  const HttpClient* client = nullptr;  // null: the shared client
  // Non-empty: a launcher is only installed or started by selfUpdate when its release statement
  // (QuarvelLauncher.exe.sig beside it on the server) admits it under this key, and the highest
  // release accepted is kept in `dir` (release_record.h).
  std::string updateKey = pinnedUpdateKey();
  // With a key: the lowest launcher release taken even where releases.json says less.
  ReleaseFloors floors = builtReleaseFloors();
  // HKCU subkey of the Apps list entry (uninstall_entry.h) that install keeps up to date; empty:
  // none is written. currentSetup() gives the real one.
  std::wstring uninstallKey;
  // Runs once the new launcher is downloaded and checked, before anything is moved: for tests
  // that hold the file the way an antivirus scanner does. Gets the downloaded file's path.
  std::function<void(const std::wstring&)> afterDownload;
  // Told true right before the swap moves the installed launcher aside and false once its path is
  // filled again (on the thread of selfUpdate): the window blocks the end of the session meanwhile.
  std::function<void(bool)> swapping;
  // Runs between the two renames of the swap (the installed path empty): for tests that cut the
  // swap there or look at it.
  std::function<void()> betweenRenames;
};

// The running executable (read with a buffer that grows, so long paths work), installDirW(), the
// system folder and the Apps list entry's key. A part that cannot be found is left empty.
InstallSetup currentSetup();

// The full path of the running executable; empty when the system cannot tell.
std::wstring runningExecutable();

// Held while the installed launcher's file is replaced: by a self-update's swap and by the
// install's copy of the running launcher, so the two never meet. Any thread.
std::timed_mutex& launcherSwapLock();

// `dir` joined with kInstalledName.
std::wstring installedPath(const std::wstring& dir);

// Writes the icon file, copies the running launcher into the install folder unless it runs
// from there, (re)writes the Apps list entry whenever an installed launcher is there, and while
// `shortcutDone` is false runs the shortcut script through the system's Windows PowerShell (hidden,
// no console, input from the null device, output discarded), ending it after setup.scriptLimit.
// True exactly when the script ran and exited with 0, so the caller stores the flag. File errors
// are ignored; both files are written whole or not at all.
bool install(bool shortcutDone);
bool install(bool shortcutDone, const InstallSetup& setup);

// Removes the launcher that the last update moved aside; errors are ignored.
void cleanOld();
void cleanOld(const std::wstring& dir);

}  // namespace net
