/*
 * Turns a path into snapshots of the folder behind it and hands out the same snapshot until the
 * path changes. current() compares a fresh lstat() with the identity stored in the snapshot and
 * calls open() when they differ; open() holds the folder by descriptor and reads its manifest
 * through readSmall() and parseManifest(). publishedVersion() then answers from that manifest
 * without reading a program's bytes. mu_ guards current_, and both callers of open() hold it.
 */
#include "server/offered_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "server/log.h"

namespace server {

namespace {

constexpr size_t kMaxManifest = 64 * 1024;

bool isHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps the open from waiting
// when the name is a FIFO, which the S_ISREG test then rejects.
std::optional<std::string> readSmall(int dirFd, const char* name) {
  UniqueFd fd(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxManifest)) {
    return std::nullopt;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The file may grow after fstat(), so the limit is checked again on the bytes that arrived.
    if (text.size() > kMaxManifest) return std::nullopt;
  }
  return text;
}

}  // namespace

// ordered_json keeps insertion order and the map is sorted by name, so equal input gives equal
// text.
std::string manifestText(uint64_t generation, const std::map<std::string, PublishedFile>& files) {
  nlohmann::ordered_json j;
  j["generation"] = generation;
  j["files"] = nlohmann::ordered_json::object();
  for (const auto& [name, f] : files) {
    j["files"][name] = {{"sha256", f.sha256}, {"size", f.size}, {"mtime_ns", f.mtimeNs}};
  }
  return j.dump(2) + "\n";
}

// All or nothing: one bad entry rejects the whole manifest, while an empty "files" object gives an
// empty map. Broken JSON comes back as a discarded value, which fails the is_object() test.
std::optional<std::map<std::string, PublishedFile>> parseManifest(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object() || !j.contains("files") || !j["files"].is_object()) return std::nullopt;
  std::map<std::string, PublishedFile> out;
  for (const auto& [name, f] : j["files"].items()) {
    if (!f.is_object() || !f.contains("sha256") || !f["sha256"].is_string() ||
        !f.contains("size") || !f["size"].is_number_integer() || !f.contains("mtime_ns") ||
        !f["mtime_ns"].is_number_integer()) {
      return std::nullopt;
    }
    PublishedFile p{f["sha256"].get<std::string>(), f["size"].get<int64_t>(),
                    f["mtime_ns"].get<int64_t>()};
    if (!isHex64(p.sha256) || !isServableName(name)) return std::nullopt;
    out.emplace(name, std::move(p));
  }
  return out;
}

std::optional<std::string> Generation::publishedVersion(
    const std::string& name, const std::optional<FileStamp>& stamp) const {
  if (!stamp) return std::nullopt;
  const auto it = published.find(name);
  // Size and time must both match: an entry with mtimeNs 5 says nothing about a file now stamped
  // 6, even at the same size.
  if (it == published.end() || it->second.size != stamp->size ||
      it->second.mtimeNs != stamp->mtimeNs) {
    return std::nullopt;
  }
  return it->second.version();
}

OfferedFolder::OfferedFolder(std::string path) : path_(std::move(path)) {
  std::lock_guard lock(mu_);
  current_ = open(0);
}

std::shared_ptr<const Generation> OfferedFolder::open(uint64_t serial) {
  auto g = std::make_shared<Generation>();
  g->serial = serial;
  // The path's identity before and after opening it: a swap in between opens again, so the
  // identity kept is that of the folder opened.
  for (int tries = 0; tries < 8; ++tries) {
    struct stat before {};
    if (::lstat(path_.c_str(), &before) != 0) return g;  // missing: nothing offered
    UniqueFd dir(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat after {};
    if (::lstat(path_.c_str(), &after) != 0) continue;
    if (before.st_dev != after.st_dev || before.st_ino != after.st_ino ||
        (S_ISLNK(after.st_mode) && (before.st_ctim.tv_sec != after.st_ctim.tv_sec ||
                                    before.st_ctim.tv_nsec != after.st_ctim.tv_nsec))) {
      continue;
    }
    // Set even when the folder could not be opened, as when the path is a regular file; dir is
    // then invalid and published stays empty.
    g->exists = true;
    g->dev = after.st_dev;
    g->ino = after.st_ino;
    g->isLink = S_ISLNK(after.st_mode);
    g->linkCtimeNs = g->isLink ? static_cast<int64_t>(after.st_ctim.tv_sec) * 1000000000 +
                                     after.st_ctim.tv_nsec
                               : 0;
    g->dir = std::move(dir);
    break;
  }
  if (g->dir.valid()) {
    if (const auto text = readSmall(g->dir.get(), kPublishManifest)) {
      if (auto files = parseManifest(*text)) {
        g->published = std::move(*files);
      } else {
        logLine("offered folder " + logText(path_) + ": " + kPublishManifest +
                " is not a publish manifest; its programs are hashed");
      }
    }
  }
  return g;
}

std::shared_ptr<const Generation> OfferedFolder::current() {
  struct stat st {};
  const bool exists = ::lstat(path_.c_str(), &st) == 0;
  std::lock_guard lock(mu_);
  // Keeps the old generation alive: g refers into it and is still read after current_ is replaced
  // below.
  const std::shared_ptr<const Generation> was = current_;
  const Generation& g = *was;
  const bool isLink = exists && S_ISLNK(st.st_mode);
  const int64_t ctime =
      isLink ? static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec : 0;
  if (exists == g.exists &&
      (!exists || (st.st_dev == g.dev && st.st_ino == g.ino && isLink == g.isLink &&
                   ctime == g.linkCtimeNs))) {
    return current_;
  }
  current_ = open(g.serial + 1);
  // Only a change from one existing path to another counts. A path that vanishes and returns takes
  // the serial from 3 to 4 to 5 but adds no switch.
  if (current_->exists && g.exists) switches_.fetch_add(1);
  return current_;
}

}  // namespace server
