/*
 * Keeps the parsed nicknames together with the stamp of the file they came from, and parses again
 * only when the stamp differs.
 */
#include "server/online_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace server {

std::vector<std::string> parseOnlineList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final newline the rest of the text is the last line, and emptying the view ends
    // the loop: "a\r\n\nb" gives "a" and "b".
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> OnlineList::players() {
  if (path_.empty()) return {};
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  std::lock_guard lock(mu_);
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    stamp_.reset();
    players_.clear();
    return {};
  }
  // Taken from the open descriptor before reading, so a write that lands later and alters the
  // stamp causes another read on the next call.
  const FileStamp now = stampOf(st);
  if (stamp_ == now) return players_;
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  players_ = parseOnlineList(text);
  stamp_ = now;
  return players_;
}

}  // namespace server
