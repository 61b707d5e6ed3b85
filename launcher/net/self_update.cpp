// selfUpdate: the decision table of bringing the installed launcher to the offered version.
#include <windows.h>

#include <mutex>

#include "base/digest.h"
#include "base/win/handles.h"
#include "base/win/win32.h"
#include "launcher/net/download.h"
#include "launcher/net/file_version.h"
#include "launcher/net/play_text.h"
#include "launcher/net/process.h"
#include "launcher/net/release_record.h"
#include "launcher/net/self_update.h"
#include "launcher/net/server_api.h"
#include "launcher/net/sha256.h"
#include "launcher/net/signature.h"
#include "launcher/net/verified_fetch.h"

namespace net {

using quarvel::Error;
using quarvel::ErrorKind;

namespace {

std::timed_mutex& swapLock() { return launcherSwapLock(); }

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

void recordAccepted(const InstallSetup& s, uint64_t release) {
  if (!s.updateKey.empty()) raiseAcceptedRelease(s.dir, ReleaseRole::Launcher, release);
}

// A launcher file taken for starting: opened so that no one else can write it (renames, which
// need delete sharing, still go through), and checked through that handle. Held until the
// process started from it is running, so what starts is what was checked.
struct HeldLauncher {
  quarvel::UniqueHandle file;
  uint64_t release = 0;  // its statement's release (0 without a key)
};

// Opens `path` as above, waiting up to `retryFor` while another program (an antivirus scanner
// with a fresh executable) holds it without sharing, and checks it: the offered content version,
// and with a key the statement `statement` (as served). A refusal by the key is shown.
quarvel::Result<HeldLauncher> takeChecked(const std::wstring& path, const std::string& offered,
                                          const std::string& statement, const InstallSetup& s,
                                          const InfoLine& info,
                                          std::chrono::milliseconds retryFor) {
  const auto giveUp = std::chrono::steady_clock::now() + retryFor;
  HeldLauncher held;
  for (;;) {
    held.file.reset(CreateFileW(path.c_str(), GENERIC_READ | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (held.file) break;
    const DWORD code = GetLastError();
    if (code != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= giveUp) {
      return quarvel::win32Error("open " + quarvel::narrow(path), code);
    }
    Sleep(100);
  }
  auto digest = sha256OfFile(held.file.get(), quarvel::narrow(path));
  if (!digest) return digest.error();
  if (quarvel::contentVersion(digest->sha256) != offered) {
    return Error{"the launcher is not the offered version " + offered, ErrorKind::BadData};
  }
  if (!s.updateKey.empty()) {
    auto checked =
        checkStatement(statement, ReleaseRole::Launcher, s.updateKey, highestAccepted(s));
    quarvel::Result<void> admits =
        checked ? proto::statementAdmits(*checked, ReleaseRole::Launcher, digest->size,
                                         digest->sha256, highestAccepted(s))
                : quarvel::Result<void>(checked.error());
    if (!admits) {
      showRefusal(info, admits.error());
      return admits.error();
    }
    held.release = checked->release;
  }
  // The process is started by path: the handle's position does not matter to it.
  return held;
}

// The installed launcher already has the offered version: taken and checked (with a key, against
// the served statement) for starting.
quarvel::Result<HeldLauncher> takeInstalled(const std::string& offered, const std::string& addr,
                                            const InstallSetup& s, const InfoLine& info,
                                            const std::wstring& installed) {
  std::string statement;
  if (!s.updateKey.empty()) {
    const HttpClient& client = s.client ? *s.client : sharedHttpClient();
    auto fetched = fetchStatement(client, launcherURL(addr, s) + ".sig");
    if (!fetched) {
      showRefusal(info, fetched.error());
      return fetched.error();
    }
    statement = std::move(*fetched);
  }
  return takeChecked(installed, offered, statement, s, info, std::chrono::milliseconds(0));
}

// Downloads the offered launcher beside the installed one and swaps it in, keeping the replaced
// one as ".old"; returns the new installed launcher, held for its start. An error when nothing
// was replaced; the installed launcher is then as before (or, if even the move back failed, the
// info line says it is missing).
// `base` (with content version `baseVersion`) is the launcher a patch may start from.
quarvel::Result<HeldLauncher> replaceInstalled(const std::string& offered, const std::string& addr,
                                               const InstallSetup& s, const InfoLine& info,
                                               const std::wstring& installed,
                                               const std::wstring& base,
                                               const std::string& baseVersion) {
  const std::wstring fresh = installed + L".new";
  const std::wstring old = installed + L".old";

  // Only the bytes the status offered (and, with a key, the statement names) go in place: a cut,
  // mixed-up or refused download stays out. The offered version comes from the same server over
  // HTTP, so it guards against damage; the statement is what guards against an attacker.
  DownloadOptions d;
  d.client = s.client;
  d.replaceRetry = s.replaceRetry;
  const FetchRequest req{
      launcherURL(addr, s), fresh, offered,    ReleaseRole::Launcher, s.updateKey,
      highestAccepted(s),   base,  baseVersion};
  const Fetched fetched = fetchVerified(req, nullptr, d);
  if (!fetched.ok()) {
    if (fetched.fault == FetchFault::Trust) showRefusal(info, fetched.error);
    DeleteFileW(fresh.c_str());
    return fetched.error;
  }
  if (s.afterDownload) s.afterDownload(fresh);

  // The new launcher is taken before anything moves: a scanner that holds it is waited out while
  // the installed launcher is still in place, and from then on nothing can change it or stop its
  // rename. A scanner that holds it past the retries leaves it where it is (checked), as before.
  auto held = takeChecked(fresh, offered, fetched.statement, s, info, s.replaceRetry);
  if (!held) {
    // Refused bytes are kept nowhere; a file still held by another program stays, checked.
    if (held.error().is(ErrorKind::BadData) || held.error().is(ErrorKind::Stale)) {
      DeleteFileW(fresh.c_str());
    }
    return held.error();
  }

  // The installed path is empty between the two renames, which follow each other with no wait:
  // a close of this process, or the end of the session, waits for them (waitForLauncherSwap,
  // holdLauncherSwaps). The notice of their end comes after the lock is let go.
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
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (!MoveFileExW(installed.c_str(), old.c_str(), flags)) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) {
      held->file.reset();
      DeleteFileW(fresh.c_str());
      return quarvel::win32Error("move the installed launcher aside", code);
    }
  }
  if (s.betweenRenames) s.betweenRenames();
  if (!MoveFileExW(fresh.c_str(), installed.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const Error failed = quarvel::lastError("move the new launcher into place");
    // The old launcher goes back; a move that fails (the folder briefly held) is tried again,
    // and a launcher left missing is said out loud: the shortcuts point at nothing until the
    // next start of any copy repairs it (restoreInstalled).
    bool back = false;
    for (int i = 0; i < 20 && !back; ++i) {
      back = MoveFileExW(old.c_str(), installed.c_str(), MOVEFILE_WRITE_THROUGH) ||
             GetLastError() == ERROR_FILE_NOT_FOUND;
      if (!back) Sleep(100);
    }
    if (!back && info.refuse) info.refuse(std::string(kLauncherRefused) + kLauncherMissing);
    return failed;
  }
  recordAccepted(s, held->release);
  return held;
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
  // A record of releases that exists but cannot be read (another program holds it) is no
  // record of nothing: no launcher is taken until it can be read again.
  if (!s.updateKey.empty()) {
    if (auto floor = acceptedReleaseFloor(s.dir, ReleaseRole::Launcher, s.floors.launcher);
        !floor) {
      if (info.refuse) info.refuse(std::string(kLauncherRefused) + kReleaseRecordUnreadable);
      return false;
    }
  }
  const std::wstring installed = installedPath(s.dir);
  const std::string installedVersion = fileVersion(installed);
  if (installedVersion == offered) {
    const auto held = takeInstalled(offered, addr, s, info, installed);
    if (!held) return false;
    recordAccepted(s, held->release);
    return startLauncher(installed, s.dir);  // `held` keeps it unchanged until it has started
  }

  if (info.show) info.show(kUpdatingText);
  // A patch starts from the installed launcher, or from this one when none is installed.
  const bool fromInstalled = !installedVersion.empty();
  const auto held =
      replaceInstalled(offered, addr, s, info, installed, fromInstalled ? installed : s.exe,
                       fromInstalled ? installedVersion : running);
  const bool started = held && startLauncher(installed, s.dir);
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
