// Checking downloaded and installed programs against the update key pinned at build time.
// Windows only (BCrypt, WinHTTP); any thread may call these, they take no lock.
//
// Beside each program the server serves its release statement as NAME.sig (the form is in
// release_statement.h): the program's role, a release number, its size and its SHA-256, signed
// with the operator's key. A file is taken only when the statement's signature verifies under the
// pinned key, it is for the role being fetched, it names exactly the file's bytes, and its release
// is not older than the highest this installation already accepted for that role
// (release_record.h) nor than the build's floor for it (ReleaseFloors). With no key pinned
// nothing here is used and only the offered content version is compared (a development build for
// this machine's own server, see CMakeLists.txt).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/win/handles.h"
#include "launcher/net/http_client.h"
#include "launcher/net/release_record.h"
#include "proto/release_statement.h"

namespace net {

// The key the build pinned (QUARVEL_UPDATE_KEY); empty when none was.
std::string pinnedUpdateKey();

// The lowest releases a build takes even where nothing was accepted yet (a fresh install, a lost
// releases.json): QUARVEL_LAUNCHER_RELEASE, the launcher's own release, and
// QUARVEL_MIN_GAME_RELEASE. Both 0 unless the build set them.
struct ReleaseFloors {
  uint64_t launcher = 0;
  uint64_t game = 0;

  uint64_t of(ReleaseRole r) const { return r == ReleaseRole::Game ? game : launcher; }
};
ReleaseFloors builtReleaseFloors();

// What a statement let in: the file, still open and shared for reading only (while the caller
// holds it the file can be neither written, renamed nor removed, so what was checked is what a
// program started meanwhile runs), and the statement's release number.
struct AcceptedRelease {
  quarvel::UniqueHandle file;
  uint64_t release = 0;
};

// GET `url` and return its body: at most kMaxStatementBytes, else BadData (an endless or huge
// answer is not read on). A status other than 200 fails with "сервер ответил N" (HttpStatus);
// network errors keep their kinds.
quarvel::Result<std::string> fetchStatement(const HttpClient& client, std::string_view url);

// Reads `statement` (as served) and checks it under `key` (the pinned text form) before any file
// is looked at: its signature, then that it is for `role`, then that its release is not below
// `highestAccepted`. A malformed key or statement, a signature that does not match or another
// role fail with BadData; an older release with Stale.
quarvel::Result<proto::ReleaseStatement> checkStatement(std::string_view statement,
                                                        ReleaseRole role, std::string_view key,
                                                        uint64_t highestAccepted);

// checkStatement, then the file at `path`: its size and SHA-256 must be the statement's (else
// BadData); an unreadable file fails with the system's kind.
quarvel::Result<AcceptedRelease> verifyRelease(const std::wstring& path, std::string_view statement,
                                               ReleaseRole role, std::string_view key,
                                               uint64_t highestAccepted);

// fetchStatement of `fileUrl` + ".sig", then verifyRelease. `highestAccepted` is what the caller
// holds as the floor for that role (highestAcceptedRelease, release_record.h). Nothing is raised
// here: the caller raises the record once the file is where it is used (raiseAcceptedRelease).
quarvel::Result<AcceptedRelease> checkRelease(const HttpClient& client, std::string_view fileUrl,
                                              const std::wstring& path, ReleaseRole role,
                                              std::string_view key, uint64_t highestAccepted);

}  // namespace net
