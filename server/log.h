// One-line event log on standard error, shared by every thread of the server.
#pragma once

#include <string>
#include <string_view>

namespace server {

// Writes "<UTC time> <line>\n" to standard error as one write, so lines from concurrent threads
// never interleave. Thread-safe.
void logLine(std::string_view line);

// `text` made safe to embed in a log line: quoted, with control bytes, quotes, backslashes and
// bytes that are not part of valid UTF-8 written as escapes. Peers choose nicknames and paths, so
// they must not be able to forge log lines.
std::string logText(std::string_view text);

}  // namespace server
