// zstd frames of the published programs: NAME.zst, the whole program, and NAME.from-VERSION.zst,
// the program rebuilt from an older release given to the decoder as the frame's prefix (zstd's
// patch mode, as `zstd --patch-from`). Names in proto/served_names.h.
//
// The frame contract the launcher decodes by: exactly one frame; the content size in its header;
// a checksum; and a window no larger than 2^proto::frameWindowLog(content size, reference size). The
// launcher refuses a frame with a larger window, so nothing here ever writes one.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace server {

// Compression levels `publish --level` takes. 20..22 (zstd's "ultra" levels) are left out: their
// tables alone take several times the memory of 19 for a 100 MiB program.
inline constexpr int kMinZstdLevel = 1;
inline constexpr int kMaxZstdLevel = 19;
inline constexpr int kDefaultZstdLevel = 19;

// A regular file mapped read-only, whole. The pages are the page cache's, shared with every
// reader: mapping a 100 MiB program costs no private memory. The file must not change while it
// is mapped (generations and patch bases never do). Move-only.
class MappedFile {
 public:
  // `dirFd`/`name`, a link not followed. An empty file maps to an empty span.
  static quarvel::Result<MappedFile> open(int dirFd, const std::string& name);
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(addr_), size_}; }

 private:
  void* addr_ = nullptr;
  size_t size_ = 0;
};

struct FrameOutcome {
  bool written = false;  // false: the frame grew past the limit and its file was removed
  int64_t size = 0;      // the file's size; when not written, the bytes made before stopping
};

// Writes `source` as one zstd frame to the new file `dirFd`/`name` (created, mode 0644, fsynced):
// its content size and a checksum in the frame, long-distance matching, compression `level`, the
// window of proto::frameWindowLog(). A non-empty `reference` is the frame's prefix: decoding needs the
// same bytes as its prefix (ZSTD_DCtx_refPrefix). Once more than `limit` bytes have been made it
// stops and removes the file (written false); on an error the file is removed too.
// Both spans are read in place and must stay unchanged until it returns. Any thread; each call
// has its own zstd context (at level 19 about 110 MiB of tables for a 100 MiB program).
quarvel::Result<FrameOutcome> writeZstdFrame(std::span<const uint8_t> source,
                                             std::span<const uint8_t> reference, int level,
                                             int dirFd, const std::string& name, int64_t limit);

// ZSTD_compressBound(size): the most a frame of `size` bytes can take.
int64_t zstdBound(int64_t size);

}  // namespace server
