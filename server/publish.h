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
//
// Smaller downloads: beside each new program NAME the new generation gets NAME.zst and, from each
// of the --patches most recent earlier releases of NAME, NAME.from-VERSION.zst, kept only when
// smaller than half of NAME.zst (compressed_forms.h; the frames' contract in zstd_files.h). The
// earlier releases are kept for that in DIR.generations/patch-base/NAME/G-VERSION (patch_bases.h):
// the release a publish replaces is added there first, the patches are made from the most recent
// entries other than the new release itself, and after the switch the store keeps those alone.
// A kept program keeps its NAME.zst and patches (linked like every kept file); a replaced
// program's are never carried over. None of these files is signed: the launcher checks what they
// decode to against the program's statement.
//
// Steps told to PublishOptions::onStep, in order: "copied" (the new programs and statements are
// in the new generation), "bases" (the replaced releases are in the store), "compressed" (NAME.zst
// and the patches written), "kept" (the rest of the set linked), "durable" (all of it and the
// manifest fsynced), "switched" (DIR shows the new generation). A publish killed before
// "switched" leaves DIR as it was (the half-made generation is removed by the next publish); the
// store may then hold the release still offered, which is harmless.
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
