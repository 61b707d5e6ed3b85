// Writes every fuzz target's seeds under the folder it is given: DIR/<target>/<seed>. Run by the
// build; a seed file that already holds the same bytes is left alone.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/seeds.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  fuzz::Seeds seeds;
  fuzz::addStreamSeeds(seeds);
  fuzz::addTextSeeds(seeds);
  fuzz::addFrameSeeds(seeds);
  for (const auto& [target, files] : seeds) {
    const fs::path dir = fs::path(argv[1]) / target;
    fs::create_directories(dir);
    for (const auto& [name, bytes] : files) {
      const fs::path path = dir / name;
      std::ifstream in(path, std::ios::binary);
      if (in && std::string(std::istreambuf_iterator<char>(in), {}) == bytes) continue;
      in.close();
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      if (!(out << bytes) || !out.flush()) return 1;
    }
  }
  return 0;
}
