// The launcher's shared state: what the window shows, the configuration in memory, and the three
// ways a worker reaches the window. Windows only.
//
// Threads: the window thread, the background worker and at most one play worker. Every field of
// launcherState is read and written under stateLock only; the lock is held for field updates and
// the two configuration saves, never across a network request, a wait or a window-system call,
// and never twice by one thread.
#pragma once

#include <mutex>
#include <string>

#include "launcher/main/paint_list.h"
#include "launcher/main/play_window.h"
#include "launcher/net/config.h"

namespace launcher {

// The status line from the start until the first status answer.
inline constexpr char kStatusChecking[] = "Сервер: проверяю...";

struct LauncherState {
  std::mutex stateLock;
  std::string status = kStatusChecking;         // the status line under the banner
  bool online = false;                          // the last status request was answered
  std::string info;                             // progress texts and error messages
  bool infoErr = false;                         // info is drawn in the error colour
  double progress = -1;                         // download fraction 0..1; negative: no bar
  bool busy = false;                            // a play worker is running
  bool updating = false;                        // the background worker's self-update runs
};

extern LauncherState launcherState;

// The configuration in memory. Filled whole on the window thread before any worker starts; after
// that only Nick and ShortcutRondatika change, each under stateLock followed at once, still under
// it, by saveConfig of the whole record. Addr never changes and is read without the lock.
extern net::config cfg;

// The update key that downloaded programs must be signed with (programUpdateKey, update_key.h;
// empty: none). Set by the entry point before any worker starts and only read afterwards; until
// then, and in tests that do not set it, the key net was built with.
extern std::string launcherUpdateKey;

// Sets info and infoErr under the lock, then asks for a repaint. Leaves progress alone. Any
// thread; never with stateLock held. An empty text clears the info line.
void setInfo(const std::string& text, bool err);

// Clears the info line only if it still shows `text` (someone else's text stays). Then asks for
// a repaint. Any thread; never with stateLock held.
void clearInfoIf(const std::string& text);

// Asks for a repaint of the whole window, without erasing. Returns at once. Before the window
// exists there is nothing to repaint and the request is dropped (the first paint shows the
// state anyway). Any thread; never with stateLock held.
void redraw();

// Asks the window to close (WM_CLOSE). A request made before the window exists is remembered and
// posted as soon as it does (publishMainWindow, window_handles.h). Any thread.
void requestClose();

// The fields a paint shows, copied under stateLock (held for the copy only). Any thread; never
// with stateLock held.
Snapshot takeSnapshot();

// The launcher's window as the Play press and its worker reach it: setInfo; the progress report
// sets progress and info under stateLock, then redraw; EnableWindow of hwndPlay; requestClose.
// One for the process, living as long as it.
PlayWindow& playWindow();

// Puts launcherState back to its initial values (status kStatusChecking, progress -1,
// the rest empty or false) and forgets a pending close request. The entry point calls it before
// any worker starts; tests between cases. Takes stateLock.
void resetState();

}  // namespace launcher
