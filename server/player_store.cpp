/*
 * Keeps players' password records, and the places each nickname logged in from, in one SQLite
 * database. open prepares the file, opens it, creates what is missing in the schema and returns a
 * store that owns the connection. The query methods then share one pattern: lock mu_, prepare a
 * statement, bind, step, and finalize on return. SQLite's own mutex is switched off for this
 * connection, so mu_ is what keeps threads apart. Password hashes pass through as plain text; no
 * hashing or comparing is done here.
 */
#include "server/player_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/unique_fd.h"
#include "server/log.h"

namespace server {
namespace {

// Makes sure `path` exists before SQLite opens it, created 0600 whatever the umask: SQLite gives
// the -wal, -shm and -journal files beside it the database file's own mode, so the password
// hashes stay readable by the owner only. An existing file is left as it is; wider bits are
// logged (once per open).
quarvel::Result<void> createPrivately(const std::string& path) {
  // O_EXCL tells a file made here from one that was there before, so the fchmod below never
  // touches an existing database. A symbolic link at `path` counts as existing.
  quarvel::UniqueFd fd(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.valid()) {
    // The umask can only take bits away, but say exactly what we mean.
    if (::fchmod(fd.get(), 0600) != 0) {
      // Saved first, because building the message may change errno.
      const int err = errno;
      return quarvel::errnoError("chmod " + path, err);
    }
    return {};
  }
  const int err = errno;
  if (err != EEXIST) return quarvel::errnoError("create " + path, err);
  struct stat st {};
  // The mask 077 picks the group and other bits: 0644 leaves 044 and is logged, 0600 leaves 0 and
  // is not. If stat fails, just the warning is lost, and opening goes on.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    logLine("database " + logText(path) + " has mode " + mode +
            ": other users may read the password hashes; left as it is (chmod 600 to fix)");
  }
  return {};
}

// Finalizes the statement on every way out of a method. Each Stmt is declared after the lock guard
// and so destroyed before it, which keeps the finalize under mu_.
struct StmtDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

}  // namespace

// sqlite3_errmsg describes the latest call on the connection, so call this with mu_ held and
// before any other SQLite call.
quarvel::Error PlayerStore::sqlError(const char* op) {
  return quarvel::Error{std::string("sqlite ") + op + ": " + sqlite3_errmsg(db_)};
}

quarvel::Result<std::unique_ptr<PlayerStore>> PlayerStore::open(const std::string& path) {
  // ":memory:" and an empty path name databases without a lasting file, so there is nothing to
  // create for them.
  if (path != ":memory:" && !path.empty()) {
    if (auto r = createPrivately(path); !r)
      return quarvel::Error{"open " + path + ": " + r.error().text};
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands out a connection even when opening fails, and it must still be closed.
  // Wrapping it before rc is checked leaves that to the destructor.
  std::unique_ptr<PlayerStore> store(new PlayerStore(db));
  // Uses the code and not sqlite3_errmsg, since db may be null here.
  if (rc != SQLITE_OK) return quarvel::Error{"open " + path + ": " + sqlite3_errstr(rc)};
  // Waits up to 5 s for a lock held by another connection instead of failing at once. Set before
  // the schema runs, as that needs locks too.
  sqlite3_busy_timeout(db, 5000);
  // Runs at every open, so each statement must be harmless when repeated. IF NOT EXISTS also means
  // that editing a column here does not change a database that already has the table.
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      // In WAL mode NORMAL syncs at checkpoints, not at every commit: a new player costs no
      // fsync (which, held under the store's one connection, made every login wait for the
      // disk during a flood of sign-ups). A power cut may forget the last sign-ups; the
      // database stays consistent, and those players sign up again.
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS players ("
      "  nick TEXT PRIMARY KEY NOT NULL,"
      "  pass_hash TEXT NOT NULL,"
      "  created INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
      // The places (IPv4 /24, IPv6 /48) each owner logged in from, and when last: the
      // nickname's cap over all addresses never refuses them, across restarts too.
      "CREATE TABLE IF NOT EXISTS trusted ("
      "  nick TEXT NOT NULL,"
      "  prefix TEXT NOT NULL,"
      "  last_login INTEGER NOT NULL,"
      "  PRIMARY KEY (nick, prefix)) WITHOUT ROWID;"
      "CREATE INDEX IF NOT EXISTS trusted_by_time ON trusted (last_login);";
  char* err = nullptr;
  if (sqlite3_exec(db, schema, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message belongs to SQLite and is copied into `text` before it is freed.
    std::string text = "create players table in " + path + ": " + (err ? err : "?");
    sqlite3_free(err);
    return quarvel::Error{text};
  }
  return store;
}

PlayerStore::~PlayerStore() { sqlite3_close_v2(db_); }

// Three outcomes: an error, an empty optional for an unknown nickname, or the stored record.
// Callers must not take the first for the second, or a database failure would look like a new
// player.
quarvel::Result<std::optional<std::string>> PlayerStore::passwordHash(const std::string& nick) {
  std::lock_guard lock(mu_);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT pass_hash FROM players WHERE nick = ?1", -1, &raw, nullptr) !=
      SQLITE_OK) {
    return sqlError("prepare select");
  }
  Stmt stmt(raw);
  // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
  sqlite3_bind_text(raw, 1, nick.data(), static_cast<int>(nick.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(raw);
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return sqlError("select");
  // The pointer is valid only until the statement is stepped again or finalized, so the text is
  // copied out before returning.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  return std::optional<std::string>(std::string(text ? text : ""));
}

// Returns false when the nickname is taken and leaves the stored hash alone. The primary key
// decides, so of two sign-ups for one nickname just one gets true, with no lookup needed
// beforehand. Nicknames are compared byte by byte: "Ann" and "ann" are two players.
quarvel::Result<bool> PlayerStore::addPlayer(const std::string& nick, const std::string& hash) {
  std::lock_guard lock(mu_);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO players (nick, pass_hash) VALUES (?1, ?2)", -1,
                         &raw, nullptr) != SQLITE_OK) {
    return sqlError("prepare insert");
  }
  Stmt stmt(raw);
  sqlite3_bind_text(raw, 1, nick.data(), static_cast<int>(nick.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(raw, 2, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(raw) != SQLITE_DONE) return sqlError("insert");
  // The change count is 1 for an inserted row and 0 for an ignored one. It belongs to the
  // connection, so it must be read before mu_ is released.
  return sqlite3_changes(db_) == 1;
}

quarvel::Result<int64_t> PlayerStore::count() {
  std::lock_guard lock(mu_);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM players", -1, &raw, nullptr) != SQLITE_OK) {
    return sqlError("prepare count");
  }
  Stmt stmt(raw);
  // COUNT(*) gives one row even for an empty table, so anything but SQLITE_ROW is a failure.
  if (sqlite3_step(raw) != SQLITE_ROW) return sqlError("count");
  return static_cast<int64_t>(sqlite3_column_int64(raw, 0));
}

quarvel::Result<void> PlayerStore::trust(const std::string& nick, const std::string& prefix,
                                         int64_t at) {
  std::lock_guard lock(mu_);
  sqlite3_stmt* raw = nullptr;
  // max keeps the time from going backwards: with 200 stored, a call with 150 leaves 200. The
  // nickname is not checked against the players table.
  if (sqlite3_prepare_v2(db_,
                         "INSERT INTO trusted (nick, prefix, last_login) VALUES (?1, ?2, ?3) "
                         "ON CONFLICT (nick, prefix) DO UPDATE SET "
                         "last_login = max(last_login, excluded.last_login)",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return sqlError("prepare trust");
  }
  Stmt stmt(raw);
  sqlite3_bind_text(raw, 1, nick.data(), static_cast<int>(nick.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(raw, 2, prefix.data(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(raw, 3, at);
  if (sqlite3_step(raw) != SQLITE_DONE) return sqlError("trust");
  return {};
}

quarvel::Result<std::optional<int64_t>> PlayerStore::trustedAt(const std::string& nick,
                                                               const std::string& prefix) {
  std::lock_guard lock(mu_);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT last_login FROM trusted WHERE nick = ?1 AND prefix = ?2",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return sqlError("prepare trusted");
  }
  Stmt stmt(raw);
  sqlite3_bind_text(raw, 1, nick.data(), static_cast<int>(nick.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(raw, 2, prefix.data(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(raw);
  // No row means that the nickname has no record for this place, which is not an error.
  if (rc == SQLITE_DONE) return std::optional<int64_t>();
  if (rc != SQLITE_ROW) return sqlError("trusted");
  return std::optional<int64_t>(sqlite3_column_int64(raw, 0));
}

// The bound is inclusive, while forgetTrustBefore deletes strictly below its own, so with the same
// time T a row at T is returned here and survives there. The rows come in no promised order.
quarvel::Result<std::vector<PlayerStore::Trust>> PlayerStore::trustedSince(int64_t since) {
  std::lock_guard lock(mu_);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT nick, prefix, last_login FROM trusted WHERE last_login >= ?1",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return sqlError("prepare trusted since");
  }
  Stmt stmt(raw);
  sqlite3_bind_int64(raw, 1, since);
  std::vector<Trust> out;
  for (;;) {
    const int rc = sqlite3_step(raw);
    if (rc == SQLITE_DONE) break;
    // A failure midway drops the rows gathered so far; callers get the full list or an error.
    if (rc != SQLITE_ROW) return sqlError("trusted since");
    // The text is asked for before its length, since sqlite3_column_text may convert the value and
    // so change the byte count.
    const auto text = [&](int col) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
      return std::string(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(raw, col)));
    };
    out.push_back(Trust{text(0), text(1), sqlite3_column_int64(raw, 2)});
  }
  return out;
}

quarvel::Result<int64_t> PlayerStore::forgetTrustBefore(int64_t before) {
  std::lock_guard lock(mu_);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, "DELETE FROM trusted WHERE last_login < ?1", -1, &raw, nullptr) !=
      SQLITE_OK) {
    return sqlError("prepare forget trust");
  }
  Stmt stmt(raw);
  sqlite3_bind_int64(raw, 1, before);
  if (sqlite3_step(raw) != SQLITE_DONE) return sqlError("forget trust");
  // The number of rows deleted, 0 when none were old enough. Read under the same lock as the
  // DELETE, so another method's change cannot replace it.
  return static_cast<int64_t>(sqlite3_changes(db_));
}

}  // namespace server
