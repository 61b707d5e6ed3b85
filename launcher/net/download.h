// Fetching a file over HTTP into place. Windows only; runs on a worker thread, takes no lock.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/result.h"
#include "launcher/net/file_io.h"
#include "launcher/net/http_client.h"

namespace net {

// Called on the downloading thread after each chunk is written, with the fraction written so
// far (0..1, the last call exactly 1.0). Only called when the server announced a positive
// Content-Length. Must be quick: the download waits for it.
using Progress = std::function<void(double)>;

// Most bytes taken from a body whose length the server did not announce: a broken or hostile
// server could otherwise fill the disk. (An announced length bounds its body itself.)
inline constexpr uint64_t kMaxUnannouncedBody = uint64_t{8} << 30;

// Writes one chunk to the open .part file; returns 0 when all of it was written, else the Win32
// error code of the failure.
using ChunkWriter = std::function<unsigned long(HANDLE file, const char* data, size_t n)>;

struct DownloadOptions {
  const HttpClient* client = nullptr;  // null: sharedHttpClient()
  std::chrono::milliseconds replaceRetry = kReplaceRetry;
  uint64_t maxUnannounced = kMaxUnannouncedBody;
  ChunkWriter write = nullptr;  // null: WriteFile (tests put a failing disk here)
};

inline constexpr size_t kDownloadBuffer = 64 * 1024;

// GET `url` and put the body at `target` (UTF-8 path), through TARGET.part in the same folder.
// Nothing is created before a 200 arrives; any other status fails with "сервер ответил N" (kind
// HttpStatus). Other errors carry the kind of their cause: no server (Unreachable), a stall
// (Timeout), a body cut short (Closed), a body longer than announced or, unannounced, longer
// than options.maxUnannounced (BadData), a missing folder (NotFound), a held target
// (AccessDenied), a full disk ("не хватает места на диске", NoSpace).
// After the whole body is in TARGET.part, it is renamed over the target in one step (see
// replaceFile): the old target stays until the new one is in place, and if it stays locked the
// complete .part stays too and the rename's error is returned. A full disk removes the .part (it
// holds the space the player needs, and nothing resumes it); any other read or write error leaves
// the partial .part; the target is untouched either way, and the next call rewrites .part from
// the start.
quarvel::Result<void> download(std::string_view url, std::string_view target,
                               const Progress& progress, const DownloadOptions& options = {});

}  // namespace net
