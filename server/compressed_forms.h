// What `quarvel-server publish` writes beside each program it brings in (publish.h): NAME.zst and
// the patches NAME.from-VERSION.zst from earlier releases (frames as zstd_files.h makes them,
// names from proto/served_names.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "server/offered_folder.h"

namespace server {

// An earlier release to make a patch from: the regular file `dirFd`/`file` (the folder stays
// open for the whole call), whose content version is `version`.
struct PatchSource {
  std::string version;
  int dirFd = -1;
  std::string file;
};

// A program just put into the new generation as `name`, described by `file`, and the releases to
// make its patches from, most recent first (none of them of the program's own version).
struct NewProgram {
  std::string name;
  PublishedFile file;
  std::vector<PatchSource> bases;
};

// Writes, into the generation folder open as `genFd` (where each program already is): NAME.zst,
// then NAME.from-VERSION.zst for each base, kept only when it is smaller than half of NAME.zst
// (otherwise the whole program is the better download). The frames are made on up to `threads`
// threads at once (at least one), each with a zstd context of its own, from the files mapped, not
// read into memory. Returns, per program in order, the lines for the operator: each file's size,
// its share of the program and the time it took, or why a patch was not kept. Stops at the first
// error (what it wrote stays: the generation is dropped anyway).
quarvel::Result<std::vector<std::vector<std::string>>> writeCompressedForms(
    int genFd, const std::vector<NewProgram>& programs, int level, unsigned threads);

// True for NAME.zst and every NAME.from-*.zst of the program served as `program`: what must not
// outlive the program when a publish replaces it.
bool isCompressedFormOf(std::string_view program, std::string_view name);

// 11234567 as "11,234,567".
std::string groupedNumber(int64_t n);

}  // namespace server
