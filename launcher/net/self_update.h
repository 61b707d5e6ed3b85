// Self-update of the launcher: bringing the installed launcher to the version the server offers,
// and keeping its path filled while files are swapped. Windows only. selfUpdate runs on the
// background worker (or the play worker, for a launcher the server refused as outdated), the rest
// on the window thread; none of them takes a lock (selfUpdate reaches the window only through its
// InfoLine and InstallSetup::swapping).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "launcher/net/install.h"

namespace net {

// The info line while the launcher updates itself.
inline constexpr char kUpdatingText[] = "Обновляю лаунчер...";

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
// The reason after kLauncherRefused when a failed swap could not even put the old launcher back.
inline constexpr const char* kLauncherMissing =
    "прежний лаунчер не вернулся на место, запусти лаунчер заново";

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

}  // namespace net
