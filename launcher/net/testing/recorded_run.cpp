#include "launcher/net/testing/recorded_run.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/win/win32.h"
#include "launcher/net/file_io.h"
#include "launcher/net/testing/test_folder.h"

namespace net::testing {

std::wstring recordingProgram() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return buf.substr(0, buf.find_last_of(L'\\') + 1) + L"net_recording_program.exe";
}

// ASSERT_TRUE returns from this function only, so a caller carries on after a failure and has to
// check for it if that matters.
void placeRecordingProgram(const std::wstring& to) {
  const auto made = createFolders(to.substr(0, to.find_last_of(L'\\')));
  ASSERT_TRUE(made.ok()) << made.error().text;
  ASSERT_TRUE(CopyFileW(recordingProgram().c_str(), to.c_str(), FALSE))
      << "copy the recording program to " << quarvel::narrow(to) << ": " << GetLastError();
}

std::optional<RecordedRun> readRecord(const std::wstring& path) {
  if (!exists(path)) return std::nullopt;
  // Exceptions are turned off for parsing, so malformed text comes back as a discarded value. A
  // well-formed object that lacks a key still throws from at() below.
  const auto j = nlohmann::json::parse(readBytes(path), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  RecordedRun r;
  r.args = j.at("args").get<std::vector<std::string>>();
  r.exe = j.at("exe").get<std::string>();
  r.cwd = j.at("cwd").get<std::string>();
  r.hidden = j.at("hidden").get<bool>();
  r.stdinEof = j.at("stdinEof").get<bool>();
  r.pid = j.at("pid").get<unsigned long>();
  return r;
}

std::optional<RecordedRun> waitForRecord(const std::wstring& path,
                                         std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Reading comes before the deadline check, so even a zero limit gets one attempt.
    if (auto r = readRecord(path)) return r;
    if (std::chrono::steady_clock::now() >= giveUp) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SystemPowerShellStandIn::SystemPowerShellStandIn() {
  mutex_ = CreateMutexW(nullptr, FALSE, L"QuarvelTestSystemPowerShell");
  if (mutex_) WaitForSingleObject(mutex_, INFINITE);  // an abandoned mutex is ours too
  wchar_t sys[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  EXPECT_TRUE(n > 0 && n < MAX_PATH);
  path_ = std::wstring(sys, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  saved_ = path_ + L".quarvel-test";
  // A test that died while it held the place left the original aside: put it back first.
  if (exists(saved_)) MoveFileExW(saved_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
  // Taken after the recovery above, so a restored original counts as present and is set aside
  // again.
  hadOne_ = exists(path_);
  if (hadOne_) {
    EXPECT_TRUE(MoveFileExW(path_.c_str(), saved_.c_str(), MOVEFILE_REPLACE_EXISTING))
        << GetLastError();
  }
  placeRecordingProgram(path_);
}

SystemPowerShellStandIn::~SystemPowerShellStandIn() {
  DeleteFileW(path_.c_str());
  if (hadOne_) MoveFileExW(saved_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (mutex_) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
}

unsigned long long fileIdentity(const std::wstring& path) {
  // Zero access asks for metadata only, and full sharing lets the open succeed while others read,
  // write or delete the file.
  HANDLE f = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(f, &info);
  CloseHandle(f);
  if (!ok) return 0;
  // Shifting by 48 keeps only the low 16 bits of the serial: index 0x0000000100000002 with serial
  // 0xABCD1234 gives 0x1234000100000002.
  return (static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) ^
         (static_cast<unsigned long long>(info.dwVolumeSerialNumber) << 48);
}

}  // namespace net::testing
