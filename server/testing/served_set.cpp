/*
 * Checks a published folder from the program outwards: its bytes select the release, then the
 * manifest, the whole compressed file and each patch must agree with it. The first problem found
 * is returned as text and ends the check.
 */
#include "server/testing/served_set.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "proto/served_names.h"
#include "server/offered_folder.h"
#include "server/testing/test_util.h"
#include "server/testing/zstd_check.h"

namespace server::testing {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so callers see wrong content rather than
// an exception.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string servedProblem(const fs::path& dir, const std::string& name, const Releases& releases,
                          ServedProgram* served) {
  const std::string program = readFile(dir / name);
  const std::string version = expectedVersion(program);
  const auto release = releases.find(version);
  // The bytes are compared as well, so a matching version alone is not enough.
  if (release == releases.end() || release->second != program) {
    return name + " is none of the releases (" + std::to_string(program.size()) + " bytes)";
  }
  const auto manifest = parseManifest(readFile(dir / kPublishManifest));
  if (!manifest || !manifest->count(name) || manifest->at(name).version() != version) {
    return "the manifest does not name " + name + " " + version;
  }
  const std::string whole = proto::compressedName(name);
  if (!fs::exists(dir / whole)) return "no " + whole;
  // The whole file is checked against an empty base, whereas each patch below is checked against
  // the release it starts from.
  if (auto p = frameProblem(readFile(dir / whole), "", program); !p.empty()) {
    return whole + ": " + p;
  }
  ServedProgram s{version, {}};
  const std::string patchStart = name + std::string(proto::kPatchInfix);
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string file = e.path().filename().string();
    if (file.rfind(patchStart, 0) != 0) continue;
    const std::string from = file.substr(patchStart.size(), 16);
    // Rebuilding the full name from the 16 characters catches a version that is too short and
    // extra or wrong text after it.
    if (file != proto::patchName(name, from)) return "a stray " + file;
    if (from == version) return file + " is a patch from the release itself";
    const auto base = releases.find(from);
    if (base == releases.end()) return file + " is from no known release";
    if (auto p = frameProblem(readFile(e.path()), base->second, program); !p.empty()) {
      return file + ": " + p;
    }
    s.patchesFrom.push_back(from);
  }
  // Directory order is unspecified; sorting lets tests compare the list directly.
  std::sort(s.patchesFrom.begin(), s.patchesFrom.end());
  // Written only once every check has passed, so on a problem the caller's value stays untouched.
  if (served) *served = std::move(s);
  return "";
}

}  // namespace server::testing
