// Where the launcher lives on this machine, and its configuration file there. Windows only.
// Nothing is cached: each call reads the environment again, so any thread may call these.
#pragma once

#include <string>

#include "base/result.h"
#include "launcher/net/config.h"

namespace net {

// LOCALAPPDATA if set and not empty, else AppData, joined with "Quarvel"; with neither set, the
// relative path "Quarvel" (resolved against the working folder by whoever opens it).
std::wstring installDirW();
std::string installDir();  // the same, UTF-8

// installDir() joined with "launcher.json".
std::wstring configPathW();
std::string configPath();

// Reads launcher.json leniently (see parseConfig). Never fails and never creates the file: an
// unreadable file gives the defaults. Called once at start-up, before any worker.
config loadConfig();

// Writes the record in the saved layout, creating the install folder first. Errors are dropped
// (the caller's record in memory stays authoritative). The file is replaced in one step, so a
// cut-off write leaves the previous file, not a truncated one. Not serialised here: callers keep
// two saves from overlapping (the launcher saves under the lock of its shared state).
void saveConfig(const std::string& Nick, const std::string& Addr, bool Shortcut,
                bool ShortcutRondatika);

// saveConfig with the failure reported, for diagnostics and tests.
quarvel::Result<void> writeConfig(const config& c);

}  // namespace net
