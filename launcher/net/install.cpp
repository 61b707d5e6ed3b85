#include "launcher/net/install.h"
#include "launcher/net/file_io.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include "base/win/win32.h"
#include "launcher/net/install_path_rules.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/process.h"
#include "launcher/net/shortcut_script.h"
#include "launcher/net/uninstall_entry.h"
#include "logo/ico.h"

namespace net {

namespace {

std::wstring systemFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n);  // n is the size needed, terminating zero included
  }
}

// Same file by the launcher's rule; a path that does not convert counts as different, which at
// worst costs a copy that the system refuses (a running program cannot be replaced).
bool runsFrom(const std::wstring& exe, const std::wstring& installed) {
  const auto a = quarvel::fromUtf16(exe);
  const auto b = quarvel::fromUtf16(installed);
  return a && b && samePath(*a, *b);
}

// Runs the script through the system's Windows PowerShell, never one found through the search
// path (which starts in the launcher's own folder, often Downloads). Waits at most `limit`, then
// ends the process: a hung script must not keep the background worker from polling the status.
bool runShortcutScript(const std::wstring& systemDir, const std::wstring& script,
                       std::chrono::milliseconds limit) {
  std::wstring sys = systemDir;
  while (!sys.empty() && (sys.back() == L'\\' || sys.back() == L'/')) sys.pop_back();
  if (sys.empty()) return false;
  ProcessLaunch launch;
  launch.program = sys + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
  launch.args = {L"-NoProfile", L"-NonInteractive", L"-Command", script};
  launch.creationFlags = CREATE_NO_WINDOW;
  launch.hidden = true;
  auto proc = startProcess(launch);
  if (!proc) return false;
  const auto ms = std::clamp<long long>(limit.count(), 0, INFINITE - 1);
  if (WaitForSingleObject(proc->get(), static_cast<DWORD>(ms)) != WAIT_OBJECT_0) {
    TerminateProcess(proc->get(), 1);
    WaitForSingleObject(proc->get(), 5000);
    return false;
  }
  DWORD code = 1;
  return GetExitCodeProcess(proc->get(), &code) && code == 0;
}

}  // namespace

std::wstring runningExecutable() {
  // GetModuleFileNameW truncates silently (returning the buffer size) when the path is longer
  // than the buffer, so grow until it fits; paths longer than 32767 characters do not exist.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    if (buf.size() >= 65536) return {};
    buf.resize(buf.size() * 2);
  }
}

std::wstring installedPath(const std::wstring& dir) { return joinPath(dir, kInstalledName); }

InstallSetup currentSetup() {
  InstallSetup s;
  s.exe = runningExecutable();
  s.dir = installDirW();
  s.systemDir = systemFolder();
  s.uninstallKey = kUninstallKey;
  return s;
}

bool install(bool shortcutDone) { return install(shortcutDone, currentSetup()); }

bool install(bool shortcutDone, const InstallSetup& s) {
  (void)createFolders(s.dir);

  // Rewritten on every start, through a temporary file: the shortcuts never see half an icon.
  const std::wstring icon = joinPath(s.dir, kIconName);
  const std::vector<std::uint8_t> ico = logo::ICO({16, 32, 48, 256});
  (void)writeFileAtomically(
      icon, std::string_view(reinterpret_cast<const char*>(ico.data()), ico.size()));

  if (s.exe.empty()) return false;
  const std::wstring installed = installedPath(s.dir);
  if (!runsFrom(s.exe, installed)) {
    // Also through a temporary file: a cut-off copy must never stand behind the shortcuts. Never
    // in the middle of a self-update's swap (a play worker's, for an outdated launcher), which
    // would put this older copy over the new launcher or between its renames.
    if (auto bytes = readWholeFile(s.exe)) {
      std::lock_guard swap(launcherSwapLock());
      (void)writeFileAtomically(installed, *bytes);
    }
  }
  // On every start, so that an installation older than the entry gets one, and a new launcher
  // started by a self-update shows its own version. Without an installed launcher it fails.
  if (!s.uninstallKey.empty()) (void)writeUninstallEntry(s.uninstallKey, s.dir);

  if (shortcutDone) return false;
  const auto target = quarvel::fromUtf16(installed);
  const auto dir = quarvel::fromUtf16(s.dir);
  const auto iconU8 = quarvel::fromUtf16(icon);
  if (!target || !dir || !iconU8) return false;
  const auto script = quarvel::toUtf16(shortcutScript(*target, *dir, *iconU8));
  if (!script) return false;
  return runShortcutScript(s.systemDir, *script, s.scriptLimit);
}

std::timed_mutex& launcherSwapLock() {
  static std::timed_mutex lock;
  return lock;
}

void cleanOld() { cleanOld(installDirW()); }

void cleanOld(const std::wstring& dir) { DeleteFileW((installedPath(dir) + L".old").c_str()); }

}  // namespace net
