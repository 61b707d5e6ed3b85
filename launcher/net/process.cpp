#include "launcher/net/process.h"

#include "launcher/net/environment.h"

#include <windows.h>

#include <vector>

#include "base/win/win32.h"
#include "launcher/net/command_line.h"

namespace net {

using quarvel::UniqueHandle;

namespace {

// The null device, opened inheritable for reading and writing: the child's three standard streams.
quarvel::Result<UniqueHandle> openNullDevice() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  UniqueHandle h(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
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
  HANDLE inherit[1] = {null->get()};

  // Only the null device is inherited: an explicit list, so the handles the launcher holds
  // (sockets, the .part file of a download on another thread) never reach the child.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return quarvel::lastError("InitializeProcThreadAttributeList");
  }
  struct AttrListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrListGuard() { DeleteProcThreadAttributeList(a); }
  } guard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 sizeof inherit, nullptr, nullptr)) {
    return quarvel::lastError("UpdateProcThreadAttribute");
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null->get();
  si.StartupInfo.hStdOutput = null->get();
  si.StartupInfo.hStdError = null->get();
  if (launch.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  si.lpAttributeList = attrs;

  std::wstring cmd = commandLine(launch.program, launch.args);
  DWORD flags = launch.creationFlags | EXTENDED_STARTUPINFO_PRESENT;
  void* env = nullptr;
  std::wstring envCopy;
  if (launch.environment) {
    envCopy = *launch.environment;
    env = envCopy.data();
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(launch.program.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, env,
                      launch.workDir.empty() ? nullptr : launch.workDir.c_str(), &si.StartupInfo,
                      &pi)) {
    const DWORD code = GetLastError();  // before narrow(), which may change it
    return quarvel::win32Error("start " + quarvel::narrow(launch.program), code);
  }
  CloseHandle(pi.hThread);
  return UniqueHandle(pi.hProcess);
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
