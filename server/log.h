// One-line event log on standard error, shared by every thread of the server.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace server {

// Writes "<UTC time> <line>\n" to standard error as one write, so lines from concurrent threads
// never interleave. Thread-safe.
void logLine(std::string_view line);

// The most of one field a log line carries, counted after escaping.
inline constexpr size_t kLogFieldMax = 200;

// `text` made safe to embed in a log line: quoted, with control bytes, quotes, backslashes and
// bytes that are not part of valid UTF-8 written as \xNN, and the code points that control a
// terminal or reorder a line (C1 controls, U+2028, U+2029, the bidirectional formatting
// characters U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) as \uXXXX. Peers choose
// nicknames and paths, so they must not be able to forge log lines, nor flood the log with one
// request: an escaped text longer than kLogFieldMax bytes is cut there, never inside an escape,
// and marked `"..." (cut from N bytes)` with N the length of `text`.
std::string logText(std::string_view text);

// A word a parser has already held to printable ASCII without spaces (an HTTP method), as it is,
// cut like logText() beyond kLogFieldMax bytes.
std::string logToken(std::string_view text);

}  // namespace server
