// The one way a program the launcher will run comes from the server: the game for Play, the
// launcher for a self-update. Windows only; runs on a worker thread, takes no lock.
//
// With a key pinned, the release statement (URL + ".sig") is fetched and checked first, so
// nothing of the file is read before its signature, role and release are known good, and the
// signed size bounds the download. The body is hashed while it arrives, and only a body with the
// offered content version (and, with a key, the statement's size and SHA-256) is put in place:
// the file is read from the network once and not read back from disk here.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "launcher/net/download.h"
#include "launcher/net/release_record.h"

namespace net {

struct FetchRequest {
  std::string url;      // the file; its statement is this + ".sig"
  std::wstring target;  // where the checked file goes (written as TARGET.part first)
  std::string offered;  // the content version the server's status offered
  ReleaseRole role = ReleaseRole::Game;
  std::string key;           // the pinned key; empty: no statement is asked for
  uint64_t highestAccepted;  // the lowest release still taken (highestAcceptedRelease)
  // The release installed now, which a patch starts from, and its content version ("": none,
  // and no patch is asked for).
  std::wstring installed = {};
  std::string installedVersion = {};
};

// Where the file came from.
enum class FetchSource { None, Patch, Compressed, Plain };

// Which step refused, for the caller's choice of words.
enum class FetchFault {
  None,
  Trust,     // the statement: not served, not signed by the key, another role, an older release,
             // or a body that is not the file it names (size or bytes)
  Download,  // the transfer itself (network, disk, a status other than 200, the 8 GiB bound)
  Version,   // a body without the offered content version
};

struct Fetched {
  FetchFault fault = FetchFault::None;
  quarvel::Error error;   // the cause, when fault is not None
  uint64_t release = 0;   // the statement's release (0 without a key)
  std::string statement;  // the statement as served, for the check before the file is started
  FetchSource source = FetchSource::None;  // the source that gave the file (on success)
  uint64_t taken = 0;                      // body bytes read from the network, all sources together
  bool ok() const { return fault == FetchFault::None; }
};

// Fetches `req.url` to `req.target` as above, reporting progress like download(); `options`
// gives the client, the replace retries and the disk writer (its size, bound and check are this
// function's own). The target is changed only on success; a body refused by a check leaves no
// .part, a broken transfer leaves its .part as download() does.
//
// The smallest source first: the patch from the installed release (URL.from-VERSION.zst), then
// the compressed file (URL.zst), then the file itself. Whatever a compressed source gives is held
// to the same checks as the file itself before it is placed. Any failure of a compressed source
// (not served, broken, refused) moves on to the next without a word; only the plain file's error
// is reported. With a statement, all sources together take at most three times the signed size
// from the network.
Fetched fetchVerified(const FetchRequest& req, const Progress& progress,
                      const DownloadOptions& options = {});

}  // namespace net
