// Installation and self-update of the launcher. Windows only; runs on the background worker
// (cleanOld on the window thread before any worker starts).
#pragma once

#include <functional>
#include <string>

namespace net {

// Writes the icon file, copies the running launcher into the install folder unless it runs
// from there, and while `shortcutDone` is false runs the shortcut script. True exactly when the
// script ran and succeeded, so the caller stores the flag.
bool install(bool shortcutDone);

// How selfUpdate shows its one line of progress: `show` puts the text in the info line, `clear`
// takes it away again only if the info line still shows it.
struct InfoLine {
  std::function<void(const std::string&)> show;
  std::function<void(const std::string&)> clear;
};

// If the server offers another launcher (`offered`, its content version; empty: none), brings
// the installed launcher to it from the server at `addr` and starts it from the install folder.
// True exactly when a launcher was started there, so this one must close.
bool selfUpdate(const std::string& offered, const std::string& addr, const InfoLine& info);

// Removes the launcher that the last update moved aside; errors are ignored.
void cleanOld();

}  // namespace net
