// File steps of `quarvel-server publish` (publish.h) and of the stores beside its generations:
// copies that hash what they write, small durable files, folder listings. POSIX; any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "server/offered_folder.h"

namespace server {

// errnoError(what) with the errno of the failed call (read before the text is built).
quarvel::Error sysError(const std::string& what);

// Writes all `n` bytes (retrying short writes and EINTR); `what` names the file in the error.
quarvel::Result<void> writeAll(int fd, const char* p, size_t n, const std::string& what);

// The file's manifest entry, from its descriptor (hashed from its start).
quarvel::Result<PublishedFile> describe(int fd, const std::string& what);

// Copies the regular file `src` (open, read from its current offset) into `dirFd`/`name`, new,
// durable, mode 0644; returns the copy's entry (the SHA-256 of the bytes written).
quarvel::Result<PublishedFile> copyInto(int src, const std::string& what, int dirFd,
                                        const std::string& name);

// `text` as the new, durable file `dirFd`/`name`, mode 0644.
quarvel::Result<void> writeSmall(int dirFd, const std::string& name, const std::string& text);

// A regular file opened for reading (a link is followed: the operator names it).
quarvel::Result<quarvel::UniqueFd> openRegular(const std::string& path);

// The rest of `fd`, refused past `limit` bytes.
quarvel::Result<std::string> readAll(int fd, size_t limit, const std::string& what);

// The names in the folder open as `dirFd` ("." and ".." left out); empty when it cannot be read.
std::vector<std::string> namesIn(int dirFd);

// The manifest entry of the regular file `dirFd`/`name` (a link is not followed): `manifest`'s
// entry when the file still has the size and modification time it names, else hashed.
quarvel::Result<PublishedFile> entryOf(int dirFd, const std::string& name,
                                       const std::map<std::string, PublishedFile>& manifest);

}  // namespace server
