// Checks of the publish's zstd frames with libzstd itself, as the launcher decodes them.
#pragma once

#include <cstdint>
#include <string>

namespace server::testing {

// The window log the launcher accepts, written out again here (not taken from the code under
// test): ceil(log2(max(size, referenceSize))), at least 10.
int acceptedWindowLog(uint64_t size, uint64_t referenceSize);

// "" when `frame` is exactly one zstd frame with its content size (that of `expected`) and a
// checksum in its header, a window within acceptedWindowLog(), and it decodes (streaming, in
// small steps, the decoder's window limited to that log, `reference` as its prefix when not
// empty) to exactly `expected`; otherwise what is wrong.
std::string frameProblem(const std::string& frame, const std::string& reference,
                         const std::string& expected);

}  // namespace server::testing
