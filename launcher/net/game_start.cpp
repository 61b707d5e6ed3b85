/*
 * Starts the installed game with the address and nick as arguments and the pass in its
 * environment. All text is converted to UTF-16 before the launch is put together, so input that
 * cannot be converted returns an error and no process is started.
 */
#include "launcher/net/game_start.h"

#include <windows.h>

#include "base/win/win32.h"
#include "launcher/net/environment.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/process.h"

namespace net {

std::wstring gamePathW() { return installDirW() + L"\\" + quarvel::wide(kGameFile); }

// The pass travels in the environment block and does not appear among the arguments.
quarvel::Result<std::wstring> gameEnvironment(std::string_view pass) {
  auto wpass = quarvel::toUtf16(pass);
  if (!wpass) return wpass.error();
  return ownEnvironmentWith(kPassVariable, *wpass);
}

quarvel::Result<quarvel::UniqueHandle> startGameProcess(std::string_view addr,
                                                        std::string_view nick,
                                                        std::string_view pass) {
  auto waddr = quarvel::toUtf16(addr);
  if (!waddr) return waddr.error();
  auto wnick = quarvel::toUtf16(nick);
  if (!wnick) return wnick.error();
  auto env = gameEnvironment(pass);
  if (!env) return env.error();

  ProcessLaunch launch;
  launch.program = gamePathW();
  // The converted strings are moved from here and must not be used afterwards.
  launch.args = {L"-connect", std::move(*waddr), L"-nick", std::move(*wnick), L"-max"};
  launch.workDir = installDirW();
  launch.environment = std::move(*env);
  return startProcess(launch);
}

// For callers that do not follow the process: its handle is closed on return, which does not end
// the game.
quarvel::Result<void> startGame(std::string_view addr, std::string_view nick,
                                std::string_view pass) {
  auto process = startGameProcess(addr, nick, pass);
  if (!process) return process.error();
  return {};
}

}  // namespace net
