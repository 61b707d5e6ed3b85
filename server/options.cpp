/*
 * Turns the command lines of the server and of its publish command into option structs, or into an
 * error text that names the offending argument. Both parsers walk the arguments once by index,
 * accept "--name=value" as well as "--name value", and check required options only after the walk.
 * Numbers pass through parseInt() and listen addresses through parseHostPort(), whose errors get
 * the option's name put in front. When help is asked for, the struct comes back early with `help`
 * set and the required fields possibly empty, so a caller has to look at `help` first.
 */
#include "server/options.h"

#include <charconv>

#include "server/zstd_files.h"

namespace server {

// The defaults and ranges here are plain text, not built from the code, so a change to an Options
// default or to a limit in parseOptions() has to be repeated here.
const char* const kUsage =
    "usage: quarvel-server --dir DIR [options]\n"
    "\n"
    "The game server side that the Quarvel launcher talks to: /status and /files/ over HTTP,\n"
    "and the login check over the message stream.\n"
    "\n"
    "  --dir DIR          folder whose files are offered under /files/ (Quarvel.exe is the game,\n"
    "                     QuarvelLauncher.exe the launcher); required\n"
    "  --http HOST:PORT   HTTP listen address (default 127.0.0.1:25591); port 0 takes any free\n"
    "                     port, which the start line names\n"
    "  --game HOST:PORT   login-check listen address (default 127.0.0.1:25590)\n"
    "  --db PATH          SQLite file of players, created if missing; must not be inside DIR\n"
    "                     (default quarvel-players.db)\n"
    "  --min-version N    lowest launcher version accepted, a version rather than a limit: 0\n"
    "                     refuses no launcher for its version (default 10)\n"
    "  --online FILE      players online, one nickname per line; re-read when it changes\n"
    "  --status-file PATH also keep the /status body in PATH for a static file server to offer;\n"
    "                     replaced in one step whenever it changes (looked at every second)\n"
    "  --new-players-per-hour N\n"
    "                     new players the whole server takes in an hour, 0..1000000; 0 takes\n"
    "                     none, existing players still log in (default 100)\n"
    "  --metrics-from LIST\n"
    "                     addresses that may read GET /metrics: comma-separated CIDR blocks, or\n"
    "                     none (default 127.0.0.0/8,::1/128)\n"
    "  --help             this text\n"
    "\n"
    "       quarvel-server publish --files DIR GAME [LAUNCHER] [--key KEY] [--level N]\n"
    "                              [--patches K]\n"
    "\n"
    "Puts new programs in place in one step (see quarvel-server publish --help).\n";

// The ranges for --level and --patches are written out here, while parsePublishOptions() takes
// them from kMinZstdLevel, kMaxZstdLevel and kMaxPatches; the two must be kept in step.
const char* const kPublishUsage =
    "usage: quarvel-server publish --files DIR GAME [LAUNCHER] [--key KEY] [--level N]\n"
    "                              [--patches K]\n"
    "\n"
    "Publishes GAME as Quarvel.exe and LAUNCHER as QuarvelLauncher.exe in the folder DIR that a\n"
    "quarvel-server offers (its --dir), in one step: a running server answers either the whole\n"
    "old set or the whole new one, and offers the new versions as soon as this returns. GAME.sig\n"
    "and LAUNCHER.sig, the release statements, are taken along when present, after checking that\n"
    "they name the program's bytes and role. GAME \"-\" keeps the published game; without\n"
    "LAUNCHER the published launcher is kept. Every other file of the folder is kept.\n"
    "\n"
    "DIR becomes a symbolic link to DIR.generations/N, a folder that is never changed again.\n"
    "\n"
    "Beside each new program NAME it writes NAME.zst (the program as one zstd frame) and, from\n"
    "each of the K releases of NAME published most recently before it, a patch\n"
    "NAME.from-VERSION.zst (zstd's patch mode), kept only when smaller than half of NAME.zst.\n"
    "The earlier releases are kept for that in DIR.generations/patch-base.\n"
    "\n"
    "  --files DIR   the offered folder; required\n"
    "  --key KEY     also verify each statement's signature under KEY (the public key as\n"
    "                quarvel-sign keygen prints it, or a PEM file), and require statements\n"
    "  --level N     zstd compression level, 1..19 (default 19)\n"
    "  --patches K   patches per new program, 0..16 (default 4; 0: none)\n"
    "  --help        this text\n";

namespace {

// Reads a decimal number that must fill the whole text and lie in lo..hi, both included.
// from_chars() skips no blanks and takes no plus sign, so " 5" and "+5" fail; "12x" fails because
// parsing stops before the end, and a value too large for int64_t is reported through ec.
quarvel::Result<int64_t> parseInt(const std::string& text, int64_t lo, int64_t hi) {
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) {
    return quarvel::Error{"not a number in " + std::to_string(lo) + ".." + std::to_string(hi) +
                          ": \"" + text + "\""};
  }
  return v;
}

}  // namespace

quarvel::Result<HostPort> parseHostPort(const std::string& text) {
  // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:80" splits
  // into "[::1]" and "80", and the brackets are then removed. "::1:80" is refused, as it can't be
  // told where its host ends.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return quarvel::Error{"expected HOST:PORT: \"" + text + "\""};
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return quarvel::Error{"write an IPv6 host in brackets: \"" + text + "\""};
  }
  // Checked after the brackets are gone, so "[]:80" fails just as ":80" does.
  if (host.empty()) return quarvel::Error{"empty host in \"" + text + "\""};
  auto port = parseInt(text.substr(colon + 1), 0, 65535);
  if (!port) return quarvel::Error{"bad port: " + port.error().text};
  return HostPort{host, static_cast<int>(*port)};
}

quarvel::Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  // Help is looked for before anything else is parsed, so it wins over a mistake earlier on the
  // line. It also wins where it stands in the place of a value, as in "--db -h".
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      o.help = true;
      return o;
    }
  }
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    // rfind() from position 0 is a test for the prefix "--". The split is at the first "=", so
    // "--db=a=b" gives the value "a=b".
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    // This list and the chain of branches below belong together: a name added here without a
    // branch of its own would fall into the last one and set `online`.
    static const char* known[] = {
        "--dir",         "--http",   "--game",        "--db",
        "--min-version", "--online", "--status-file", "--new-players-per-hour",
        "--metrics-from"};
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || name == k;
    if (!isKnown) return quarvel::Error{"unknown option \"" + name + "\""};
    if (!hasValue) {
      if (i + 1 >= args.size()) return quarvel::Error{name + " needs a value"};
      // The next argument is taken as it stands, even if it begins with dashes, and the index
      // moves on so that it isn't read as an option. An option given twice keeps its last value.
      value = args[++i];
    }
    if (name == "--dir") {
      if (value.empty()) return quarvel::Error{"--dir needs a folder"};
      o.dir = value;
    } else if (name == "--http" || name == "--game") {
      auto hp = parseHostPort(value);
      if (!hp) return quarvel::Error{name + ": " + hp.error().text};
      (name == "--http" ? o.http : o.game) = *hp;
    } else if (name == "--db") {
      if (value.empty()) return quarvel::Error{"--db needs a path"};
      o.db = value;
    } else if (name == "--min-version") {
      // The full int64_t range is allowed, negative numbers included; only text that is no such
      // number fails.
      auto v = parseInt(value, INT64_MIN, INT64_MAX);
      if (!v) return quarvel::Error{"--min-version: " + v.error().text};
      o.minVersion = *v;
    } else if (name == "--status-file") {
      if (value.empty()) return quarvel::Error{"--status-file needs a path"};
      o.statusFile = value;
    } else if (name == "--new-players-per-hour") {
      auto v = parseInt(value, 0, 1000000);
      if (!v) return quarvel::Error{"--new-players-per-hour: " + v.error().text};
      o.newPlayersPerHour = static_cast<int>(*v);
    } else if (name == "--metrics-from") {
      auto r = AddressRanges::parse(value);
      if (!r) return quarvel::Error{"--metrics-from: " + r.error().text};
      o.metricsFrom = std::move(*r);
    } else {
      // Reached only for --online. Unlike --dir, --db and --status-file, it accepts an empty
      // value.
      o.online = value;
    }
  }
  if (o.dir.empty()) return quarvel::Error{"--dir is required"};
  return o;
}

// Sorts arguments into options and at most two program paths, which may be mixed in any order.
// Help is noticed only when the walk reaches it, unlike in parseOptions(): an earlier mistake is
// reported first, and "--key -h" takes "-h" as the key.
quarvel::Result<PublishOptions> parsePublishOptions(const std::vector<std::string>& args) {
  PublishOptions o;
  std::vector<std::string> programs;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
      return o;
    }
    std::string value;
    bool hasValue = false;
    if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      hasValue = true;
    }
    if (a == "--files" || a == "--key" || a == "--level" || a == "--patches") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return quarvel::Error{a + " needs a value"};
        value = args[++i];
      }
      // Catches an empty value in both spellings, "--key=" and "--key" followed by an empty
      // argument.
      if (value.empty()) return quarvel::Error{a + " needs a value"};
      if (a == "--level") {
        auto v = parseInt(value, kMinZstdLevel, kMaxZstdLevel);
        if (!v) {
          return quarvel::Error{"--level: the zstd level must be " +
                                std::to_string(kMinZstdLevel) + ".." +
                                std::to_string(kMaxZstdLevel) +
                                " (20..22 need far more memory): \"" + value + "\""};
        }
        o.level = static_cast<int>(*v);
      } else if (a == "--patches") {
        auto v = parseInt(value, 0, kMaxPatches);
        if (!v) return quarvel::Error{"--patches: " + v.error().text};
        o.patches = static_cast<int>(*v);
      } else {
        (a == "--files" ? o.dir : o.key) = value;
      }
    } else if (a.rfind("--", 0) == 0) {
      // Only a double dash marks an option, so "-" gets past this test and can stand for the game
      // to keep.
      return quarvel::Error{"unknown option \"" + a + "\""};
    } else {
      // Only arguments starting with "--" are split at "=", so a path such as "a=b.exe" arrives
      // here whole.
      programs.push_back(args[i]);
    }
  }
  if (o.dir.empty()) return quarvel::Error{"--files DIR is required"};
  if (programs.empty()) return quarvel::Error{"name the game to publish (or - to keep it)"};
  if (programs.size() > 2) return quarvel::Error{"at most GAME and LAUNCHER"};
  // Position gives the role: the first path is the game, the second the launcher. To publish a
  // launcher alone, "-" has to fill the first place.
  o.game = programs[0];
  if (programs.size() == 2) o.launcher = programs[1];
  // "-" keeps the game and an absent launcher keeps the launcher, so together they leave no work.
  // An empty second argument counts as absent here.
  if (o.game == "-" && o.launcher.empty()) return quarvel::Error{"nothing to publish"};
  return o;
}

}  // namespace server
