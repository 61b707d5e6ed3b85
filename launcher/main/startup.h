// The first half of the launcher's entry point: the single-instance guard and the background
// worker. Windows only.
#pragma once

#include <functional>

namespace launcher {

// The name of the single-instance mutex, and of the window class.
inline constexpr wchar_t kLauncherName[] = L"QuarvelLauncher";

// Takes the named mutex `name` unless another process holds it: up to `attempts` attempts with
// `wait` (100 ms in the launcher) between them. True when this launcher may
// go on: the mutex was created, or creating it failed for a reason other than its existence.
// The mutex handle stays open for the life of the process. False when it existed on every
// attempt. Window thread, before anything else.
bool takeSingleInstanceGuard(const wchar_t* name, const std::function<void()>& wait,
                             int attempts = 31);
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

// The background worker: first what start-up leaves to it (restoreAndClean, then
// startupWorkDone); then, once the window has been painted (or after 3 seconds at most),
// loadDelayLoadedDlls and install (with the stored shortcut flag); when that ran the shortcut
// script successfully, stores ShortcutRondatika in cfg and launcher.json under stateLock; then
// pollStatus until a self-update ends it. Catches everything: a failure ends only the worker.
// Loading DLLs and installing wait for the first paint because they compete with the window's
// making: for the processor, and under Wine for the loader's lock, which the window thread
// needs while its first window and controls are made.
void backgroundWorker();

// Tells the worker that the window has been painted. Any thread, any number of times.
void firstPaintDone();

// The delay-loaded DLLs (WinHTTP and BCrypt), loaded from the system folder in the order their
// imports need (quarvel::restrictDllSearch). Any thread; the first call loads, a call while
// another thread loads waits for it, later ones return at once. The play worker calls it first.
void loadDelayLoadedDlls();

// What the window does not need but a Play press does (the cleanup after an update) runs on the
// worker beside the window's making. startupWorkDone marks it done (any thread, any number of
// times); the window thread waits for it before its message loop, so no Play press is handled
// before it.
void startupWorkDone();
void waitForStartupWork();

}  // namespace launcher
