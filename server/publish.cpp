#include "server/publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "base/unique_fd.h"
#include "server/offered_folder.h"
#include "server/served_files.h"
#include "server/statement_check.h"

namespace server {

using quarvel::Error;
using quarvel::Result;
using quarvel::UniqueFd;

namespace {

constexpr const char* kGame = "Quarvel.exe";
constexpr const char* kLauncher = "QuarvelLauncher.exe";

Error sysError(const std::string& what) {
  const int err = errno;
  return quarvel::errnoError(what, err);
}

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Sha256() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
  void update(const void* p, size_t n) { EVP_DigestUpdate(ctx.get(), p, n); }
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), d, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += kHex[d[i] >> 4];
      out += kHex[d[i] & 15];
    }
    return out;
  }
};

Result<void> writeAll(int fd, const char* p, size_t n, const std::string& what) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return sysError("write " + what);
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// The file's entry for the manifest, from its descriptor (hashed from its start).
Result<PublishedFile> describe(int fd, const std::string& what) {
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read " + what);
    if (n == 0) break;
    sha.update(buf.data(), static_cast<size_t>(n));
    at += n;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sysError("stat " + what);
  return PublishedFile{sha.hex(), static_cast<int64_t>(st.st_size), stampOf(st).mtimeNs};
}

// Copies the regular file `src` (open) into `dirFd`/`name`, new, durable, mode 0644; returns the
// copy's entry (the SHA-256 of the bytes written).
Result<PublishedFile> copyInto(int src, const std::string& what, int dirFd,
                               const std::string& name) {
  UniqueFd out(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.valid()) return sysError("create " + name);
  Sha256 sha;
  std::vector<char> buf(1 << 20);
  int64_t size = 0;
  for (;;) {
    const ssize_t n = ::read(src, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read " + what);
    if (n == 0) break;
    sha.update(buf.data(), static_cast<size_t>(n));
    if (auto r = writeAll(out.get(), buf.data(), static_cast<size_t>(n), name); !r) {
      return r.error();
    }
    size += n;
  }
  if (::fchmod(out.get(), 0644) != 0) return sysError("chmod " + name);
  if (::fsync(out.get()) != 0) return sysError("fsync " + name);
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) return sysError("stat " + name);
  return PublishedFile{sha.hex(), size, stampOf(st).mtimeNs};
}

Result<void> writeSmall(int dirFd, const std::string& name, const std::string& text) {
  UniqueFd out(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out.valid()) return sysError("create " + name);
  if (auto r = writeAll(out.get(), text.data(), text.size(), name); !r) return r;
  if (::fchmod(out.get(), 0644) != 0) return sysError("chmod " + name);
  if (::fsync(out.get()) != 0) return sysError("fsync " + name);
  return {};
}

// A regular file opened for reading (a link is followed: the operator names it).
Result<UniqueFd> openRegular(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return sysError("open " + path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("stat " + path);
  if (!S_ISREG(st.st_mode)) return Error{path + ": not a regular file"};
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<std::string> readAll(int fd, size_t limit, const std::string& what) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read " + what);
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > limit)
      return Error{what + ": longer than " + std::to_string(limit) + " bytes"};
  }
  return text;
}

// The names in the folder open as `dirFd`.
std::vector<std::string> namesIn(int dirFd) {
  std::vector<std::string> out;
  const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return out;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    ::close(dup);
    return out;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  return out;
}

bool isNumber(const std::string& s) {
  return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Removes `dirFd`/`name` and everything in it (one level of files, as a generation holds).
void removeGeneration(int dirFd, const std::string& name) {
  UniqueFd g(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (g.valid()) {
    for (const auto& n : namesIn(g.get())) {
      if (::unlinkat(g.get(), n.c_str(), 0) != 0 && errno == EISDIR) {
        ::unlinkat(g.get(), n.c_str(), AT_REMOVEDIR);
      }
    }
  }
  ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

std::string versionText(const PublishedFile& f) {
  return "version " + f.version() + ", " + std::to_string(f.size) + " bytes";
}

}  // namespace

Result<PublishResult> publish(const PublishOptions& o) {
  std::string dir = o.dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.rfind('/');
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  const std::string base = slash == std::string::npos ? dir : dir.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    return Error{"--files " + o.dir + ": name the folder itself"};
  }
  UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd.valid()) return sysError("open " + parent);
  const std::string storeName = base + ".generations";
  const std::string store = (parent == "/" ? "" : parent) + "/" + storeName;
  if (::mkdirat(parentFd.get(), storeName.c_str(), 0755) != 0 && errno != EEXIST) {
    return sysError("create " + store);
  }
  UniqueFd storeFd(
      ::openat(parentFd.get(), storeName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!storeFd.valid()) return sysError("open " + store);
  // One publish of this folder at a time.
  UniqueFd lock(::openat(storeFd.get(), ".lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0) return sysError("lock " + store);

  // What DIR is now: a link (ours, or one of the operator's), a plain folder, or nothing yet.
  struct stat st {};
  const bool exists = ::fstatat(parentFd.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return sysError("stat " + dir);
  const bool isLink = exists && S_ISLNK(st.st_mode);
  const bool isFolder = exists && S_ISDIR(st.st_mode);
  if (exists && !isLink && !isFolder) return Error{dir + ": neither a folder nor a link"};
  UniqueFd current;
  std::string previous;  // the generation now offered, when it is one of ours
  if (exists) {
    current = UniqueFd(::openat(parentFd.get(), base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return sysError("open " + dir);
  }
  if (isLink) {
    char target[4096];
    const ssize_t n = ::readlinkat(parentFd.get(), base.c_str(), target, sizeof target - 1);
    if (n > 0) {
      const std::string t(target, static_cast<size_t>(n));
      if (t.rfind(storeName + "/", 0) == 0) previous = t.substr(storeName.size() + 1);
    }
  }
  std::map<std::string, PublishedFile> oldManifest;
  if (current.valid()) {
    UniqueFd m(::openat(current.get(), kPublishManifest, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (m.valid()) {
      if (auto text = readAll(m.get(), 64 * 1024, kPublishManifest)) {
        if (auto parsed = parseManifest(*text)) oldManifest = std::move(*parsed);
      }
    }
  }

  // The new generation, numbered after every one in the store.
  uint64_t number = 1;
  for (const auto& n : namesIn(storeFd.get())) {
    if (isNumber(n)) number = std::max<uint64_t>(number, std::stoull(n) + 1);
  }
  std::string genName;
  for (;; ++number) {
    genName = std::to_string(number);
    if (::mkdirat(storeFd.get(), genName.c_str(), 0755) == 0) break;
    if (errno != EEXIST) return sysError("create " + store + "/" + genName);
  }
  const std::string genPath = store + "/" + genName;
  bool switched = false;
  struct Cleanup {
    int storeFd;
    const std::string& name;
    const bool& done;
    ~Cleanup() {
      if (!done) removeGeneration(storeFd, name);
    }
  } cleanup{storeFd.get(), genName, switched};
  UniqueFd gen(::openat(storeFd.get(), genName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!gen.valid()) return sysError("open " + genPath);
  ::fchmod(gen.get(), 0755);

  PublishResult result;
  result.generation = genPath;
  std::map<std::string, PublishedFile> manifest;
  std::set<std::string> replaced;

  struct Program {
    std::string source;
    const char* name;
    const char* role;
  };
  std::vector<Program> programs;
  if (o.game != "-") programs.push_back({o.game, kGame, "game"});
  if (!o.launcher.empty()) programs.push_back({o.launcher, kLauncher, "launcher"});
  for (const Program& p : programs) {
    const std::string name = p.name;
    replaced.insert(name);
    replaced.insert(name + ".sig");
    auto src = openRegular(p.source);
    if (!src) return src.error();
    auto copied = copyInto(src->get(), p.source, gen.get(), name);
    if (!copied) return copied.error();
    std::string line = name + ": " + versionText(*copied) + " from " + p.source;
    const std::string sigPath = p.source + ".sig";
    UniqueFd sig(::open(sigPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!sig.valid() && errno != ENOENT) return sysError("open " + sigPath);
    if (sig.valid()) {
      auto text = readAll(sig.get(), kMaxStatementText, sigPath);
      if (!text) return text.error();
      auto facts = readStatement(*text);
      if (!facts) return Error{sigPath + ": " + facts.error().text, facts.error().kind};
      if (auto r = checkStatement(*facts, p.role, copied->sha256, copied->size, o.key); !r) {
        return Error{sigPath + ": " + r.error().text + " (" + p.source + ")", r.error().kind};
      }
      if (auto r = writeSmall(gen.get(), name + ".sig", *text); !r) return r.error();
      line += "; statement: " + std::string(proto::roleName(facts->role)) + " release " +
              std::to_string(facts->release) +
              (o.key.empty() ? " (signature not checked: no --key)" : ", signature verified");
    } else if (!o.key.empty()) {
      return Error{"no statement " + sigPath + " beside " + p.source + " (--key asks for one)"};
    } else {
      line += "; no statement beside it";
    }
    manifest[name] = *copied;
    result.lines.push_back(line);
  }

  // Every other file of the set now offered is kept: linked (the generation is never changed
  // in place, so the two can share the bytes), copied where a link cannot be made.
  if (current.valid()) {
    for (const auto& name : namesIn(current.get())) {
      if (!isServableName(name) || replaced.count(name)) continue;
      struct stat fst {};
      if (::fstatat(current.get(), name.c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(fst.st_mode)) {
        continue;
      }
      if (::linkat(current.get(), name.c_str(), gen.get(), name.c_str(), 0) != 0) {
        UniqueFd src(::openat(current.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!src.valid()) return sysError("open " + dir + "/" + name);
        auto copied = copyInto(src.get(), dir + "/" + name, gen.get(), name);
        if (!copied) return copied.error();
      }
      if (name != kGame && name != kLauncher) continue;
      UniqueFd kept(::openat(gen.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      struct stat kst {};
      if (!kept.valid() || ::fstat(kept.get(), &kst) != 0) return sysError("open " + name);
      const FileStamp stamp = stampOf(kst);
      const auto old = oldManifest.find(name);
      if (old != oldManifest.end() && old->second.size == stamp.size &&
          old->second.mtimeNs == stamp.mtimeNs) {
        manifest[name] = old->second;
      } else {
        auto d = describe(kept.get(), name);
        if (!d) return d.error();
        manifest[name] = *d;
      }
      result.lines.push_back(name + ": kept, " + versionText(manifest[name]));
    }
  }
  if (!manifest.count(kGame)) result.lines.push_back(std::string(kGame) + ": none offered");
  if (!manifest.count(kLauncher)) {
    result.lines.push_back(std::string(kLauncher) + ": none offered");
  }

  if (auto r = writeSmall(gen.get(), kPublishManifest, manifestText(number, manifest)); !r) {
    return r.error();
  }
  if (::fsync(gen.get()) != 0) return sysError("fsync " + genPath);
  if (::fsync(storeFd.get()) != 0) return sysError("fsync " + store);

  // The switch: a new link renamed over DIR (or exchanged with the plain folder) in one step.
  const std::string tmpLink = "." + base + ".link." + std::to_string(::getpid());
  ::unlinkat(parentFd.get(), tmpLink.c_str(), 0);
  const std::string target = storeName + "/" + genName;
  if (::symlinkat(target.c_str(), parentFd.get(), tmpLink.c_str()) != 0) {
    return sysError("link " + tmpLink);
  }
  std::string kept = previous;
  if (isFolder) {
    if (::renameat2(parentFd.get(), tmpLink.c_str(), parentFd.get(), base.c_str(),
                    RENAME_EXCHANGE) != 0) {
      const Error e = sysError("exchange " + dir + " for a link to " + target);
      ::unlinkat(parentFd.get(), tmpLink.c_str(), 0);
      return e;
    }
    switched = true;
    // The plain folder the link replaced: kept in the store, as it was.
    kept = "folder-before-" + genName;
    if (::renameat(parentFd.get(), tmpLink.c_str(), storeFd.get(), kept.c_str()) != 0) {
      kept.clear();
      result.lines.push_back("note: the replaced folder stays at " + parent + "/" + tmpLink);
    }
  } else {
    if (::renameat(parentFd.get(), tmpLink.c_str(), parentFd.get(), base.c_str()) != 0) {
      const Error e = sysError("rename " + tmpLink + " over " + dir);
      ::unlinkat(parentFd.get(), tmpLink.c_str(), 0);
      return e;
    }
    switched = true;
  }
  ::fsync(parentFd.get());
  ::fsync(storeFd.get());

  // Older generations go; the one just replaced stays.
  for (const auto& n : namesIn(storeFd.get())) {
    if (isNumber(n) && n != genName && n != kept) removeGeneration(storeFd.get(), n);
  }
  result.lines.push_back(
      dir + " -> " + target +
      (kept.empty() ? "" : " (the set before stays in " + store + "/" + kept + ")"));
  return result;
}

}  // namespace server
