/*
 * Starts a child process with three given streams and no other inherited handle. The streams are
 * made inheritable, put in a handle list and named again as the standard handles; CreateProcessW
 * gets both through one STARTUPINFOEXW. The handle vector and the attribute storage must stay
 * alive and unmoved until that call, since the system reads them through pointers.
 */
#include "base/win/process_start.h"

#include <algorithm>
#include <vector>

#include "base/win/win32.h"

namespace quarvel {

Result<PROCESS_INFORMATION> startProcessWithStreams(const ProcessStart& start) {
  // The handle list names each handle once, however many streams it serves.
  std::vector<HANDLE> inherit;
  for (HANDLE h : start.streams) {
    if (std::find(inherit.begin(), inherit.end(), h) != inherit.end()) continue;
    // The handle list only narrows inheritance: a handle in it must itself be inheritable, or the
    // start fails.
    if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return lastError("SetHandleInformation");
    }
    inherit.push_back(h);
  }

  SIZE_T size = 0;
  // Expected to fail: with no buffer it only stores in size the bytes that a list of one attribute
  // needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return lastError("InitializeProcThreadAttributeList");
  }
  // Declared only once the list is initialised, so an uninitialised one is never deleted. It is
  // destroyed before storage, on each return path below.
  struct AttrListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrListGuard() { DeleteProcThreadAttributeList(a); }
  } guard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                 inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return lastError("UpdateProcThreadAttribute");
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = start.streams[0];
  si.StartupInfo.hStdOutput = start.streams[1];
  si.StartupInfo.hStdError = start.streams[2];
  if (start.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  si.lpAttributeList = attrs;

  DWORD flags = start.creationFlags | EXTENDED_STARTUPINFO_PRESENT;
  if (start.environment) flags |= CREATE_UNICODE_ENVIRONMENT;
  // CreateProcessW may write into the command line.
  std::wstring cmd = start.commandLine;
  PROCESS_INFORMATION pi{};
  // Inheritance must be TRUE for the handle list to work.
  if (!CreateProcessW(start.program.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags,
                      const_cast<wchar_t*>(start.environment),
                      start.workDir.empty() ? nullptr : start.workDir.c_str(), &si.StartupInfo,
                      &pi)) {
    const DWORD code = GetLastError();  // before narrow(), which may change it
    return win32Error("start " + narrow(start.program), code);
  }
  return pi;
}

}  // namespace quarvel
