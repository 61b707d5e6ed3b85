// The highest release this installation has accepted for each program, so that a replayed older
// release (signed, but superseded) is never taken again. Kept in the install folder as
// kReleaseRecordName: {"game":N,"launcher":N}. The text form is pure and portable; reading and
// raising the file on disk is Windows only (release_record_win.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "proto/release_statement.h"

namespace net {

// The launcher names each program it fetches, checks and records by its statement's role: the
// role of proto/release_statement.h under the core's own name.
using proto::ReleaseRole;

inline constexpr const char* kReleaseRecordName = "releases.json";

struct AcceptedReleases {
  uint64_t game = 0;
  uint64_t launcher = 0;

  uint64_t& of(ReleaseRole r) { return r == ReleaseRole::Game ? game : launcher; }
  uint64_t of(ReleaseRole r) const { return r == ReleaseRole::Game ? game : launcher; }
};

// Reads the record leniently: a field that is missing or not an unsigned 64-bit integer, or a
// text that is not a JSON object at all, counts as 0 (nothing accepted yet), so a damaged record
// takes the first valid statement and is written anew.
AcceptedReleases parseAcceptedReleases(std::string_view json);
std::string formatAcceptedReleases(const AcceptedReleases& r);

#ifdef _WIN32
// The record in the install folder `dir`; a missing record is nothing accepted yet. A record that
// exists but cannot be read (another program holds it, a read error) fails: it is not a record of
// nothing, and whoever asks must refuse and try again.
quarvel::Result<AcceptedReleases> loadAcceptedReleases(const std::wstring& dir);
// The lowest release of `role` that may still be taken: the record's, or `floor` (the build's,
// ReleaseFloors in signature.h) when that is higher. Fails as loadAcceptedReleases does.
quarvel::Result<uint64_t> acceptedReleaseFloor(const std::wstring& dir, ReleaseRole role,
                                               uint64_t floor);
// acceptedReleaseFloor for callers without a way to report: an unreadable record gives the
// highest release there is, so that nothing but that release is taken until it reads again.
uint64_t highestAcceptedRelease(const std::wstring& dir, ReleaseRole role, uint64_t floor);
// Raises the record for `role` to `release` (never lowers it), written in one step. Serialised
// within the process (the play worker and the background worker may both accept at once). A
// record that cannot be read is left as it is (writing it would lose the numbers it holds); a
// write that fails is dropped: the next acceptance writes it again.
void raiseAcceptedRelease(const std::wstring& dir, ReleaseRole role, uint64_t release);
#endif

}  // namespace net
