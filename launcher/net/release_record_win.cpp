/*
 * Reads and raises the release record on disk under one process-wide mutex. Queries run from
 * highestAcceptedRelease through acceptedReleaseFloor to loadAcceptedReleases, which takes the
 * lock, while raising holds it from the read to the end of the write.
 */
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

// Under recordLock.
quarvel::Result<AcceptedReleases> readRecord(const std::wstring& dir) {
  auto text = readWholeFile(recordPath(dir));
  if (text) return parseAcceptedReleases(*text);
  if (text.error().is(quarvel::ErrorKind::NotFound)) return AcceptedReleases{};
  return text.error();
}

}  // namespace

quarvel::Result<AcceptedReleases> loadAcceptedReleases(const std::wstring& dir) {
  std::lock_guard lock(recordLock);
  return readRecord(dir);
}

quarvel::Result<uint64_t> acceptedReleaseFloor(const std::wstring& dir, ReleaseRole role,
                                               uint64_t floor) {
  // This call takes recordLock itself, and std::mutex is not recursive, so the lock must not be
  // held here.
  auto r = loadAcceptedReleases(dir);
  if (!r) return r.error();
  return std::max(r->of(role), floor);
}

uint64_t highestAcceptedRelease(const std::wstring& dir, ReleaseRole role, uint64_t floor) {
  auto r = acceptedReleaseFloor(dir, role, floor);
  return r ? *r : UINT64_MAX;
}

void raiseAcceptedRelease(const std::wstring& dir, ReleaseRole role, uint64_t release) {
  // Both roles share one file: without the lock, two overlapping raises could each write back the
  // other's old number.
  std::lock_guard lock(recordLock);
  auto r = readRecord(dir);
  if (!r) return;
  // Rewritten even when the number stands, so a damaged record is repaired.
  if (release > r->of(role)) r->of(role) = release;
  (void)createFolders(dir);
  (void)writeFileAtomically(recordPath(dir), formatAcceptedReleases(*r));
}

}  // namespace net
