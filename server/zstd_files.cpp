// ZSTD_STATIC_LINKING_ONLY for ZSTD_c_stableInBuffer: the source is read where it is mapped
// instead of being copied into a window-sized buffer of the context's own (100 MiB of private
// memory for a 100 MiB program).
#define ZSTD_STATIC_LINKING_ONLY
#include "server/zstd_files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "proto/served_names.h"
#include "server/publish_io.h"

namespace server {

using quarvel::Error;
using quarvel::Result;
using quarvel::UniqueFd;

Result<MappedFile> MappedFile::open(int dirFd, const std::string& name) {
  UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return sysError("open " + name);
  struct stat st {};
  // The checks run on the open descriptor, so type and size belong to the very file that is
  // mapped, even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return sysError("stat " + name);
  if (!S_ISREG(st.st_mode)) return Error{name + ": not a regular file"};
  MappedFile m;
  // mmap refuses a length of zero, so an empty file keeps the null address and zero size of a
  // default object.
  if (st.st_size == 0) return m;
  void* addr = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
  if (addr == MAP_FAILED) return sysError("map " + name);
  // The members are set only after mmap succeeded, so the destructor never sees MAP_FAILED. The
  // mapping stays valid once the descriptor is closed.
  m.addr_ = addr;
  m.size_ = static_cast<size_t>(st.st_size);
  return m;
}

// Emptying the source leaves one owner, so the pages are unmapped once.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : addr_(std::exchange(other.addr_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this test a self-move would unmap the pages and lose them.
  if (this != &other) {
    if (addr_) ::munmap(addr_, size_);
    addr_ = std::exchange(other.addr_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (addr_) ::munmap(addr_, size_);
}

int64_t zstdBound(int64_t size) { return static_cast<int64_t>(ZSTD_compressBound(size)); }

// All settings, the size and the prefix go into the context before the output file is created, so
// an error among them leaves no file to remove. After that, each early return goes through drop.
Result<FrameOutcome> writeZstdFrame(std::span<const uint8_t> source,
                                    std::span<const uint8_t> reference, int level, int dirFd,
                                    const std::string& name, int64_t limit) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return Error{"zstd " + name + ": no memory for a context"};
  const auto failed = [&](size_t r, const char* what) -> std::optional<Error> {
    if (!ZSTD_isError(r)) return std::nullopt;
    return Error{"zstd " + name + ": " + what + ": " + ZSTD_getErrorName(r)};
  };
  const struct {
    ZSTD_cParameter param;
    int value;
    const char* what;
  } settings[] = {
      {ZSTD_c_compressionLevel, level, "level"},
      {ZSTD_c_contentSizeFlag, 1, "content size"},
      {ZSTD_c_checksumFlag, 1, "checksum"},
      {ZSTD_c_enableLongDistanceMatching, 1, "long-distance matching"},
      {ZSTD_c_windowLog, proto::frameWindowLog(source.size(), reference.size()), "window"},
  };
  for (const auto& s : settings) {
    if (auto e = failed(ZSTD_CCtx_setParameter(cctx.get(), s.param, s.value), s.what)) return *e;
  }
  // A library without it copies the source into its own window instead; the frame is the same.
  (void)ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_stableInBuffer, 1);
  // The size is announced before the first compress call because the header, which carries it, is
  // written first; zstd fails if the input turns out different.
  if (auto e = failed(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), source.size()), "size")) return *e;
  if (!reference.empty()) {
    if (auto e = failed(ZSTD_CCtx_refPrefix(cctx.get(), reference.data(), reference.size()),
                        "reference")) {
      return *e;
    }
  }

  // O_EXCL makes an existing file an error instead of overwriting it, so drop can only remove a
  // file this call created.
  UniqueFd out(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.valid()) return sysError("create " + name);
  // From here on, whatever is not a whole frame goes again.
  const auto drop = [&](FrameOutcome o) {
    out = UniqueFd();
    ::unlinkat(dirFd, name.c_str(), 0);
    return o;
  };
  std::vector<char> buf(ZSTD_CStreamOutSize());
  // Declared outside the loop because a stable input buffer must stay the same from call to call,
  // with only zstd moving its position.
  ZSTD_inBuffer in{source.data(), source.size(), 0};
  int64_t made = 0;
  for (;;) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    // All input is there from the start, so each call asks to end the frame; the result is what
    // remains to be flushed, and zero means the frame is complete.
    const size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, ZSTD_e_end);
    if (auto e = failed(left, "compress")) {
      drop({});
      return *e;
    }
    if (auto r = writeAll(out.get(), buf.data(), o.pos, name); !r) {
      drop({});
      return r.error();
    }
    made += static_cast<int64_t>(o.pos);
    // A frame of exactly limit bytes is kept. The test follows the write, so the reported size can
    // pass the limit by up to one buffer.
    if (made > limit) return drop({false, made});
    if (left == 0) break;
  }
  // The umask can take bits from the mode given to openat, for example 0077 turns 0644 into 0600;
  // fchmod sets it regardless.
  if (::fchmod(out.get(), 0644) != 0 || ::fsync(out.get()) != 0) {
    // The error is built before drop, whose close and unlink can change errno.
    const Error e = sysError("fsync " + name);
    drop({});
    return e;
  }
  return FrameOutcome{true, made};
}

}  // namespace server
