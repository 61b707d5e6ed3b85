// Writing an output file so that readers never see it half-written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace art {

// Writes bytes to a temporary file beside path, then renames it over path (replacing an existing
// file). On any failure the temporary file is removed and path is left as it was; the error
// names path and the failed step. path is UTF-8; on Windows it is opened through UTF-16, so any
// Unicode path works.
quarvel::Result<void> writeFileReplacing(const std::string& path,
                                         const std::vector<std::uint8_t>& bytes);

}  // namespace art
