#include "launcher/net/process.h"

#include "launcher/net/environment.h"

#include <windows.h>

#include "base/win/process_start.h"
#include "base/win/win32.h"
#include "launcher/net/command_line.h"

namespace net {

using quarvel::UniqueHandle;

namespace {

// The null device for reading and writing: the child's three standard streams.
quarvel::Result<UniqueHandle> openNullDevice() {
  UniqueHandle h(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr));
  if (!h) return quarvel::lastError("open NUL");
  return h;
}

}  // namespace

quarvel::Result<UniqueHandle> startProcess(const ProcessLaunch& launch) {
  // The system reads each of these up to its first zero: an inner zero would silently cut the
  // command line (dropping the arguments after it) or change the path.
  const auto holdsZero = [](const std::wstring& s) { return s.find(L'\0') != std::wstring::npos; };
  bool zero = holdsZero(launch.program) || holdsZero(launch.workDir);
  for (const auto& a : launch.args) zero = zero || holdsZero(a);
  if (zero) return quarvel::Error{"start: a path or argument holds a zero character"};

  auto null = openNullDevice();
  if (!null) return null.error();
  // Only the null device is inherited, so the handles the launcher holds (sockets, the .part
  // file of a download on another thread) never reach the child.
  quarvel::ProcessStart start;
  start.program = launch.program;
  start.commandLine = commandLine(launch.program, launch.args);
  start.workDir = launch.workDir;
  if (launch.environment) start.environment = launch.environment->c_str();
  start.creationFlags = launch.creationFlags;
  start.hidden = launch.hidden;
  start.streams[0] = start.streams[1] = start.streams[2] = null->get();
  auto pi = quarvel::startProcessWithStreams(start);
  if (!pi) return pi.error();
  CloseHandle(pi->hThread);
  return UniqueHandle(pi->hProcess);
}

namespace {

// Variable names compare as Windows compares them: ordinal, ignoring case.
int compareNamesLikeWindows(std::wstring_view a, std::wstring_view b) {
  const int r = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                     static_cast<int>(b.size()), TRUE);
  return r - CSTR_EQUAL;  // CSTR_LESS_THAN, CSTR_EQUAL, CSTR_GREATER are 1, 2, 3
}

}  // namespace

quarvel::Result<std::wstring> ownEnvironmentWith(std::wstring_view name, std::wstring_view value) {
  wchar_t* own = GetEnvironmentStringsW();
  if (!own) return quarvel::lastError("GetEnvironmentStringsW");
  size_t n = 0;
  while (own[n] != L'\0' || own[n + 1] != L'\0') ++n;  // the block ends with two zeros
  std::wstring env =
      environmentWith(std::wstring_view(own, n + 1), name, value, compareNamesLikeWindows);
  FreeEnvironmentStringsW(own);
  return env;
}

}  // namespace net
