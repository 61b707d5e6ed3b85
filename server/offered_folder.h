// The offered folder (--dir) as the server serves it: one *generation* at a time. The folder may
// be a plain folder, or a symbolic link that `quarvel-server publish` points at an immutable
// generation folder and swaps in one step (rename of a new link over it). Every request resolves
// the generation once and serves from it: /status from its files and its publish manifest,
// /files/ by descriptor from the same folder, so what one request sees is never a mix of two
// publishes, and a new publish shows in the very next request.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/served_files.h"

namespace server {

// The manifest a publish writes into each generation (hidden: never served).
inline constexpr const char* kPublishManifest = ".quarvel-published.json";

// What the manifest says of one program.
struct PublishedFile {
  std::string sha256;  // 64 lowercase hex digits
  int64_t size = 0;
  int64_t mtimeNs = 0;  // of the file as published; a file touched since is hashed again
  std::string version() const { return sha256.substr(0, 16); }
};

// The manifest's text for `files` (name → entry), and back. parse: nullopt when it is not one.
std::string manifestText(uint64_t generation, const std::map<std::string, PublishedFile>& files);
std::optional<std::map<std::string, PublishedFile>> parseManifest(std::string_view text);

struct Generation {
  UniqueFd dir;  // the folder as it was opened (invalid: none could be opened)
  // The configured path's own identity when this was opened (lstat: the link, or the folder).
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t linkCtimeNs = 0;  // a link's change time (a folder's changes with every file in it)
  bool isLink = false;
  bool exists = false;
  std::map<std::string, PublishedFile> published;  // the manifest; empty without one
  uint64_t serial = 0;  // grows by one with every switch the server sees

  // The version the manifest gives for `name` if the file (`stamp`) is the one it describes.
  std::optional<std::string> publishedVersion(const std::string& name,
                                              const std::optional<FileStamp>& stamp) const;
};

class OfferedFolder {
 public:
  explicit OfferedFolder(std::string path);

  // The generation the path shows now. One lstat() per call; the folder is opened again (and its
  // manifest read) only when the path's identity changed. Thread-safe.
  std::shared_ptr<const Generation> current();

  // Switches seen since the first look (each publish is one). Any thread.
  int64_t switches() const { return switches_.load(); }

  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<const Generation> open(uint64_t serial);

  const std::string path_;
  std::mutex mu_;
  std::shared_ptr<const Generation> current_;
  std::atomic<int64_t> switches_{0};
};

}  // namespace server
