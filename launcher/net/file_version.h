// Content versions of files: the first 8 bytes of SHA-256 as 16 lowercase hex digits. Windows
// only (BCrypt). Any thread may call these; they take no lock.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The version of the file at `path` (UTF-8), streamed through SHA-256 in 64 KiB pieces. Never
// fails: a file that cannot be opened (or a path that is not valid UTF-8) gives "". A read error
// midway is not reported; the digest then covers the bytes read before it.
std::string fileVersion(std::string_view path);
std::string fileVersion(const std::wstring& path);

// The version of bytes already in memory (same form), for callers that have them.
std::string bytesVersion(std::string_view bytes);

}  // namespace net
