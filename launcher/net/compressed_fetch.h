// One compressed source of a program: the whole file as a zstd frame (NAME.zst), or a patch that
// rebuilds it from the installed release (NAME.from-VERSION.zst). Windows only; runs on a worker
// thread, takes no lock.
//
// Neither the installed release nor the new file is held in private memory: the installed file
// is mapped read-only (and opened so that no one can change it meanwhile), and the frame is
// decoded straight into TARGET.part, mapped at the size the frame's header names. The new bytes
// are hashed as they are decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "launcher/net/download.h"
#include "launcher/net/frame_decoder.h"

namespace net {

struct CompressedSource {
  std::string url;
  std::wstring reference;  // the installed release a patch starts from; empty: a whole file
};

// Fetches `source` and decodes it into TARGET.part within `limits` (FrameDecoder's rules; the
// compressed bytes are also refused past an announced length above limits.maxInput), reporting
// the fraction decoded. On success TARGET.part holds the file, flushed to disk, and its SHA-256
// and size are returned: the caller checks them before it is put in place. On any failure no
// .part is left. A 404 fails with kind NotFound, any other status with HttpStatus. `taken` grows
// by every body byte read from the network, whether or not the source succeeds.
quarvel::Result<FileDigest> fetchCompressed(const HttpClient& client,
                                            const CompressedSource& source,
                                            const std::wstring& target, const FrameLimits& limits,
                                            const Progress& progress, uint64_t& taken);

}  // namespace net
