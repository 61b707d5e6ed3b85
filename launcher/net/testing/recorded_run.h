// Test side of the recording program (recording_program.cpp): where it is, and what it wrote
// about how it was started. Windows only; helpers fail the current test on errors.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace net::testing {

// What the recording program found about its start.
struct RecordedRun {
  std::vector<std::string> args;  // UTF-8, without the program itself
  std::string exe;                // the file it ran from
  std::string cwd;                // its working folder
  bool hidden = false;            // asked to start with its window hidden
  bool stdinEof = false;          // standard input read nothing at once
  unsigned long pid = 0;
};

// net_recording_program.exe beside the running test program.
std::wstring recordingProgram();

// Copies the recording program to `to`, creating the missing folders on the way.
void placeRecordingProgram(const std::wstring& to);

// The record at `path` if it is there and complete.
std::optional<RecordedRun> readRecord(const std::wstring& path);

// Polls for the record of a program that was started without being waited for, every 50 ms,
// giving up after `limit`.
std::optional<RecordedRun> waitForRecord(const std::wstring& path, std::chrono::milliseconds limit);

// Puts the recording program in place of the Windows PowerShell under this process's system
// folder (in tests: the stub of the build tree's private Wine prefix) and puts the original back
// when it goes. Meanwhile it holds a named mutex, so two test programs never swap it at once.
class SystemPowerShellStandIn {
 public:
  SystemPowerShellStandIn();
  ~SystemPowerShellStandIn();
  SystemPowerShellStandIn(const SystemPowerShellStandIn&) = delete;
  SystemPowerShellStandIn& operator=(const SystemPowerShellStandIn&) = delete;

  const std::wstring& path() const { return path_; }

 private:
  void* mutex_ = nullptr;
  std::wstring path_, saved_;
  bool hadOne_ = false;
};

// The identity of a file (volume and index): it changes when the file is replaced by another,
// even with the same bytes. 0 when it cannot be opened.
unsigned long long fileIdentity(const std::wstring& path);

}  // namespace net::testing
