#include "server/log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace server {
namespace {

// Length of the valid UTF-8 sequence that starts at s[i] (2..4), or 0.
size_t utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = b(i);
  size_t len = b0 >= 0xC2 && b0 <= 0xDF   ? 2
               : b0 >= 0xE0 && b0 <= 0xEF ? 3
               : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                          : 0;
  if (len == 0 || s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  // Overlong three-byte forms, surrogates, overlong four-byte forms and values past U+10FFFF.
  if (b0 == 0xE0 && b(i + 1) < 0xA0) return 0;
  if (b0 == 0xED && b(i + 1) >= 0xA0) return 0;
  if (b0 == 0xF0 && b(i + 1) < 0x90) return 0;
  if (b0 == 0xF4 && b(i + 1) >= 0x90) return 0;
  return len;
}

}  // namespace

std::string logText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (size_t len = utf8SequenceLength(text, i)) {
        out.append(text.substr(i, len));
        i += len;
        continue;
      }
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
  return out;
}

void logLine(std::string_view line) {
  static std::mutex mu;
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &tm);
  std::string out = stamp;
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
