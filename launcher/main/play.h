// The Play press and its worker. Windows only.
//
// Threads: play and text run on the window thread; prepare, the download's progress report and
// the rest of the worker run on the play worker (at most one at a time, guarded by busy). Both
// reach the window only through a PlayWindow (play_window.h): the launcher's own (playWindow,
// state.h), or a test's.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/result.h"
#include "launcher/main/play_window.h"
#include "launcher/main/state.h"
#include "launcher/net/http_client.h"
#include "launcher/net/login_check.h"
#include "launcher/net/signature.h"

namespace launcher {

// Reads and checks both fields, and when they pass and no play worker runs, marks the launcher
// busy, disables Play, remembers the nickname and starts the play worker, which checks the login,
// brings the game up to the server's version and starts it. Window thread only (wndProc, on
// command id 1 from the button or Enter in a field). The first form uses the launcher's window;
// `window` must outlive the worker.
void play();
void play(PlayWindow& window);

// A control's text as the workflow uses it: at most 127 UTF-16 units, trimmed of Unicode white
// space at both ends (see net::fieldText). Window thread.
std::string text(HWND control);

struct PlayOptions;
// The launcher's answer to an "outdated" login refusal: a fresh status, then net::selfUpdate to
// the launcher it offers (the running one's content differs from it). True when the new launcher
// was started.
bool updateOutdatedLauncher(const PlayOptions& o);

// What the workflow needs besides cfg.Addr and the install folder. The launcher uses the
// defaults; tests shorten the login deadlines and the HTTP limits.
struct PlayOptions {
  proto::ConnOptions login = net::loginConnOptions();
  const net::HttpClient* http = nullptr;  // null: the shared client
  // Non-empty: the game must carry a valid signature under this key (see net/signature.h),
  // checked on the downloaded bytes before they replace the installed game and on the installed
  // game before each start.
  std::string updateKey = launcherUpdateKey;
  // With a key: the lowest game release taken even where releases.json says less.
  uint64_t minGameRelease = net::builtReleaseFloors().game;
  // Run when the server refuses the login as too old for it; true when a new launcher was
  // started, so this one closes. Null: the refusal is shown as it is.
  std::function<bool(const PlayOptions&)> updateLauncher = updateOutdatedLauncher;
};

// One Play press after its fields passed: the login check, a fresh status, the game download when
// the local file is not the offered version, the signature check when a key is set, and the game
// start. Shows its progress in `window` (the info line; the bar while downloading); returns the
// error whose text the info line shows. Reads cfg.Addr without the lock (it never changes after
// start-up). Play worker only.
quarvel::Result<void> prepare(PlayWindow& window, const std::string& nick, const std::string& pass,
                              const PlayOptions& options = {});

// The play worker: prepare, then busy cleared and progress set to -1 (no bar) in launcherState,
// then either the close request (the game runs) or the error shown and Play enabled again.
// Catches everything.
void playWorker(PlayWindow& window, std::string nick, std::string pass, PlayOptions options = {});

}  // namespace launcher
