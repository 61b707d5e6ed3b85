// Starting other programs (the game, the installed launcher, the shortcut script). Windows only.
// Any thread may call; calls are independent of each other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/win/handles.h"

namespace net {

struct ProcessLaunch {
  // Full path of the program. It is passed as the application name, so nothing is searched for
  // (not the launcher's folder, not PATH) and a space in the path cannot start another program.
  std::wstring program;
  // Arguments after the program; quoted by the standard rules (see commandLine).
  std::vector<std::wstring> args;
  // Working folder; empty: the launcher's own.
  std::wstring workDir;
  // A complete environment block (NAME=VALUE entries, each ended by a zero, then one more zero);
  // none: the launcher's own environment.
  std::optional<std::wstring> environment;
  // CreateProcessW creation flags (CREATE_UNICODE_ENVIRONMENT is added when needed).
  unsigned long creationFlags = 0;
  // Start with its window hidden (SW_HIDE).
  bool hidden = false;
};

// Starts the program without waiting for it. Its standard input, output and error are the null
// device, and those are the only handles it inherits: never the launcher's files or sockets.
// Returns the process handle, for callers that wait for it or read its exit code; dropping it
// leaves the process running. Fails with the system's reason when the program cannot be started,
// and without trying when the program, the working folder or an argument holds a zero character.
quarvel::Result<quarvel::UniqueHandle> startProcess(const ProcessLaunch& launch);

// This process's environment block with NAME=VALUE set (an entry of that name, in any letter
// case, replaced), as ProcessLaunch::environment takes it.
quarvel::Result<std::wstring> ownEnvironmentWith(std::wstring_view name, std::wstring_view value);

}  // namespace net
