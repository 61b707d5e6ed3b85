#include "server/options.h"

#include <charconv>

namespace server {

const char* const kUsage =
    "usage: quarvel-server --dir DIR [options]\n"
    "\n"
    "The game server side that the Quarvel launcher talks to: /status and /files/ over HTTP,\n"
    "and the login check over the message stream.\n"
    "\n"
    "  --dir DIR          folder whose files are offered under /files/ (Quarvel.exe is the game,\n"
    "                     QuarvelLauncher.exe the launcher); required\n"
    "  --http HOST:PORT   HTTP listen address (default 127.0.0.1:25591)\n"
    "  --game HOST:PORT   login-check listen address (default 127.0.0.1:25590)\n"
    "  --db PATH          SQLite file of players, created if missing; must not be inside DIR\n"
    "                     (default quarvel-players.db)\n"
    "  --min-version N    lowest launcher version accepted (default 10)\n"
    "  --online FILE      players online, one nickname per line; re-read when it changes\n"
    "  --status-file PATH also keep the /status body in PATH for a static file server to offer;\n"
    "                     replaced in one step whenever it changes (looked at every second)\n"
    "  --help             this text\n";

namespace {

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
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return quarvel::Error{"expected HOST:PORT: \"" + text + "\""};
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return quarvel::Error{"write an IPv6 host in brackets: \"" + text + "\""};
  }
  if (host.empty()) return quarvel::Error{"empty host in \"" + text + "\""};
  auto port = parseInt(text.substr(colon + 1), 0, 65535);
  if (!port) return quarvel::Error{"bad port: " + port.error().text};
  return HostPort{host, static_cast<int>(*port)};
}

quarvel::Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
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
    if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    static const char* known[] = {"--dir", "--http", "--game", "--db", "--min-version", "--online",
                                  "--status-file"};
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || name == k;
    if (!isKnown) return quarvel::Error{"unknown option \"" + name + "\""};
    if (!hasValue) {
      if (i + 1 >= args.size()) return quarvel::Error{name + " needs a value"};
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
      auto v = parseInt(value, INT64_MIN, INT64_MAX);
      if (!v) return quarvel::Error{"--min-version: " + v.error().text};
      o.minVersion = *v;
    } else if (name == "--status-file") {
      if (value.empty()) return quarvel::Error{"--status-file needs a path"};
      o.statusFile = value;
    } else {
      o.online = value;
    }
  }
  if (o.dir.empty()) return quarvel::Error{"--dir is required"};
  return o;
}

}  // namespace server
