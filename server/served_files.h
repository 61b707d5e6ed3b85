// The files offered under /files/: regular files directly inside the offered folder, nothing else.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace server {

using quarvel::UniqueFd;

// True for a name that may be looked up in the offered folder: not empty, no '/', no '\\', no NUL,
// not starting with '.' (so neither "..", "." nor hidden files). The caller passes the name
// already percent-decoded, so encoded separators are caught here too.
bool isServableName(std::string_view name);

// Identity of one version of a file: a change in any field means the content may have changed.
// The change time is in it because the modification time alone can be set back (`cp -p`,
// `touch -r`, reproducible builds): a same-size rewrite with a kept mtime still moves the ctime,
// which no user can set.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file that `st` describes.
FileStamp stampOf(const struct stat& st);

struct OpenFile {
  UniqueFd fd;
  FileStamp stamp;
};

// Opens `dir`/`name` for reading if `name` is servable and the entry is a regular file. Symbolic
// links are not followed (one inside the folder could point anywhere), and FIFOs or devices are
// refused without blocking. Errors say why, for the log; callers answer 404 for all of them.
quarvel::Result<OpenFile> openServable(const std::string& dir, std::string_view name);
// The same inside the folder open as `dirFd` (one generation of a published folder, see
// OfferedFolder): what a later publish puts in place cannot mix into it.
quarvel::Result<OpenFile> openServable(int dirFd, std::string_view name);

}  // namespace server
