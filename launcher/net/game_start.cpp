#include "launcher/net/game_start.h"

#include <windows.h>

#include "base/win/win32.h"
#include "launcher/net/environment.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/process.h"

namespace net {

namespace {

// The system's own case-insensitive ordinal comparison: the one its variable lookup uses.
int compareNamesLikeWindows(std::wstring_view a, std::wstring_view b) {
  const int r = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                     static_cast<int>(b.size()), TRUE);
  return r - CSTR_EQUAL;  // CSTR_LESS_THAN, CSTR_EQUAL, CSTR_GREATER are 1, 2, 3
}

}  // namespace

std::wstring gamePathW() { return installDirW() + L"\\" + quarvel::wide(kGameFile); }

quarvel::Result<std::wstring> gameEnvironment(std::string_view pass) {
  auto wpass = quarvel::toUtf16(pass);
  if (!wpass) return wpass.error();
  wchar_t* own = GetEnvironmentStringsW();
  if (!own) return quarvel::lastError("GetEnvironmentStringsW");
  size_t n = 0;
  while (own[n] != L'\0' || own[n + 1] != L'\0') ++n;  // the block ends with two zeros
  std::wstring env = environmentWith(std::wstring_view(own, n + 1), kPassVariable, *wpass,
                                     compareNamesLikeWindows);
  FreeEnvironmentStringsW(own);
  return env;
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
  launch.args = {L"-connect", std::move(*waddr), L"-nick", std::move(*wnick), L"-max"};
  launch.workDir = installDirW();
  launch.environment = std::move(*env);
  return startProcess(launch);
}

quarvel::Result<void> startGame(std::string_view addr, std::string_view nick,
                                std::string_view pass) {
  auto process = startGameProcess(addr, nick, pass);
  if (!process) return process.error();
  return {};
}

}  // namespace net
