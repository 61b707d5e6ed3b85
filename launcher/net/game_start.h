// Starting the game. Windows only; runs on the play worker, takes no lock.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/win/handles.h"

namespace net {

// The game executable: installDir() joined with "Quarvel.exe" (and the name it has on the server).
inline constexpr const char* kGameFile = "Quarvel.exe";
std::wstring gamePathW();

// The variable that hands the password to the game. Only the environment carries it: never the
// command line (other users' programs can read that), the configuration or a log.
inline constexpr const wchar_t* kPassVariable = L"QUARVEL_PASS";

// This process's environment with every entry named QUARVEL_PASS, in any letter case, removed
// and QUARVEL_PASS=`pass` added, sorted the way the system expects. Removing them matters: the
// system's lookup finds the first entry of a name, so an appended second one would not win.
quarvel::Result<std::wstring> gameEnvironment(std::string_view pass);

// Starts gamePathW() without waiting: the full path as the program (nothing is searched for),
// the command line `"PATH" -connect ADDR -nick NICK -max` quoted by the standard rules, the
// install folder as working folder, gameEnvironment(pass), no creation flags, the null device as
// standard input, output and error and no other handle inherited. Returns the process handle
// (the thread handle is already closed); dropping it leaves the game running. Errors carry the
// system's kind (NotFound for a missing file...).
quarvel::Result<quarvel::UniqueHandle> startGameProcess(std::string_view addr,
                                                        std::string_view nick,
                                                        std::string_view pass);

// startGameProcess without the handle: the launcher never waits for the game.
quarvel::Result<void> startGame(std::string_view addr, std::string_view nick,
                                std::string_view pass);

}  // namespace net
