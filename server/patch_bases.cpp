/*
 * Keeps earlier releases of a program in a folder whose file names hold all the bookkeeping. open
 * makes the folders and holds a descriptor on the inner one; add links or copies a release in,
 * list works out the order from the names, and prune deletes what list does not rank high enough.
 * Nothing is cached, so list reports the folder as it is at that moment. No lock is taken here:
 * callers that change the store must take turns.
 */
#include "server/patch_bases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "server/publish_io.h"

namespace server {

using quarvel::Error;
using quarvel::Result;
using quarvel::UniqueFd;

namespace {

bool isVersion(std::string_view s) {
  return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "G-VERSION" read back; false for any other name (a copy under way, a stranger's file).
bool parseEntry(const std::string& file, PatchBases::Entry& e) {
  // At most 18 digits may stand before the dash, so the number fits uint64_t and stoull cannot
  // throw. "42-0123456789abcdef" gives since 42; ".copy-42-..." fails because ".copy" is not a
  // number.
  const size_t dash = file.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 18) return false;
  const std::string g = file.substr(0, dash);
  if (g.find_first_not_of("0123456789") != std::string::npos) return false;
  if (!isVersion(std::string_view(file).substr(dash + 1))) return false;
  e = {std::stoull(g), file.substr(dash + 1), file};
  return true;
}

// A folder left by an earlier run is fine, hence EEXIST is passed over. O_DIRECTORY and O_NOFOLLOW
// then refuse a plain file or a symbolic link under that name.
Result<UniqueFd> openFolder(int at, const std::string& name, const std::string& what) {
  if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) return sysError("create " + what);
  UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return sysError("open " + what);
  return fd;
}

}  // namespace

Result<PatchBases> PatchBases::open(int storeFd, std::string_view name) {
  auto top = openFolder(storeFd, kPatchBaseFolder, kPatchBaseFolder);
  if (!top) return top.error();
  const std::string path = std::string(kPatchBaseFolder) + "/" + std::string(name);
  auto dir = openFolder(top->get(), std::string(name), path);
  if (!dir) return dir.error();
  PatchBases b;
  b.dir_ = std::move(*dir);
  return b;
}

Result<void> PatchBases::add(int dirFd, const std::string& file, const std::string& version,
                             uint64_t since) {
  // The version becomes part of the file name, and list would skip an entry whose version has
  // another form.
  if (!isVersion(version)) return Error{"not a content version: \"" + version + "\""};
  const std::string entry = std::to_string(since) + "-" + version;
  ::unlinkat(dir_.get(), entry.c_str(), 0);
  // linkat does not replace an existing name, so an entry of the same name has to be unlinked
  // first.
  if (::linkat(dirFd, file.c_str(), dir_.get(), entry.c_str(), 0) != 0) {
    // Another file system, or links not allowed: a copy, put in place only once it is whole and
    // is the release it claims to be (a patch from other bytes would be of no use to anyone).
    UniqueFd src(::openat(dirFd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!src.valid()) return sysError("open " + file);
    // parseEntry refuses this name, so list never offers a half-written copy, and prune clears one
    // left by an interrupted run.
    const std::string tmp = ".copy-" + entry;
    ::unlinkat(dir_.get(), tmp.c_str(), 0);
    auto copied = copyInto(src.get(), file, dir_.get(), tmp);
    // Turning the mismatch into an error skips the rename and shares the cleanup below.
    if (copied && copied->version() != version) {
      copied = Error{file + " changed while it was kept as a patch base"};
    }
    if (copied && ::renameat(dir_.get(), tmp.c_str(), dir_.get(), entry.c_str()) != 0) {
      copied = sysError("rename " + tmp);
    }
    if (!copied) {
      ::unlinkat(dir_.get(), tmp.c_str(), 0);
      return copied.error();
    }
  }
  // Runs once the new entry is in place, and spares it by name. Adding version V at 7 while 3-V
  // exists leaves just 7-V.
  for (const auto& name : namesIn(dir_.get())) {
    Entry e;
    if (parseEntry(name, e) && e.version == version && name != entry) {
      ::unlinkat(dir_.get(), name.c_str(), 0);
    }
  }
  ::fsync(dir_.get());
  return {};
}

std::vector<PatchBases::Entry> PatchBases::list() const {
  std::map<std::string, Entry> newest;  // by version
  for (const auto& name : namesIn(dir_.get())) {
    Entry e;
    if (!parseEntry(name, e)) continue;
    struct stat st {};
    if (::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    auto& slot = newest[e.version];
    // An empty file name marks a slot that operator[] has just made, since a parsed entry has a
    // name.
    if (slot.file.empty() || e.since > slot.since) slot = e;
  }
  std::vector<Entry> out;
  for (auto& [version, e] : newest) out.push_back(std::move(e));
  // Equal generations are ordered by version, so the result does not depend on the order in which
  // the folder is read.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return a.since != b.since ? a.since > b.since : a.version < b.version;
  });
  return out;
}

void PatchBases::prune(std::string_view current, int keep) {
  std::vector<std::string> kept;
  for (const auto& e : list()) {
    // Entries come newest first, so the first `keep` that are not `current` stay. With keep 0
    // nothing does.
    if (e.version == current || static_cast<int>(kept.size()) >= keep) continue;
    kept.push_back(e.file);
  }
  bool removed = false;
  // Goes over the raw names, not list(), so leftover copies and files with other names are removed
  // too.
  for (const auto& name : namesIn(dir_.get())) {
    if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
    // unlinkat stands left of the || so that it still runs after an earlier removal has set the
    // flag.
    removed = ::unlinkat(dir_.get(), name.c_str(), 0) == 0 || removed;
  }
  if (removed) ::fsync(dir_.get());
}

}  // namespace server
