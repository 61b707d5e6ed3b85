/*
 * Builds a complete new set of served files in a numbered folder and only then points the offered
 * name at it. publish() works relative to open descriptors of the parent folder and the store, and
 * holds the store's lock from before its first clean-up until it returns. New programs come from
 * the operator's paths and the rest from the set now offered, while one manifest map gathers the
 * programs from both. A failure before the switch returns an error and the half-built folder is
 * removed on the way out; after the switch, failures no longer turn the result into an error.
 */
#include "server/publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "proto/served_names.h"
#include "server/compressed_forms.h"
#include "server/offered_folder.h"
#include "server/patch_bases.h"
#include "server/publish_io.h"
#include "server/served_files.h"
#include "server/statement_check.h"

namespace server {

using quarvel::Error;
using quarvel::Result;
using quarvel::UniqueFd;

namespace {

constexpr std::string_view kGame = proto::kServedGame;
constexpr std::string_view kLauncher = proto::kServedLauncher;

// Eighteen digits fit in 64 bits with room for the increment, so std::stoull cannot throw on an
// accepted name. Store entries such as .lock or folder-before-3 are rejected, which keeps them out
// of the numbering and the removal of old generations.
bool isNumber(const std::string& s) {
  return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Removes `dirFd`/`name` and everything in it (one level of files, as a generation holds).
void removeGeneration(int dirFd, const std::string& name) {
  // O_NOFOLLOW keeps a symbolic link under this name from leading the deletion into another
  // folder.
  UniqueFd g(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (g.valid()) {
    for (const auto& n : namesIn(g.get())) {
      // Linux reports EISDIR when unlink meets a folder; an empty one is then removed as such.
      // Errors are not reported: a folder with content stays, and the generation around it stays
      // too.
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
  // Splits the path into the parent and the name to be switched: "/srv/files/" gives "/srv" and
  // "files", "files" gives "." and "files", and "/files" gives "/" and "files".
  const size_t slash = dir.rfind('/');
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  const std::string base = slash == std::string::npos ? dir : dir.substr(slash + 1);
  // The switch renames a link onto this name, which is impossible for "/", "." and "..". The path
  // "/" arrives here with an empty base.
  if (base.empty() || base == "." || base == "..") {
    return Error{"--files " + o.dir + ": name the folder itself"};
  }
  UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd.valid()) return sysError("open " + parent);
  const std::string storeName = base + ".generations";
  // This path is for messages and the result; the store itself is opened through parentFd. A
  // parent of "/" is dropped so that the text does not start with two slashes.
  const std::string store = (parent == "/" ? "" : parent) + "/" + storeName;
  if (::mkdirat(parentFd.get(), storeName.c_str(), 0755) != 0 && errno != EEXIST) {
    return sysError("create " + store);
  }
  UniqueFd storeFd(
      ::openat(parentFd.get(), storeName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!storeFd.valid()) return sysError("open " + store);
  // One publish of this folder at a time.
  UniqueFd lock(::openat(storeFd.get(), ".lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  // Waits for a publish already running. The lock goes when the descriptor closes at return, or
  // when the process dies, so the file left behind never blocks anyone. Clean-up and numbering
  // below rely on holding it.
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0) return sysError("lock " + store);
  // A new link left behind by a publish that was killed before its switch.
  const std::string tmpLinkStart = "." + base + ".link.";
  // Only symbolic links are removed. A plain folder may carry such a name too: it is the
  // operator's old folder when moving it into the store failed after an exchange.
  for (const auto& n : namesIn(parentFd.get())) {
    struct stat lst {};
    if (n.rfind(tmpLinkStart, 0) == 0 &&
        ::fstatat(parentFd.get(), n.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(lst.st_mode)) {
      ::unlinkat(parentFd.get(), n.c_str(), 0);
    }
  }

  // What DIR is now: a link (ours, or one of the operator's), a plain folder, or nothing yet.
  struct stat st {};
  // The link itself is examined, not its target. A link whose target is missing therefore counts
  // as existing, and the open below reports it.
  const bool exists = ::fstatat(parentFd.get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return sysError("stat " + dir);
  const bool isLink = exists && S_ISLNK(st.st_mode);
  const bool isFolder = exists && S_ISDIR(st.st_mode);
  if (exists && !isLink && !isFolder) return Error{dir + ": neither a folder nor a link"};
  UniqueFd current;
  std::string previous;  // the generation now offered, when it is one of ours
  if (exists) {
    // Here the link is followed on purpose. The descriptor keeps referring to the old set even
    // after the name has been switched.
    current = UniqueFd(::openat(parentFd.get(), base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return sysError("open " + dir);
  }
  if (isLink) {
    char target[4096];
    // readlinkat adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlinkat(parentFd.get(), base.c_str(), target, sizeof target - 1);
    if (n > 0) {
      const std::string t(target, static_cast<size_t>(n));
      // With DIR named files, the target "files.generations/7" gives "7". Any other target leaves
      // previous empty, and nothing in the store is then spared as the set before.
      if (t.rfind(storeName + "/", 0) == 0) previous = t.substr(storeName.size() + 1);
    }
  }
  std::map<std::string, PublishedFile> oldManifest;
  if (current.valid()) {
    UniqueFd m(::openat(current.get(), kPublishManifest, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (m.valid()) {
      // A manifest that is absent, too long or malformed is no error: the map stays empty and the
      // publish goes on.
      if (auto text = readAll(m.get(), 64 * 1024, kPublishManifest)) {
        if (auto parsed = parseManifest(*text)) oldManifest = std::move(*parsed);
      }
    }
  }

  // The new generation, numbered after every one in the store.
  uint64_t number = 1;
  // Half-made generations count as well: with 3 and 5 in the store the new number is 6.
  for (const auto& n : namesIn(storeFd.get())) {
    if (isNumber(n)) number = std::max<uint64_t>(number, std::stoull(n) + 1);
  }
  std::string genName;
  // A name that is taken after all moves the number on. The final value is used again for the
  // patch base and the manifest, so it must match the folder's name.
  for (;; ++number) {
    genName = std::to_string(number);
    if (::mkdirat(storeFd.get(), genName.c_str(), 0755) == 0) break;
    if (errno != EEXIST) return sysError("create " + store + "/" + genName);
  }
  const std::string genPath = store + "/" + genName;
  bool switched = false;
  // Runs on every return and removes the generation unless the switch has happened. It refers to
  // genName and switched, so both must be declared before it, and switched must be set as soon as
  // DIR shows the new folder.
  struct Cleanup {
    int storeFd;
    const std::string& name;
    const bool& done;
    ~Cleanup() {
      if (!done) removeGeneration(storeFd, name);
    }
  } cleanup{storeFd.get(), genName, switched};
  // The umask may have narrowed the mode given to mkdirat; the fchmod after this restores 0755.
  UniqueFd gen(::openat(storeFd.get(), genName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!gen.valid()) return sysError("open " + genPath);
  ::fchmod(gen.get(), 0755);

  PublishResult result;
  result.generation = genPath;
  std::map<std::string, PublishedFile> manifest;
  std::set<std::string> replaced;
  const auto step = [&](std::string_view name) {
    if (o.onStep) o.onStep(name);
  };

  struct Program {
    std::string source;
    std::string name;
    const char* role;
    std::string line;  // what was done, for the operator
  };
  std::vector<Program> programs;
  // A game of "-" or an empty launcher path leaves that program as it is. With both left out, a
  // new generation is still built from the kept files.
  if (o.game != "-") programs.push_back({o.game, std::string(kGame), "game", ""});
  if (!o.launcher.empty()) programs.push_back({o.launcher, std::string(kLauncher), "launcher", ""});
  for (Program& p : programs) {
    const std::string& name = p.name;
    replaced.insert(name);
    // Marked even if no new statement turns up, so that the old program's statement is not carried
    // over beside the new program.
    replaced.insert(proto::statementName(name));
    auto src = openRegular(p.source);
    if (!src) return src.error();
    auto copied = copyInto(src->get(), p.source, gen.get(), name);
    if (!copied) return copied.error();
    p.line = name + ": " + versionText(*copied) + " from " + p.source;
    const std::string sigPath = p.source + ".sig";
    // O_NONBLOCK keeps the open from hanging on a named pipe. Only a missing file counts as having
    // no statement; any other failure ends the publish.
    UniqueFd sig(::open(sigPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!sig.valid() && errno != ENOENT) return sysError("open " + sigPath);
    if (sig.valid()) {
      auto text = readAll(sig.get(), kMaxStatementText, sigPath);
      if (!text) return text.error();
      auto facts = readStatement(*text);
      if (!facts) return Error{sigPath + ": " + facts.error().text, facts.error().kind};
      // The statement is compared with the hash and size that the copy returned, not with a second
      // reading of the source. The text is written into the generation only after this passes.
      if (auto r = checkStatement(*facts, p.role, copied->sha256, copied->size, o.key); !r) {
        return Error{sigPath + ": " + r.error().text + " (" + p.source + ")", r.error().kind};
      }
      if (auto r = writeSmall(gen.get(), proto::statementName(name), *text); !r) return r.error();
      p.line += "; statement: " + std::string(proto::roleName(facts->role)) + " release " +
                std::to_string(facts->release) +
                (o.key.empty() ? " (signature not checked: no --key)" : ", signature verified");
    } else if (!o.key.empty()) {
      // With a key a missing statement is an error; without one it is merely noted in the
      // operator's line.
      return Error{"no statement " + sigPath + " beside " + p.source + " (--key asks for one)"};
    } else {
      p.line += "; no statement beside it";
    }
    manifest[name] = *copied;
  }
  step("copied");

  // The release each new program replaces becomes a patch base (patch_bases.h); the patches
  // from the most recent bases and NAME.zst go into the new generation.
  std::vector<PatchBases> bases;
  std::vector<NewProgram> forms;
  for (const Program& p : programs) {
    auto store = PatchBases::open(storeFd.get(), p.name);
    if (!store) return store.error();
    const PublishedFile& now = manifest[p.name];
    struct stat bst {};
    // A first publish, or a set without this program as a regular file, has no release to keep as
    // a base.
    if (current.valid() &&
        ::fstatat(current.get(), p.name.c_str(), &bst, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(bst.st_mode)) {
      auto before = entryOf(current.get(), p.name, oldManifest);
      if (!before) return before.error();
      // Publishing the same version again adds no base. The add has to come before the list below,
      // or the release being replaced could not serve for a patch.
      if (before->version() != now.version()) {
        if (auto r = store->add(current.get(), p.name, before->version(), number); !r) {
          return r.error();
        }
      }
    }
    NewProgram np{p.name, now, {}};
    // Takes up to o.patches entries in list order, passing over the version being published. With
    // a limit of 2 and entries D, C, B, A, publishing D uses C and B.
    for (const auto& e : store->list()) {
      if (static_cast<int>(np.bases.size()) >= o.patches) break;
      if (e.version != now.version()) np.bases.push_back({e.version, store->folder(), e.file});
    }
    forms.push_back(std::move(np));
    // programs, forms and bases grow together, one entry per program in the same order. The loops
    // below depend on that when they use one index for all of them.
    bases.push_back(std::move(*store));
  }
  step("bases");
  if (!forms.empty()) {
    // hardware_concurrency() may return 0 when the count is unknown, so at least one thread is
    // asked for.
    auto written = writeCompressedForms(gen.get(), forms, o.level,
                                        std::max(1u, std::thread::hardware_concurrency()));
    if (!written) return written.error();
    for (size_t i = 0; i < programs.size(); ++i) {
      result.lines.push_back(programs[i].line);
      for (auto& line : (*written)[i]) result.lines.push_back(std::move(line));
      if (forms[i].bases.empty()) {
        result.lines.push_back(programs[i].name + ": no patches" +
                               (o.patches == 0 ? " (--patches 0)" : " (no earlier release kept)"));
      }
    }
  }
  step("compressed");

  // Every other file of the set now offered is kept: linked (the generation is never changed
  // in place, so the two can share the bytes), copied where a link cannot be made. So are a kept
  // program's NAME.zst and patches; a replaced program's are not (they would rebuild the old one).
  const auto staleForm = [&](const std::string& name) {
    return std::any_of(programs.begin(), programs.end(),
                       [&](const Program& p) { return isCompressedFormOf(p.name, name); });
  };
  struct KeptForms {
    bool whole = false;
    int patches = 0;
  };
  std::map<std::string, KeptForms> keptForms;
  if (current.valid()) {
    for (const auto& name : namesIn(current.get())) {
      // Leaves out what this publish has already supplied and the compressed forms of the replaced
      // programs, along with names that may not be served.
      if (!isServableName(name) || replaced.count(name) || staleForm(name)) continue;
      struct stat fst {};
      if (::fstatat(current.get(), name.c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISREG(fst.st_mode)) {
        continue;
      }
      // A hard link fails, for example, when the operator's link leads to another file system; the
      // bytes are then copied.
      if (::linkat(current.get(), name.c_str(), gen.get(), name.c_str(), 0) != 0) {
        UniqueFd src(::openat(current.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!src.valid()) return sysError("open " + dir + "/" + name);
        auto copied = copyInto(src.get(), dir + "/" + name, gen.get(), name);
        if (!copied) return copied.error();
      }
      for (const auto program : {kGame, kLauncher}) {
        if (!isCompressedFormOf(program, name)) continue;
        KeptForms& k = keptForms[std::string(program)];
        // A compressed form that is not the program's whole .zst is counted as a patch. The counts
        // serve only the operator's lines.
        if (name == proto::compressedName(program)) {
          k.whole = true;
        } else {
          ++k.patches;
        }
      }
      if (name != kGame && name != kLauncher) continue;
      // The manifest must also describe programs that were not replaced, so their entries are
      // taken from the file now in the new generation.
      auto entry = entryOf(gen.get(), name, oldManifest);
      if (!entry) return entry.error();
      manifest[name] = *entry;
    }
  }
  for (const auto program : {kGame, kLauncher}) {
    const std::string name(program);
    // Tested with count() because operator[] would insert an empty entry, which would then be
    // written to the manifest as an offered program.
    if (!manifest.count(name)) {
      result.lines.push_back(name + ": none offered");
    } else if (!replaced.count(name)) {
      const KeptForms& k = keptForms[name];
      result.lines.push_back(name + ": kept, " + versionText(manifest[name]) + "; " +
                             (k.whole ? proto::compressedName(name) : "no .zst") + " and " +
                             std::to_string(k.patches) + " patches kept");
    }
  }
  step("kept");

  // Written after the kept files are in, since only now does the map hold both new and kept
  // programs.
  if (auto r = writeSmall(gen.get(), kPublishManifest, manifestText(number, manifest)); !r) {
    return r.error();
  }
  // The folders are synced before the switch so that after a crash DIR cannot point at a
  // generation whose entries never reached the disk.
  if (::fsync(gen.get()) != 0) return sysError("fsync " + genPath);
  if (::fsync(storeFd.get()) != 0) return sysError("fsync " + store);
  step("durable");

  // The switch: a new link renamed over DIR (or exchanged with the plain folder) in one step.
  const std::string tmpLink = tmpLinkStart + std::to_string(::getpid());
  ::unlinkat(parentFd.get(), tmpLink.c_str(), 0);
  // A relative target is resolved from the link's own folder, so the parent can be moved or
  // mounted elsewhere without breaking it.
  const std::string target = storeName + "/" + genName;
  if (::symlinkat(target.c_str(), parentFd.get(), tmpLink.c_str()) != 0) {
    return sysError("link " + tmpLink);
  }
  std::string kept = previous;
  if (isFolder) {
    // A plain rename cannot put a link over a folder. After the exchange the temporary name holds
    // the old folder, which is then moved into the store.
    if (::renameat2(parentFd.get(), tmpLink.c_str(), parentFd.get(), base.c_str(),
                    RENAME_EXCHANGE) != 0) {
      // The error is built before the unlink, which could overwrite errno.
      const Error e = sysError("exchange " + dir + " for a link to " + target);
      ::unlinkat(parentFd.get(), tmpLink.c_str(), 0);
      return e;
    }
    // Set before anything else can happen: DIR already leads to this generation, and Cleanup must
    // not remove it.
    switched = true;
    // The plain folder the link replaced: kept in the store, as it was.
    kept = "folder-before-" + genName;
    if (::renameat(parentFd.get(), tmpLink.c_str(), storeFd.get(), kept.c_str()) != 0) {
      // Cleared so that the closing line does not claim the old folder is in the store.
      kept.clear();
      result.lines.push_back("note: the replaced folder stays at " + parent + "/" + tmpLink);
    }
  } else {
    // Replaces an existing link atomically, and also covers the first publish, when the name does
    // not exist yet.
    if (::renameat(parentFd.get(), tmpLink.c_str(), parentFd.get(), base.c_str()) != 0) {
      const Error e = sysError("rename " + tmpLink + " over " + dir);
      ::unlinkat(parentFd.get(), tmpLink.c_str(), 0);
      return e;
    }
    switched = true;
  }
  ::fsync(parentFd.get());
  ::fsync(storeFd.get());
  step("switched");

  // Older generations go; the one just replaced stays. Each store of patch bases keeps what the
  // next publish makes its patches from.
  for (const auto& n : namesIn(storeFd.get())) {
    // With 5, 6 and 7 in the store, 7 new and 6 replaced, only 5 goes. If DIR had been set back to
    // 5 before this publish, 5 would stay and 6 would go.
    if (isNumber(n) && n != genName && n != kept) removeGeneration(storeFd.get(), n);
  }
  for (size_t i = 0; i < programs.size(); ++i) {
    // Only the programs published now are pruned; a kept program's bases are left alone.
    bases[i].prune(manifest[programs[i].name].version(), o.patches);
  }
  result.lines.push_back(
      dir + " -> " + target +
      (kept.empty() ? "" : " (the set before stays in " + store + "/" + kept + ")"));
  return result;
}

}  // namespace server
