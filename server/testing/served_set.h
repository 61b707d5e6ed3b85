// A published folder checked whole, as a launcher would meet it: the program, its manifest entry,
// its NAME.zst and every patch beside it belong to one release.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace server::testing {

// Releases of one program by content version.
using Releases = std::map<std::string, std::string>;

struct ServedProgram {
  std::string version;                   // of NAME as served
  std::vector<std::string> patchesFrom;  // the VERSION of each NAME.from-VERSION.zst, sorted
};

// "" when `dir` (a published folder or a link to one) serves `name` as one of `releases`, with
// the manifest's entry for it naming its version, a NAME.zst that rebuilds it, and patches that
// each rebuild it from a release of `releases` other than itself (zstd_check.h's frameProblem);
// otherwise what is wrong. `served` gets what is served.
std::string servedProblem(const std::filesystem::path& dir, const std::string& name,
                          const Releases& releases, ServedProgram* served = nullptr);

}  // namespace server::testing
