// `quarvel-server publish`: new programs put in place in one step.
//
// The offered folder DIR becomes a symbolic link to an immutable generation folder,
// DIR.generations/N. A publish builds generation N+1 beside it (the new programs and their
// statements copied and checked, every other file of the current set hard-linked, or copied
// where a link cannot be made, and a manifest of the programs' SHA-256), makes it durable, and
// then swaps the link in one rename: a server (OfferedFolder) sees the whole old set or the
// whole new one, and takes the new programs' versions from the manifest without hashing, so
// /status offers them from the moment the rename is done. A DIR that is still a plain folder is
// exchanged for the link in one step too (renameat2 RENAME_EXCHANGE) and kept as
// DIR.generations/folder-before-N. The generation before the new one is kept (downloads under
// way, a rollback); older ones are removed. Publishes of one DIR take turns (a lock file).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "server/options.h"

namespace server {

struct PublishResult {
  std::string generation;          // the new generation's folder
  std::vector<std::string> lines;  // what was done, for the operator
};

quarvel::Result<PublishResult> publish(const PublishOptions& options);

}  // namespace server
