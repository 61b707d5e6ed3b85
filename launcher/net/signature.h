// Checking downloaded programs against the update key pinned at build time. Windows only
// (BCrypt, WinHTTP); any thread may call these, they take no lock.
//
// A signature is ECDSA P-256 over the SHA-256 of the whole file, served beside the file as
// NAME.sig (forms in signature_format.h). With no key pinned nothing here is used and the
// launcher trusts the content version alone, as before.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/win/handles.h"
#include "launcher/net/http_client.h"

namespace net {

// The key the build pinned (QUARVEL_UPDATE_KEY); empty when none was.
std::string pinnedUpdateKey();

// GET `url` and return its body: at most kMaxSignatureBytes, else BadData. A status other than
// 200 fails with "сервер ответил N" (HttpStatus); network errors keep their kinds.
quarvel::Result<std::string> fetchSignature(const HttpClient& client, std::string_view url);

// Checks `signature` (DER, as served) over the whole file at `path` against `key` (the pinned
// text form). On success returns the file still open, shared for reading only: while the caller
// holds it the file can be neither written, renamed nor removed, so what was checked is what a
// program started meanwhile runs. A malformed key or signature, or one that does not match,
// fails with BadData; an unreadable file with the system's kind.
quarvel::Result<quarvel::UniqueHandle> verifyFile(const std::wstring& path,
                                                  std::string_view signature, std::string_view key);

// fetchSignature of `fileUrl` + ".sig", then verifyFile.
quarvel::Result<quarvel::UniqueHandle> checkSignedFile(const HttpClient& client,
                                                       std::string_view fileUrl,
                                                       const std::wstring& path,
                                                       std::string_view key);

}  // namespace net
