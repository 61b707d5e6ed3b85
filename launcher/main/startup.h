// The first half of the launcher's entry point: the single-instance guard and the background
// worker. Windows only.
#pragma once

#include <functional>

namespace launcher {

// The name of the single-instance mutex, and of the window class.
inline constexpr wchar_t kLauncherName[] = L"QuarvelLauncher";

// What a failure to create the mutex for a reason other than its existence means. Starting, the
// launcher goes on (the guard only spares the player a second window). The uninstall refuses: a
// launcher elevated or in another session holds a mutex this process may not open (access
// denied), and it runs from the folder the uninstall would empty.
enum class UnsureGuard { GoOn, Refuse };

// Takes the named mutex `name` unless another process holds it: up to `attempts` attempts with
// `wait` (100 ms in the launcher) between them. True when this process may go on: the mutex was
// created, or creating it failed for another reason than its existence and `unsure` is GoOn.
// The mutex handle stays open for the life of the process. False when it existed on every
// attempt, or could not be created and `unsure` is Refuse. Window thread, before anything else.
bool takeSingleInstanceGuard(const wchar_t* name, const std::function<void()>& wait,
                             int attempts = 31, UnsureGuard unsure = UnsureGuard::GoOn);
// Whether this launcher was started by a self-update (net::kSelfUpdateVariable); the variable is
// removed, so nothing this launcher starts inherits it. Window thread, at start.
bool startedBySelfUpdate();
// Brings the window of the launcher already running (class kLauncherName) to the front,
// restored if it was minimised. False when there is none.
bool showRunningLauncher();

// Before any update is considered: raises releases.json to this launcher's own release
// (net::raiseLauncherFloor); then, after an earlier update, a swap cut by a crash or a power cut
// left no installed launcher, so one is put back (net::restoreInstalled) before the ".old" cleanup
// (net::cleanOld) could remove the only copy; only then, since the server may be asked, it
// loads the delay-loaded DLLs itself. Needs cfg.
void restoreAndClean();

// The background worker, started once the window has been made. It waits for the window's first
// paint (or 3 seconds at most), so that nothing competes with the window's making: for the
// processor, and under Wine for the loader's lock and the window system's, which the window
// thread needs while its window and controls are made. Then what start-up leaves to it
// (restoreAndClean, then startupWorkDone); loadDelayLoadedDlls and install (with the stored
// shortcut flag); when that ran the shortcut script successfully, stores ShortcutRondatika in cfg
// and launcher.json under stateLock; then pollStatus until a self-update ends it. Catches
// everything: a failure ends only the worker.
void backgroundWorker();

// Tells the worker that the window has been painted, or that it started minimised and has nothing
// to paint yet. Any thread, any number of times.
void firstPaintDone();

// The delay-loaded DLLs (WinHTTP and BCrypt), loaded from the system folder in the order their
// imports need (quarvel::restrictDllSearch). Any thread; the first call loads, a call while
// another thread loads waits for it, later ones return at once. The play worker calls it too.
void loadDelayLoadedDlls();

// What the window does not need but a Play press does (restoreAndClean) runs on the worker after
// the first paint. beginStartupWork marks it pending (window thread, before the worker starts);
// startupWorkDone marks it done (any thread, any number of times); the play worker waits for it
// before anything else. With nothing pending the wait returns at once.
void beginStartupWork();
void startupWorkDone();
void waitForStartupWork();

}  // namespace launcher
