#include "launcher/net/download.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/win/handles.h"
#include "base/win/win32.h"
#include "launcher/net/hash_worker.h"
#include "launcher/net/play_text.h"

namespace net {

using quarvel::Error;
using quarvel::Result;

namespace {

// "OP TARGET.part: ..." for the Win32 call that failed with `code`.
Error partError(const char* op, std::string_view target, DWORD code = GetLastError()) {
  return quarvel::win32Error(std::string(op) + " " + std::string(target) + ".part", code);
}

unsigned long writeFile(HANDLE file, const char* data, size_t n) {
  DWORD put = 0;
  if (!WriteFile(file, data, static_cast<DWORD>(n), &put, nullptr)) return GetLastError();
  // A write that succeeds short leaves GetLastError() describing some earlier call: name the
  // fault ourselves (a full disk is the usual cause).
  return put == n ? 0 : ERROR_HANDLE_DISK_FULL;
}

}  // namespace

Result<void> download(std::string_view url, std::string_view target, const Progress& progress,
                      const DownloadOptions& options) {
  auto wtarget = quarvel::toUtf16(target);
  if (!wtarget) return wtarget.error();
  const std::wstring part = *wtarget + L".part";

  const HttpClient& client = options.client ? *options.client : sharedHttpClient();
  auto response = client.get(url);
  if (!response) return response.error();
  if (response->status() != 200) return serverAnswered(response->status());
  const auto length = response->contentLength();
  const uint64_t bound = options.size ? *options.size : options.maxBody;
  if (length && options.size && *length != *options.size) {
    return Error{"the server announces " + std::to_string(*length) + " bytes, the signed size is " +
                     std::to_string(*options.size),
                 quarvel::ErrorKind::BadData};
  }
  if (length && *length > bound) {
    return Error{"the server announces " + std::to_string(*length) + " bytes, more than " +
                     std::to_string(bound),
                 quarvel::ErrorKind::BadData};
  }

  quarvel::UniqueHandle file(CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return partError("create", target);

  // With a check, the body is hashed on a thread of its own that reads back what was written
  // (made after the file, and gone before the file is closed, removed or renamed).
  std::optional<HashWorker> hasher;
  if (options.check) hasher.emplace(part);

  // The .part is removed when the disk is full: it holds the very space the player must free,
  // and nothing would ever resume it.
  const auto diskFull = [&](Error e) -> Error {
    if (!e.is(quarvel::ErrorKind::NoSpace)) return e;
    hasher.reset();
    file.reset();
    DeleteFileW(part.c_str());
    return Error{kNoDiskSpace, quarvel::ErrorKind::NoSpace};
  };
  const ChunkWriter& write = options.write ? options.write : ChunkWriter(writeFile);

  const bool reports = progress && length && *length > 0;
  auto buf = std::make_unique<char[]>(kDownloadBuffer);
  uint64_t total = 0;
  for (;;) {
    // Never asks for more than one byte past the bound: a body that would run past it is
    // refused without a byte of it beyond the bound on disk.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kDownloadBuffer, bound - total + 1));
    auto n = response->read(buf.get(), want);
    if (!n) return n.error();
    if (options.taken) *options.taken += *n;
    if (*n == 0) break;
    if (*n > bound - total) {
      // What fits stays in .part as after any other broken body; the rest never reaches the disk.
      if (bound > total) write(file.get(), buf.get(), static_cast<size_t>(bound - total));
      return Error{
          "the server sent more than " + std::to_string(bound) +
              (options.size ? " bytes, the signed size" : " bytes without announcing a length"),
          quarvel::ErrorKind::BadData};
    }
    if (const unsigned long code = write(file.get(), buf.get(), *n); code != 0) {
      return diskFull(partError("write", target, code));
    }
    total += *n;
    if (hasher) hasher->written(total);
    if (reports) progress(static_cast<double>(total) / static_cast<double>(*length));
  }
  // On disk before the rename: otherwise a power cut right after it could leave a target of the
  // right size full of zeros, with the old file already gone. (A network drive may report a
  // full disk only here.)
  if (!FlushFileBuffers(file.get())) return diskFull(partError("flush", target));
  std::optional<quarvel::Result<quarvel::Sha256Digest>> digest;
  if (hasher) {
    digest = hasher->finish(total);
    hasher.reset();  // its handle closed before the file is removed or renamed
  }
  file.reset();  // a close error is not reported: the data was written
  if (digest) {
    quarvel::Result<void> accepted = *digest ? options.check(FileDigest{**digest, total})
                                             : quarvel::Result<void>(digest->error());
    if (!accepted) {
      DeleteFileW(part.c_str());  // refused bytes are kept nowhere
      return accepted;
    }
  }
  return replaceFile(part, *wtarget, options.replaceRetry);
}

}  // namespace net
