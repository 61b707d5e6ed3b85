#include "launcher/net/remove_after_exit.h"

#include <windows.h>

#include "base/win/handles.h"
#include "base/win/process_start.h"
#include "base/win/win32.h"

namespace net {

namespace {

bool plainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (const wchar_t c : name) {
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                    (c >= L'0' && c <= L'9') || c == L'-' || c == L'.';
    if (!ok) return false;
  }
  return true;
}

// Characters the command processor would read as something other than part of a path.
bool safeForCommandLine(const std::wstring& path) {
  return path.find_first_of(L"\"%!^&|<>()") == std::wstring::npos;
}

}  // namespace

quarvel::Result<void> removeAfterExit(const std::wstring& folder, const std::wstring& name) {
  if (!plainName(name)) return quarvel::Error{"remove after exit: not a plain file name"};
  wchar_t sys[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryW(sys, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return quarvel::lastError("GetSystemDirectoryW");
  const std::wstring system(sys, n);
  if (!safeForCommandLine(system)) {
    return quarvel::Error{"remove after exit: the system folder's name cannot be passed"};
  }

  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return quarvel::lastError("CreatePipe");
  quarvel::UniqueHandle readEnd(r);
  quarvel::UniqueHandle writeEnd(w);
  quarvel::UniqueHandle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
  if (!null) return quarvel::lastError("open NUL");

  // `set /p` reads its input until the pipe breaks, which is when this process has ended. The
  // file may stay mapped a moment longer, so the deletion is tried up to 30 times a second
  // apart (ping is the pause that works without a console); once it is gone the rest is quick.
  // Parentheses are avoided: Wine's command processor misreads them after a redirection.
  const std::wstring ping = L"\"" + system + L"\\PING.EXE\" -n 2 127.0.0.1 >nul";
  quarvel::ProcessStart start;
  start.program = system + L"\\cmd.exe";
  start.commandLine = L"\"" + start.program + L"\" /d /q /v:off /c set /p QUARVEL_WAIT= & " +
                      L"for /l %i in (1,1,30) do @del /f /q /a " + name + L" >nul 2>nul & " +
                      L"if exist " + name + L" " + ping;
  start.workDir = folder;
  start.creationFlags = CREATE_NO_WINDOW;
  start.streams[0] = readEnd.get();
  start.streams[1] = start.streams[2] = null.get();
  auto pi = quarvel::startProcessWithStreams(start);
  if (!pi) return pi.error();
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  // Never closed here: the system closes it when this process ends, and that is the signal.
  (void)writeEnd.release();
  return {};
}

}  // namespace net
