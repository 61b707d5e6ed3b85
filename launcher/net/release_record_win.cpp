#include <algorithm>
#include <mutex>

#include "base/win/win32.h"
#include "launcher/net/file_io.h"
#include "launcher/net/release_record.h"

namespace net {

namespace {

std::mutex recordLock;

std::wstring recordPath(const std::wstring& dir) {
  return joinPath(dir, quarvel::wide(kReleaseRecordName));
}

}  // namespace

AcceptedReleases loadAcceptedReleases(const std::wstring& dir) {
  std::lock_guard lock(recordLock);
  auto text = readWholeFile(recordPath(dir));
  return text ? parseAcceptedReleases(*text) : AcceptedReleases{};
}

uint64_t highestAcceptedRelease(const std::wstring& dir, ReleaseRole role, uint64_t floor) {
  return std::max(loadAcceptedReleases(dir).of(role), floor);
}

void raiseAcceptedRelease(const std::wstring& dir, ReleaseRole role, uint64_t release) {
  std::lock_guard lock(recordLock);
  auto text = readWholeFile(recordPath(dir));
  AcceptedReleases r = text ? parseAcceptedReleases(*text) : AcceptedReleases{};
  // Rewritten even when the number stands, so a damaged record is repaired.
  if (release > r.of(role)) r.of(role) = release;
  (void)createFolders(dir);
  (void)writeFileAtomically(recordPath(dir), formatAcceptedReleases(r));
}

}  // namespace net
