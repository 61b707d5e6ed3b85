// The earlier releases that `quarvel-server publish` makes patches from, per program:
//
//   DIR.generations/patch-base/NAME/G-VERSION
//
// one file per earlier release of NAME: VERSION its content version (16 lowercase hex), G the
// number of the generation whose publish replaced it (a larger G is more recent). Each is a hard
// link to the file as it was published (the generations never change their files), or, where no
// link can be made, a copy put in place by rename once it is whole and checked. Only the publish
// (under its lock) changes the store; nothing serves from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace server {

inline constexpr const char* kPatchBaseFolder = "patch-base";

class PatchBases {
 public:
  struct Entry {
    uint64_t since = 0;   // G
    std::string version;  // VERSION
    std::string file;     // the name in folder()
  };

  // The store of the program served as `name`, inside the generations folder open as `storeFd`;
  // its folders are made when missing.
  static quarvel::Result<PatchBases> open(int storeFd, std::string_view name);

  // Makes `dirFd`/`file`, a regular file whose content version is `version`, the most recent
  // base, as of generation `since`. An older entry of the same version goes.
  quarvel::Result<void> add(int dirFd, const std::string& file, const std::string& version,
                            uint64_t since);

  // The bases, most recent first, one per version (names of another form are left out).
  std::vector<Entry> list() const;

  // Keeps the `keep` most recent bases whose version is not `current` (the release now offered:
  // it comes back when it is replaced) and removes everything else in the folder.
  void prune(std::string_view current, int keep);

  int folder() const { return dir_.get(); }

 private:
  quarvel::UniqueFd dir_;
};

}  // namespace server
