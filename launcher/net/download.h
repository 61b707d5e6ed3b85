// Fetching a file over HTTP into place. Windows only; runs on a worker thread, takes no lock.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "launcher/net/file_io.h"
#include "launcher/net/http_client.h"
#include "launcher/net/sha256.h"

namespace net {

// Called on the downloading thread after each chunk is written, with the fraction written so
// far (0..1, the last call exactly 1.0). Only called when the server announced a positive
// Content-Length. Must be quick: the download waits for it.
using Progress = std::function<void(double)>;

// Most bytes a download takes when no signed size bounds it: a broken or hostile server could
// otherwise fill the disk. A longer announced length is refused before the body, a body without
// one is cut off there.
inline constexpr uint64_t kMaxBody = uint64_t{8} << 30;

// Writes one chunk to the open .part file; returns 0 when all of it was written, else the Win32
// error code of the failure.
using ChunkWriter = std::function<unsigned long(HANDLE file, const char* data, size_t n)>;

// Decides on a body that has arrived whole, before it is put in place: gets its SHA-256 and size.
// An error refuses the body.
using BodyCheck = std::function<quarvel::Result<void>(const FileDigest&)>;

struct DownloadOptions {
  const HttpClient* client = nullptr;  // null: sharedHttpClient()
  std::chrono::milliseconds replaceRetry = kReplaceRetry;
  // The exact size the body must have (a signed one): another announced length is refused
  // before the body is read, and no more than this many bytes are ever read or written.
  std::optional<uint64_t> size = std::nullopt;
  uint64_t maxBody = kMaxBody;  // the bound without `size`
  ChunkWriter write = nullptr;  // null: WriteFile (tests put a failing disk here)
  // Set: the body is hashed while it arrives, and this decides on it (the file is not read again).
  BodyCheck check = nullptr;
  // Set: grows by every body byte read from the network.
  uint64_t* taken = nullptr;
};

inline constexpr size_t kDownloadBuffer = 64 * 1024;

// GET `url` and put the body at `target` (UTF-8 path), through TARGET.part in the same folder.
// Nothing is created before a 200 arrives; any other status fails with "сервер ответил N" (kind
// HttpStatus), and so does nothing for an announced length that breaks the bound (BadData). Other
// errors carry the kind of their cause: no server (Unreachable), a stall (Timeout), a body cut
// short (Closed), a body longer than announced or than its bound (BadData, the .part holding no
// byte past the bound), a missing folder (NotFound), a held target (AccessDenied), a full disk
// ("не хватает места на диске", NoSpace), or the error of options.check, which removes the .part.
// After the whole body is in TARGET.part, it is renamed over the target in one step (see
// replaceFile): the old target stays until the new one is in place, and if it stays locked the
// complete .part stays too and the rename's error is returned. A full disk removes the .part (it
// holds the space the player needs, and nothing resumes it); any other read or write error leaves
// the partial .part; the target is untouched either way, and the next call rewrites .part from
// the start.
quarvel::Result<void> download(std::string_view url, std::string_view target,
                               const Progress& progress, const DownloadOptions& options = {});

}  // namespace net
