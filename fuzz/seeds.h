// Seed inputs of the fuzz targets, written by make_seeds at build time: per target (named as
// its program without "_fuzz"), files of known-good and near-good inputs.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

using Seeds = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// Streams of the message port: the decoder's targets and the server's login handling.
void addStreamSeeds(Seeds& seeds);
// Text formats: statements, keys and signatures, the status body, launcher.json, releases.json,
// HTTP requests.
void addTextSeeds(Seeds& seeds);
// Compressed programs and patches (zstd frames) for the frame decoding target.
void addFrameSeeds(Seeds& seeds);

}  // namespace fuzz
