// Installation and self-update of the launcher. Windows only. install and selfUpdate run on the
// background worker, cleanOld on the window thread before any worker starts; none of them takes
// a lock (selfUpdate reaches the window only through its InfoLine).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "launcher/net/file_io.h"
#include "launcher/net/signature.h"
#include "launcher/net/uninstall_entry.h"  // refreshUninstallSize, after a game download

namespace net {

class HttpClient;

// Names in the install folder.
inline constexpr wchar_t kInstalledName[] = L"Quarvel Launcher.exe";
inline constexpr wchar_t kIconName[] = L"Quarvel.ico";
// The name the server offers the launcher under (no space).
inline constexpr char kServedLauncher[] = "QuarvelLauncher.exe";
// The info line while the launcher updates itself.
inline constexpr char kUpdatingText[] = "Обновляю лаунчер...";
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
};

// The running executable (read with a buffer that grows, so long paths work), installDirW(), the
// system folder and the Apps list entry's key. A part that cannot be found is left empty.
InstallSetup currentSetup();

// The full path of the running executable; empty when the system cannot tell.
std::wstring runningExecutable();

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

// How selfUpdate shows its one line of progress: `show` puts the text in the info line, `clear`
// takes it away again only if the info line still shows it, `refuse` shows why a served launcher
// was refused under the pinned key (error colour; it stays, since clear only takes our own text).
struct InfoLine {
  std::function<void(const std::string&)> show;
  std::function<void(const std::string&)> clear;
  std::function<void(const std::string&)> refuse;
};

// The prefix of a refusal shown through InfoLine::refuse; the reason follows
// (signatureFailureText, play_text.h).
inline constexpr const char* kLauncherRefused = "лаунчер не обновлён: ";

// If the server offers another launcher (`offered`, its content version; empty: none), brings
// the installed launcher to it from the server at `addr` and starts it from the install folder.
// True exactly when a launcher was started there, so this one must close. While it downloads
// and swaps files the info line shows kUpdatingText; it is cleared on every way out after that.
// A failure leaves the installed launcher as it was (the replaced one stays as ".old" on success).
bool selfUpdate(const std::string& offered, const std::string& addr, const InfoLine& info);
bool selfUpdate(const std::string& offered, const std::string& addr, const InfoLine& info,
                const InstallSetup& setup);

// The swap of selfUpdate (installed launcher to ".old", ".new" into its place, or ".old" back)
// leaves the installed path empty for a moment; a process that ends then leaves the shortcuts
// pointing at nothing. The entry point calls this before the process ends: it waits while a swap
// is under way, at most `limit` (the swap itself is bounded by the replace retries). True when no
// swap runs any more.
inline constexpr std::chrono::milliseconds kSwapHold{10000};
bool waitForLauncherSwap(std::chrono::milliseconds limit = kSwapHold);
// The same wait, for a process about to end: afterwards no swap can begin any more (a self-update
// that gets that far waits until the process is gone), so the end cannot cut one either.
bool holdLauncherSwaps(std::chrono::milliseconds limit = kSwapHold);

// For a swap cut by a crash or a power cut: when the installed launcher is missing but ".new" or
// ".old" lies beside it, puts one of them back (with a key pinned, ".new" when its release
// statement from the server at `addr` admits it, else ".old"; without a key ".old", else ".new").
// True when one was put back. Called by the entry point before cleanOld, whichever copy of the
// launcher starts.
bool restoreInstalled(const std::string& addr, const InstallSetup& setup);

// Raises the launcher's entry in releases.json in setup.dir to at least setup.floors.launcher (the
// running launcher's own release), so that a fresh install, too, never takes an older launcher.
// Nothing when the floor is 0; a failed write is dropped (the floor still holds in every check).
void raiseLauncherFloor(const InstallSetup& setup);

// Set in the environment of the launcher that selfUpdate starts (it then waits for the old one
// to end, where a second copy started by the player shows the open window and ends).
inline constexpr wchar_t kSelfUpdateVariable[] = L"QUARVEL_SELF_UPDATE";

// Removes the launcher that the last update moved aside; errors are ignored.
void cleanOld();
void cleanOld(const std::wstring& dir);

}  // namespace net
