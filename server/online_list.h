// The players currently online, as a game server publishes them: a text file with one nickname per
// line. The file is read again only when its identity (inode, size, modification time) changes.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/served_files.h"

namespace server {

class OnlineList {
 public:
  // An empty path means no game server publishes a list: nobody is online.
  explicit OnlineList(std::string path) : path_(std::move(path)) {}

  // The nicknames listed now, in file order; blank lines and a trailing "\r" are dropped. A missing
  // or unreadable file lists nobody. Thread-safe.
  std::vector<std::string> players();

 private:
  std::string path_;
  std::mutex mu_;
  std::optional<FileStamp> stamp_;
  std::vector<std::string> players_;
};

// The nicknames in `text`, one per line (the parsing behind OnlineList::players).
std::vector<std::string> parseOnlineList(std::string_view text);

}  // namespace server
