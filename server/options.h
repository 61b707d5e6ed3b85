// The command line of quarvel-server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "proto/msg.h"
#include "server/address_ranges.h"
#include "server/zstd_files.h"

namespace server {

class HashObserver;

struct HostPort {
  std::string host;
  int port = 0;  // 0: any free port (tests)
};

struct Options {
  std::string dir;  // required: the folder whose files are offered
  HostPort http{"127.0.0.1", 25591};
  HostPort game{"127.0.0.1", 25590};
  std::string db = "quarvel-players.db";
  int64_t minVersion = proto::kLoginVersion;
  std::string online;      // empty: no online list
  std::string statusFile;  // empty: no status file is written
  // How often the status file's content is looked at again. Not on the command line: a second
  // suits operators, tests shorten it.
  std::chrono::milliseconds statusFilePeriod{1000};
  // Told of every hash of the offered programs (may be null; must outlive the server). Not on the
  // command line: tests count the hashes.
  HashObserver* hashObserver = nullptr;
  // New players of the whole server per hour; over it new nicknames are refused, and 0 refuses
  // every new nickname.
  int newPlayersPerHour = 100;
  // Who may read GET /metrics.
  AddressRanges metricsFrom = AddressRanges::loopback();
  bool help = false;
};

// The most --patches takes: each patch costs a compression of the whole program.
inline constexpr int kMaxPatches = 16;

// `quarvel-server publish --files DIR GAME [LAUNCHER] [--key KEY] [--level N] [--patches K]`.
struct PublishOptions {
  std::string dir;       // the offered folder, as the server's --dir
  std::string game;      // the new game; "-" keeps the published one
  std::string launcher;  // the new launcher; empty keeps the published one
  std::string key;       // a public key the statements must verify under; empty: not checked
  // The zstd level of NAME.zst and the patches, kMinZstdLevel..kMaxZstdLevel.
  int level = kDefaultZstdLevel;
  // Patches per new program, from its most recent earlier releases, 0..kMaxPatches.
  int patches = 4;
  // Told, on the publishing thread, of each step as it is reached (publish.h lists them). Not on
  // the command line: tests stop a publish there. May be empty.
  std::function<void(std::string_view step)> onStep;
  bool help = false;
};

extern const char* const kPublishUsage;

// The arguments after "publish".
quarvel::Result<PublishOptions> parsePublishOptions(const std::vector<std::string>& args);

// Usage text for --help and for errors.
extern const char* const kUsage;

// "HOST:PORT" or "[V6HOST]:PORT", port 0..65535.
quarvel::Result<HostPort> parseHostPort(const std::string& text);

// Parses the arguments after the program name. "--opt VALUE" and "--opt=VALUE" are both accepted.
// With --help anywhere the other options are not checked.
quarvel::Result<Options> parseOptions(const std::vector<std::string>& args);

}  // namespace server
