/*
 * Derives a file's version from its SHA-256 and caches it by name, together with the stamp the
 * file had. version() never hashes: it records a new stamp as wanted and wakes the background
 * thread, which hashes with the mutex released and keeps the result only if the stamp is the same
 * before and after. versionNow() hashes on the calling thread under the same condition for
 * storing. A file that keeps changing is put off until it has been still for `settle_`.
 */
#include "server/file_version.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/digest.h"

namespace server {

// Reads at explicit offsets, so the descriptor's own file position is neither used nor moved.
// Returns "" when the digest cannot be set up or finished.
std::string fileVersionOfFd(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "";
  std::vector<unsigned char> buf(64 * 1024);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    offset += n;
  }
  quarvel::Sha256Digest digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1 || len != digest.size()) return "";
  return quarvel::contentVersion(digest);
}

// The thread enters run() while the constructor is still initializing, so `thread_` must be
// declared after every member that run() uses.
VersionCache::VersionCache(std::string dir, std::chrono::milliseconds settle,
                           HashObserver* observer)
    : dir_(std::move(dir)), settle_(settle), observer_(observer), thread_([this] { run(); }) {}

VersionCache::~VersionCache() {
  {
    std::lock_guard lock(mu_);
    // Set under the mutex so that the thread cannot miss it between testing the flag and starting
    // to wait. A hash already under way is finished before join() returns.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

VersionCache::Lookup VersionCache::version(const std::string& name,
                                           const std::optional<FileStamp>& stamp) {
  std::unique_lock lock(mu_);
  Entry& e = entries_[name];
  if (!stamp) {
    e.stamp.reset();
    e.version.clear();
    e.wanted.reset();
    e.unsettled = false;
    reportLocked();
    return {"", true};
  }
  if (e.stamp == stamp) return {e.version, true};
  if (e.wanted != stamp) {
    // A second identity before the first was hashed, or soon after the last one appeared: the
    // file is being rewritten, and is hashed once it keeps still.
    const auto now = Clock::now();
    // With a settle time of 2 s, changes at 0 s and 0.5 s make the file due at 2.5 s; each further
    // change starts the wait again. A lone change is due at once.
    if (e.wanted || now - e.wantedSince < settle_) e.unsettled = true;
    e.wanted = stamp;
    e.wantedSince = now;
    reportLocked();
    lock.unlock();
    wake_.notify_all();
    lock.lock();
  }
  // False tells the caller that this stamp had no version yet: the text may belong to an earlier
  // stamp, or be empty.
  return {e.version, false};
}

std::string VersionCache::versionNow(const std::string& name) {
  auto file = openServable(dir_, name);
  // Passing no stamp clears the entry and gives "".
  if (!file) return version(name, std::nullopt).version;
  {
    std::lock_guard lock(mu_);
    const Entry& e = entries_[name];
    if (e.stamp == file->stamp) return e.version;
  }
  std::string v = fileVersionOfFd(file->fd.get());
  auto after = openServable(dir_, name);
  std::lock_guard lock(mu_);
  if (observer_) observer_->hashed();
  if (after && after->stamp == file->stamp) {
    Entry& e = entries_[name];
    e.stamp = file->stamp;
    e.version = v;
    // A different wanted stamp is left for the background thread.
    if (e.wanted == file->stamp) e.wanted.reset();
    ++generation_;
    reportLocked();
  }
  return v;
}

// Returns a name that is due, or "" with `next` set to the earliest due time, which stays at max()
// when nothing is waiting. The caller holds the mutex.
std::string VersionCache::pick(Clock::time_point now, Clock::time_point& next) {
  next = Clock::time_point::max();
  for (auto& [name, e] : entries_) {
    if (!e.wanted || e.hashing) continue;
    const Clock::time_point due = e.unsettled ? e.wantedSince + settle_ : e.wantedSince;
    if (due <= now) return name;
    next = std::min(next, due);
  }
  return "";
}

void VersionCache::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    Clock::time_point next;
    const std::string name = pick(Clock::now(), next);
    if (name.empty()) {
      reportLocked();
      if (next == Clock::time_point::max()) {
        wake_.wait(lock);
      } else {
        wake_.wait_until(lock, next);
      }
      continue;
    }
    Entry* e = &entries_[name];
    // Copied, because a lookup may replace the wanted stamp while the mutex is released.
    const FileStamp stamp = *e->wanted;
    e->hashing = true;
    lock.unlock();
    auto file = openServable(dir_, name);
    std::string v;
    bool same = file && file->stamp == stamp;
    const bool hashed = same;
    if (same) {
      v = fileVersionOfFd(file->fd.get());
      auto after = openServable(dir_, name);
      same = after && after->stamp == stamp;
      // Hands the newer stamp, or none if the file is gone, to the branches below.
      if (!same) file = std::move(after);
    }
    lock.lock();
    e = &entries_[name];
    // Cleared before any `continue`, or pick() would pass over this entry from then on.
    e->hashing = false;
    if (hashed && observer_) observer_->hashed();
    if (e->wanted != stamp) continue;  // changed meanwhile (the lookup marked it unsettled)
    if (same) {
      e->stamp = stamp;
      e->version = std::move(v);
      e->wanted.reset();
      e->unsettled = false;
      ++generation_;
    } else if (file) {
      // It changed under the hash: hashed again once it has kept still for `settle_`.
      e->wanted = file->stamp;
      e->wantedSince = Clock::now();
      e->unsettled = true;
    } else {
      e->wanted.reset();  // gone or not servable: the next lookup says so
    }
  }
}

uint64_t VersionCache::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

// Tells the observer only when the state flips between work left and none. The call is made with
// the mutex held, so the observer must not call back into the cache.
void VersionCache::reportLocked() {
  if (!observer_) return;
  bool left = false;
  for (const auto& [name, e] : entries_) left = left || e.wanted || e.hashing;
  if (left == reportedPending_) return;
  reportedPending_ = left;
  observer_->pending(left);
}

}  // namespace server
