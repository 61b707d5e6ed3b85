// An install folder with the stand-in game in it, for tests of the game start and the Play press.
// Windows only; one per test, used by the test's thread.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "launcher/net/testing/test_folder.h"

namespace net::testing {

// For its scope: LOCALAPPDATA names a fresh TestFolder (so the install folder is
// FOLDER\Quarvel, a path with spaces, quotes and Cyrillic), the install folder exists, and
// QUARVEL_STANDIN_RECORD names FOLDER\record.json, where a started stand-in writes its record.
// The stand-in game's bytes (quarvel-standin.exe beside the running test), to serve as a download.
std::string standInBytes();

class GameInstall {
 public:
  GameInstall();

  // Copies the stand-in game (quarvel-standin.exe beside the running test) to the game path.
  void putStandIn() const;

  std::wstring installDir() const { return folder_.path() + L"\\Quarvel"; }
  std::wstring gamePath() const { return installDir() + L"\\Quarvel.exe"; }
  std::wstring recordPath() const { return folder_.wpath(L"record.json"); }
  const TestFolder& folder() const { return folder_; }

  // The stand-in's record (see tools/standin), once it has been written; null when no whole
  // record can be read within `limit`.
  nlohmann::json waitRecord(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  bool hasRecord() const;

 private:
  TestFolder folder_;
  ScopedEnv local_;
  ScopedEnv record_;
};

}  // namespace net::testing
