// selfUpdate: the decision table of bringing the installed launcher to the offered version.
#include <windows.h>

#include <mutex>

#include "base/win/win32.h"
#include "launcher/net/download.h"
#include "launcher/net/file_version.h"
#include "launcher/net/play_text.h"
#include "launcher/net/process.h"
#include "launcher/net/release_record.h"
#include "launcher/net/self_update.h"
#include "launcher/net/server_api.h"
#include "launcher/net/signature.h"
#include "launcher/net/verified_fetch.h"

namespace net {

namespace {

std::timed_mutex& swapLock() {
  static std::timed_mutex lock;
  return lock;
}

// Started with its full path as the application name (the folder also holds "Quarvel.exe", and
// an unquoted path with a space could start the game instead) and the install folder as its
// working folder. Not waited for: it takes over the single-instance guard once we have gone.
bool startLauncher(const std::wstring& installed, const std::wstring& dir) {
  ProcessLaunch launch;
  launch.program = installed;
  launch.workDir = dir;
  // Marked, so that it waits for this launcher to end instead of showing this one's window.
  auto env = ownEnvironmentWith(kSelfUpdateVariable, L"1");
  if (env) launch.environment = std::move(*env);
  return startProcess(launch).ok();
}

std::string launcherURL(const std::string& addr, const InstallSetup& s) {
  return (s.httpBase.empty() ? baseURL(addr) : s.httpBase) + "/files/" + kServedLauncher;
}

// The release the served launcher's statement gives `file`, when a key is pinned: checked for
// the launcher's role against the record in the install folder. 0 without a key. A refusal is
// shown in the info line (a security event the player should see), unlike the silent failures
// of the download itself.
uint64_t highestAccepted(const InstallSetup& s) {
  return highestAcceptedRelease(s.dir, ReleaseRole::Launcher, s.floors.launcher);
}

void showRefusal(const InfoLine& info, const quarvel::Error& e) {
  if (info.refuse) info.refuse(std::string(kLauncherRefused) + signatureFailureText(e));
}

quarvel::Result<uint64_t> admitted(const std::string& addr, const InstallSetup& s,
                                   const InfoLine& info, const std::wstring& file) {
  if (s.updateKey.empty()) return uint64_t{0};
  const HttpClient& client = s.client ? *s.client : sharedHttpClient();
  auto r = checkRelease(client, launcherURL(addr, s), file, ReleaseRole::Launcher, s.updateKey,
                        highestAccepted(s));
  if (!r) {
    showRefusal(info, r.error());
    return r.error();
  }
  return r->release;
}

void recordAccepted(const InstallSetup& s, uint64_t release) {
  if (!s.updateKey.empty()) raiseAcceptedRelease(s.dir, ReleaseRole::Launcher, release);
}

// Downloads the offered launcher beside the installed one and swaps it in, keeping the replaced
// one as ".old". False when nothing was replaced; the installed launcher is then as before.
// `base` (with content version `baseVersion`) is the launcher a patch may start from.
bool replaceInstalled(const std::string& offered, const std::string& addr, const InstallSetup& s,
                      const InfoLine& info, const std::wstring& installed,
                      const std::wstring& base, const std::string& baseVersion) {
  const std::wstring fresh = installed + L".new";
  const std::wstring old = installed + L".old";

  // Only the bytes the status offered (and, with a key, the statement names) go in place: a cut,
  // mixed-up or refused download stays out. The offered version comes from the same server over
  // HTTP, so it guards against damage; the statement is what guards against an attacker.
  DownloadOptions d;
  d.client = s.client;
  d.replaceRetry = s.replaceRetry;
  const FetchRequest req{launcherURL(addr, s),  fresh,       offered,
                         ReleaseRole::Launcher, s.updateKey, highestAccepted(s),
                         base,                  baseVersion};
  const Fetched fetched = fetchVerified(req, nullptr, d);
  if (!fetched.ok()) {
    if (fetched.fault == FetchFault::Trust) showRefusal(info, fetched.error);
    DeleteFileW(fresh.c_str());
    return false;
  }
  if (s.afterDownload) s.afterDownload(fresh);

  // From here until the new launcher or the old one is back in place the installed path is
  // empty: a close of this process, or the end of the session, waits for the swap
  // (waitForLauncherSwap, holdLauncherSwaps). The notice of its end comes after the lock is let go.
  if (s.swapping) s.swapping(true);
  struct SwapEnd {
    const InstallSetup& s;
    ~SwapEnd() {
      if (s.swapping) s.swapping(false);
    }
  } swapEnd{s};
  std::lock_guard swapping(swapLock());
  // The running launcher may be the installed file itself: it can be renamed, never removed.
  DeleteFileW(old.c_str());
  if (!MoveFileExW(installed.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      DeleteFileW(fresh.c_str());
      return false;
    }
  }
  // A fresh executable is often held for a moment by an antivirus scanner: replaceFile retries.
  if (!replaceFile(fresh, installed, s.replaceRetry)) {
    MoveFileExW(old.c_str(), installed.c_str(), 0);
    return false;
  }
  recordAccepted(s, fetched.release);
  return true;
}

}  // namespace

bool selfUpdate(const std::string& offered, const std::string& addr, const InfoLine& info) {
  return selfUpdate(offered, addr, info, currentSetup());
}

bool selfUpdate(const std::string& offered, const std::string& addr, const InfoLine& info,
                const InstallSetup& s) {
  if (s.exe.empty() || offered.empty()) return false;
  const std::string running = fileVersion(s.exe);
  if (running == offered) return false;
  const std::wstring installed = installedPath(s.dir);
  const std::string installedVersion = fileVersion(installed);
  if (installedVersion == offered) {
    const auto release = admitted(addr, s, info, installed);
    if (!release) return false;
    recordAccepted(s, *release);
    return startLauncher(installed, s.dir);
  }

  if (info.show) info.show(kUpdatingText);
  // A patch starts from the installed launcher, or from this one when none is installed.
  const bool fromInstalled = !installedVersion.empty();
  const bool started =
      replaceInstalled(offered, addr, s, info, installed, fromInstalled ? installed : s.exe,
                       fromInstalled ? installedVersion : running) &&
      startLauncher(installed, s.dir);
  // Only our own text goes: a play worker's progress or error shown meanwhile stays.
  if (info.clear) info.clear(kUpdatingText);
  return started;
}

void raiseLauncherFloor(const InstallSetup& s) {
  if (s.floors.launcher > 0) raiseAcceptedRelease(s.dir, ReleaseRole::Launcher, s.floors.launcher);
}

bool waitForLauncherSwap(std::chrono::milliseconds limit) {
  std::unique_lock held(swapLock(), std::defer_lock);
  return held.try_lock_for(limit);
}

bool holdLauncherSwaps(std::chrono::milliseconds limit) {
  // Never unlocked: the process ends holding it.
  return swapLock().try_lock_for(limit);
}

bool restoreInstalled(const std::string& addr, const InstallSetup& s) {
  const std::wstring installed = installedPath(s.dir);
  if (GetFileAttributesW(installed.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const std::wstring fresh = installed + L".new";
  const std::wstring old = installed + L".old";
  const bool haveOld = GetFileAttributesW(old.c_str()) != INVALID_FILE_ATTRIBUTES;
  const bool haveFresh = GetFileAttributesW(fresh.c_str()) != INVALID_FILE_ATTRIBUTES;
  // Without a key ".old" (the launcher that was installed) comes first; with one, a ".new" goes
  // in only as trusted as any download: when its statement admits it.
  bool freshTrusted = haveFresh && s.updateKey.empty() && !haveOld;
  uint64_t release = 0;
  if (haveFresh && !s.updateKey.empty()) {
    const HttpClient& client = s.client ? *s.client : sharedHttpClient();
    auto r = checkRelease(client, launcherURL(addr, s), fresh, ReleaseRole::Launcher, s.updateKey,
                          highestAccepted(s));
    if (r) {
      freshTrusted = true;
      release = r->release;
    }
  }
  const std::wstring& from = freshTrusted ? fresh : old;
  if (!freshTrusted && !haveOld) return false;
  if (!MoveFileExW(from.c_str(), installed.c_str(), 0)) return false;
  if (freshTrusted) recordAccepted(s, release);
  return true;
}

}  // namespace net
