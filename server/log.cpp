#include "server/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/utf8.h"

namespace server {

namespace {

// Code points that are valid UTF-8 but must not reach a terminal or a log viewer as they are: C1
// controls (U+0085 breaks lines, U+009B opens a terminal control sequence), the Unicode line and
// paragraph separators, and the bidirectional formatting characters (they reorder what follows
// on the line).
bool escapedCodePoint(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string logText(std::string_view text) {
  std::string out = "\"";
  char piece[16];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::string_view escaped;
    size_t consumed = 1;
    if (c >= 0x80) {
      if (const auto d = quarvel::decodeUtf8(text, i); d.length > 0) {
        consumed = d.length;
        if (escapedCodePoint(d.value)) {
          const int n =
              std::snprintf(piece, sizeof piece, "\\u%04x", static_cast<unsigned>(d.value));
          escaped = std::string_view(piece, static_cast<size_t>(n));
        } else {
          escaped = text.substr(i, d.length);
        }
      }
    }
    if (escaped.empty()) {
      if (c == '"' || c == '\\') {
        piece[0] = '\\';
        piece[1] = static_cast<char>(c);
        escaped = std::string_view(piece, 2);
      } else if (c < 0x20 || c >= 0x7F) {
        const int n = std::snprintf(piece, sizeof piece, "\\x%02x", c);
        escaped = std::string_view(piece, static_cast<size_t>(n));
      } else {
        escaped = text.substr(i, 1);
      }
    }
    if (out.size() - 1 + escaped.size() > kLogFieldMax) {
      return out + "\" (cut from " + std::to_string(text.size()) + " bytes)";
    }
    out.append(escaped);
    i += consumed;
  }
  out += '"';
  return out;
}

std::string logToken(std::string_view text) {
  if (text.size() <= kLogFieldMax) return std::string(text);
  return std::string(text.substr(0, kLogFieldMax)) + " (cut from " + std::to_string(text.size()) +
         " bytes)";
}

void logLine(std::string_view line) {
  static std::mutex mu;
  // Formatting the time costs more than the rest of a line and changes once a second: each
  // thread keeps the text of the second it last logged in.
  thread_local std::time_t stampSecond = -1;
  thread_local char stamp[32];
  thread_local size_t stampLength = 0;
  const std::time_t now = std::time(nullptr);
  if (now != stampSecond) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    stampLength = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &tm);
    stampSecond = now;
  }
  std::string out;
  out.reserve(stampLength + line.size() + 1);
  out.append(stamp, stampLength);
  out.append(line);
  out += '\n';
  std::lock_guard lock(mu);
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) break;  // nowhere left to report a broken log
    done += static_cast<size_t>(n);
  }
}

}  // namespace server
