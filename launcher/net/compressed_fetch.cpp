/*
 * Streams a zstd frame from the network through a decoder into a memory-mapped output file. An
 * installed release, if the source names one, is mapped before the request is made and serves as
 * the decoder's reference bytes. The decoder asks for its output through a callback, which creates
 * the file at the size it is given. The read loop then feeds the decoder and hashes whatever new
 * bytes appear in the mapping. The output is kept only after decoder, hash and flush have all
 * succeeded; an earlier return leaves it to PartFile's destructor.
 */
#include "launcher/net/compressed_fetch.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/win/handles.h"
#include "base/win/win32.h"
#include "launcher/net/play_text.h"
#include "launcher/net/sha256.h"

namespace net {

using quarvel::Error;
using quarvel::ErrorKind;
using quarvel::MappedView;
using quarvel::Result;
using quarvel::UniqueHandle;

namespace {

// The installed release, mapped read-only. Writers are shut out while it is open.
struct Reference {
  // Declared before the view, so on destruction the view is unmapped first and the file closed
  // after it.
  UniqueHandle file;
  MappedView view;
  uint64_t size = 0;
  std::span<const unsigned char> bytes() const {
    return {static_cast<const unsigned char*>(view.get()), static_cast<size_t>(size)};
  }
};

Result<Reference> mapReference(const std::wstring& path) {
  Reference ref;
  ref.file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!ref.file) return quarvel::lastError("open the installed release");
  LARGE_INTEGER size;
  if (!GetFileSizeEx(ref.file.get(), &size))
    return quarvel::lastError("size the installed release");
  ref.size = static_cast<uint64_t>(size.QuadPart);
  // An empty file is no base for a patch (and cannot be mapped).
  if (ref.size == 0) return Error{"the installed release is empty", ErrorKind::NotFound};
  UniqueHandle mapping(CreateFileMappingW(ref.file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return quarvel::lastError("map the installed release");
  // The mapping handle can close when this function returns, since a mapped view keeps the mapping
  // object alive by itself.
  ref.view.reset(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0));
  if (!ref.view) return quarvel::lastError("view the installed release");
  return ref;
}

// TARGET.part, mapped at its final size once the frame's header names it. Removed when dropped
// unless kept.
class PartFile {
 public:
  explicit PartFile(std::wstring path) : path_(std::move(path)) {}
  ~PartFile() {
    // The view and handle must go first: Windows does not delete a file that is still mapped, and
    // the handle was opened without delete sharing.
    view_.reset();
    file_.reset();
    // When the file could not be created, created_ is still false and whatever stands at that path
    // is left alone.
    if (created_ && !kept_) DeleteFileW(path_.c_str());
  }

  Result<std::span<unsigned char>> create(uint64_t size) {
    file_.reset(CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) return quarvel::lastError("create the .part file");
    created_ = true;
    // Windows cannot map an empty file, so zero bytes of output get an empty span and no view;
    // keep() allows for that.
    if (size == 0) return std::span<unsigned char>();
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // The file gets its full length before it is mapped, so a full disk comes back here as an
    // error code. A plain store through the view has no way to return one.
    if (!SetFilePointerEx(file_.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get())) {
      const DWORD code = GetLastError();
      if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) {
        return Error{kNoDiskSpace, ErrorKind::NoSpace};
      }
      return quarvel::win32Error("size the .part file", code);
    }
    UniqueHandle mapping(CreateFileMappingW(file_.get(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
    if (!mapping) return quarvel::lastError("map the .part file");
    view_.reset(MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
    if (!view_) return quarvel::lastError("view the .part file");
    return std::span<unsigned char>(static_cast<unsigned char*>(view_.get()),
                                    static_cast<size_t>(size));
  }

  // Writes the decoded bytes through to the disk and closes the file, which then stays.
  Result<void> keep() {
    // FlushViewOfFile only starts the dirty pages on their way to the file; FlushFileBuffers below
    // waits for them to reach the disk.
    if (view_ && !FlushViewOfFile(view_.get(), 0))
      return quarvel::lastError("flush the .part file");
    view_.reset();
    if (!FlushFileBuffers(file_.get())) return quarvel::lastError("flush the .part file");
    file_.reset();
    // Set last, so a failed flush still has the file deleted by the destructor.
    kept_ = true;
    return {};
  }

 private:
  std::wstring path_;
  UniqueHandle file_;
  MappedView view_;
  bool created_ = false;
  bool kept_ = false;
};

}  // namespace

Result<FileDigest> fetchCompressed(const HttpClient& client, const CompressedSource& source,
                                   const std::wstring& target, const FrameLimits& limits,
                                   const Progress& progress, uint64_t& taken) {
  // Declared ahead of the decoder, which holds a span into this mapping and so must be destroyed
  // first. The same goes for `part` and the output span.
  std::optional<Reference> reference;
  if (!source.reference.empty()) {
    auto mapped = mapReference(source.reference);
    if (!mapped) return mapped.error();
    reference = std::move(*mapped);
  }

  auto response = client.get(source.url);
  if (!response) return response.error();
  if (response->status() == 404) return Error{"not served", ErrorKind::NotFound};
  if (response->status() != 200) return serverAnswered(response->status());
  if (const auto length = response->contentLength(); length && *length > limits.maxInput) {
    return Error{"the server announces " + std::to_string(*length) + " compressed bytes",
                 ErrorKind::BadData};
  }

  PartFile part(target + L".part");
  std::span<unsigned char> output;
  FrameDecoder decoder(reference ? reference->bytes() : std::span<const unsigned char>(), limits,
                       [&](uint64_t size) -> Result<std::span<unsigned char>> {
                         // The span is also saved outside the callback, because the loop below
                         // hashes the decoded bytes from it.
                         auto made = part.create(size);
                         if (made) output = *made;
                         return made;
                       });
  Sha256Hasher hasher;
  uint64_t hashed = 0;
  auto buf = std::make_unique<char[]>(kDownloadBuffer);
  for (;;) {
    // Never more than one byte past the cap is asked for, so a body that runs on is cut there.
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kDownloadBuffer - 1, decoder.inputLeft()) + 1);
    // With inputLeft() at 0 this still asks for one byte, which tells a body that ends here (0
    // read) from one that runs on. At the other end, kDownloadBuffer - 1 + 1 just fills the
    // buffer.
    auto n = response->read(buf.get(), want);
    if (!n) return n.error();
    taken += *n;
    if (*n == 0) break;
    if (auto r = decoder.feed(buf.get(), *n); !r) return r.error();
    const uint64_t produced = decoder.produced();
    // produced() is a running total, so only the new tail is hashed: going from 100 to 250 adds
    // 150 bytes from offset 100. A feed that yields no output adds nothing.
    if (produced > hashed) {
      hasher.add(output.data() + hashed, static_cast<size_t>(produced - hashed));
      hashed = produced;
    }
    // The size is unknown until the decoder has read it from the header, and a size of 0 would
    // divide by zero.
    if (progress && decoder.size() && *decoder.size() > 0) {
      progress(static_cast<double>(produced) / static_cast<double>(*decoder.size()));
    }
  }
  // Success here has to mean that the size is known, since the lines below dereference size()
  // without a check.
  if (auto r = decoder.finish(); !r) return r.error();
  // An empty file never reports from inside the loop, so its completion is reported here.
  if (progress && *decoder.size() == 0) progress(1.0);
  auto digest = hasher.finish();
  if (!digest) return digest.error();
  if (auto r = part.keep(); !r) return r.error();
  return FileDigest{*digest, *decoder.size()};
}

}  // namespace net
