#include "launcher/net/download.h"

#include <memory>

#include "base/win/handles.h"
#include "base/win/win32.h"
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

  quarvel::UniqueHandle file(CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return partError("create", target);

  // The .part is removed when the disk is full: it holds the very space the player must free,
  // and nothing would ever resume it.
  const auto diskFull = [&](Error e) -> Error {
    if (!e.is(quarvel::ErrorKind::NoSpace)) return e;
    file.reset();
    DeleteFileW(part.c_str());
    return Error{kNoDiskSpace, quarvel::ErrorKind::NoSpace};
  };
  const ChunkWriter& write = options.write ? options.write : ChunkWriter(writeFile);

  const auto length = response->contentLength();
  const bool reports = progress && length && *length > 0;
  auto buf = std::make_unique<char[]>(kDownloadBuffer);
  uint64_t total = 0;
  for (;;) {
    auto n = response->read(buf.get(), kDownloadBuffer);
    if (!n) return n.error();
    if (*n == 0) break;
    if (!length && *n > options.maxUnannounced - total) {
      return Error{"the server sent more than " + std::to_string(options.maxUnannounced) +
                       " bytes without announcing a length",
                   quarvel::ErrorKind::BadData};
    }
    if (const unsigned long code = write(file.get(), buf.get(), *n); code != 0) {
      return diskFull(partError("write", target, code));
    }
    total += *n;
    if (reports) progress(static_cast<double>(total) / static_cast<double>(*length));
  }
  // On disk before the rename: otherwise a power cut right after it could leave a target of the
  // right size full of zeros, with the old file already gone. (A network drive may report a
  // full disk only here.)
  if (!FlushFileBuffers(file.get())) return diskFull(partError("flush", target));
  file.reset();  // a close error is not reported: the data was written
  return replaceFile(part, *wtarget, options.replaceRetry);
}

}  // namespace net
