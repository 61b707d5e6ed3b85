#include "launcher/net/testing/standin_game.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/win/win32.h"

namespace net::testing {

namespace {

std::wstring besideThisProgram(const std::wstring& name) {
  std::wstring self(32768, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(0, self.find_last_of(L'\\') + 1) + name;
}

}  // namespace

std::string standInBytes() { return readBytes(besideThisProgram(L"quarvel-standin.exe")); }

GameInstall::GameInstall()
    : local_(L"LOCALAPPDATA", folder_.path().c_str()),
      record_(L"QUARVEL_STANDIN_RECORD", folder_.wpath(L"record.json").c_str()) {
  if (!CreateDirectoryW(installDir().c_str(), nullptr)) {
    ADD_FAILURE() << "cannot create " << quarvel::narrow(installDir());
  }
}

void GameInstall::putStandIn() const {
  const std::wstring from = besideThisProgram(L"quarvel-standin.exe");
  if (!CopyFileW(from.c_str(), gamePath().c_str(), FALSE)) {
    ADD_FAILURE() << "cannot copy " << quarvel::narrow(from);
  }
}

bool GameInstall::hasRecord() const { return exists(recordPath()); }

nlohmann::json GameInstall::waitRecord(std::chrono::milliseconds limit) const {
  // The stand-in renames a finished record into place, yet under a loaded Wine the first open
  // right after the rename can fail: a record that does not read whole is read again.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (hasRecord()) {
      nlohmann::json record = nlohmann::json::parse(readBytes(recordPath()), nullptr, false);
      if (record.is_object()) return record;
    }
    if (std::chrono::steady_clock::now() > end) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace net::testing
