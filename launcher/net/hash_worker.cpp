/*
 * Hashes a growing file on a second thread while its writer goes on. written() publishes byte
 * counts under the mutex, run() sleeps until a count passes what it has hashed, and hashUpTo()
 * reads and hashes the difference. finish() publishes the final count, joins the thread and only
 * then takes the digest; if no thread could be started, it does the hashing itself.
 */
#include "launcher/net/hash_worker.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "base/win/win32.h"

namespace net {

namespace {

// The hashing thread is woken once per this many new bytes (and at the end), not per write.
constexpr uint64_t kWakeEvery = 1 << 20;
constexpr DWORD kReadPiece = 64 * 1024;

}  // namespace

HashWorker::HashWorker(const std::wstring& part) : part_(part) {
  file_ = CreateFileW(part.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    error_ = quarvel::lastError("open " + quarvel::narrow(part) + " to hash it");
    return;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread: finish() hashes the whole file itself.
  }
}

HashWorker::~HashWorker() {
  {
    // Setting the flag under the lock keeps it from falling between the thread's check and its
    // sleep, where the wake-up would be lost.
    std::lock_guard lock(mu_);
    done_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool HashWorker::hashUpTo(uint64_t upTo) {
  auto buf = std::make_unique<char[]>(kReadPiece);
  while (hashed_ < upTo) {
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(kReadPiece, upTo - hashed_));
    DWORD got = 0;
    if (!ReadFile(file_, buf.get(), want, &got, nullptr)) {
      error_ = quarvel::lastError("read " + quarvel::narrow(part_) + " to hash it");
      return false;
    }
    // A successful read of zero bytes means the end of the file; without this exit the loop would
    // never end.
    if (got == 0) {
      error_ = quarvel::Error{"read " + quarvel::narrow(part_) + ": shorter than written"};
      return false;
    }
    hasher_.add(buf.get(), got);
    hashed_ += got;
  }
  return true;
}

void HashWorker::run() {
  for (;;) {
    uint64_t upTo;
    bool last;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [this] { return written_ > hashed_ || done_; });
      // Copied so that the file is read with the lock released and written() never waits for the
      // disk.
      upTo = written_;
      last = done_;
    }
    if (!hashUpTo(upTo) || (last && hashed_ == upTo)) return;
  }
}

void HashWorker::written(uint64_t total) {
  // `total` must not shrink, as the difference is unsigned. With a call every 64 KiB, the
  // sixteenth reaches 1 MiB and wakes the thread.
  if (!thread_.joinable() || total - announced_ < kWakeEvery) return;
  announced_ = total;
  {
    std::lock_guard lock(mu_);
    written_ = total;
  }
  changed_.notify_one();
}

quarvel::Result<quarvel::Sha256Digest> HashWorker::finish(uint64_t total) {
  if (error_ && !thread_.joinable()) return *error_;
  {
    std::lock_guard lock(mu_);
    // Set without the kWakeEvery test, so a shorter tail is hashed too.
    written_ = total;
    done_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  } else if (!hashUpTo(total)) {
    return *error_;
  }
  if (error_) return *error_;
  if (hashed_ != total) return quarvel::Error{"hash of " + quarvel::narrow(part_) + " incomplete"};
  return hasher_.finish();
}

}  // namespace net
