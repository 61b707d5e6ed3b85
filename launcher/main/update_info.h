// How a self-update sees the running launcher and shows itself in the window's info line, for the
// background worker's update and for the one a Play press starts when the server refuses this
// launcher as outdated.
// Windows only; any thread, never with stateLock held.
#pragma once

#include <string>

#include "launcher/main/session_end.h"
#include "launcher/main/state.h"
#include "launcher/net/self_update.h"

namespace launcher {

// Where the running launcher installs and updates itself (net::currentSetup), with the key it
// pins (launcherUpdateKey); its swap blocks the end of the session through the window.
inline net::InstallSetup launcherSetup() {
  net::InstallSetup s = net::currentSetup();
  s.updateKey = launcherUpdateKey;
  s.swapping = swapNotifier();
  return s;
}

inline net::InfoLine windowInfoLine() {
  return net::InfoLine{[](const std::string& t) { setInfo(t, false); },
                       [](const std::string& t) { clearInfoIf(t); },
                       [](const std::string& t) { setInfo(t, true); }};
}

}  // namespace launcher
