// The players known to the server, in an SQLite file: nickname and password hash.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace server {

class PlayerStore {
 public:
  // Opens `path`, creating the file and its table if missing. Several server processes may share a
  // file (SQLite's own locking, WAL journal, 5 s busy wait). A new file is created with mode 0600
  // whatever the umask, and SQLite gives its -wal, -shm and -journal files the same mode; an
  // existing file keeps its mode, and wider bits than 0600 are logged once.
  static quarvel::Result<std::unique_ptr<PlayerStore>> open(const std::string& path);
  ~PlayerStore();
  PlayerStore(const PlayerStore&) = delete;
  PlayerStore& operator=(const PlayerStore&) = delete;

  // The stored password hash of `nick` (exact bytes), or nullopt for an unknown player.
  quarvel::Result<std::optional<std::string>> passwordHash(const std::string& nick);

  // Adds `nick` with `hash` unless the nickname exists already. Returns true when this call added
  // it, false when another login created the player first.
  quarvel::Result<bool> addPlayer(const std::string& nick, const std::string& hash);

  // Number of stored players.
  quarvel::Result<int64_t> count();

  // Trust in the places an owner logs in from: (nickname, prefix) with the time of the last
  // accepted login from there, in seconds since the epoch. trust() keeps the later of the stored
  // and the given time.
  struct Trust {
    std::string nick;
    std::string prefix;
    int64_t lastLogin = 0;
  };
  quarvel::Result<void> trust(const std::string& nick, const std::string& prefix, int64_t at);
  // The time of the last accepted login of `nick` from `prefix`, or nullopt.
  quarvel::Result<std::optional<int64_t>> trustedAt(const std::string& nick,
                                                    const std::string& prefix);
  // Every trust with a last login at or after `since`.
  quarvel::Result<std::vector<Trust>> trustedSince(int64_t since);
  // Forgets the trusts whose last login was before `before`; returns how many.
  quarvel::Result<int64_t> forgetTrustBefore(int64_t before);

  // All methods are thread-safe: one connection, serialised by a mutex (statements are short;
  // slow hashing is done by the caller outside).

 private:
  explicit PlayerStore(sqlite3* db) : db_(db) {}
  quarvel::Error sqlError(const char* op);

  std::mutex mu_;
  sqlite3* db_;
};

}  // namespace server
