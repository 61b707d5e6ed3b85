// One-line event log on standard error, shared by every thread of the server.
#pragma once

#include <string>
#include <string_view>

namespace server {

// Writes "<UTC time> <line>\n" to standard error as one write, so lines from concurrent threads
// never interleave. Thread-safe.
void logLine(std::string_view line);

// `text` made safe to embed in a log line: quoted, with control bytes, quotes, backslashes and
// bytes that are not part of valid UTF-8 written as \xNN, and the code points that control a
// terminal or reorder a line (C1 controls, U+2028, U+2029, the bidirectional formatting
// characters U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) as \uXXXX. Peers choose
// nicknames and paths, so they must not be able to forge log lines.
std::string logText(std::string_view text);

}  // namespace server
