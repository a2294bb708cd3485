/*
 * Runs a group of writes as a transaction or a savepoint, chosen in begin by whether one is
 * already open. A non-null db_ marks the group as unfinished; the destructor then undoes it.
 */
#include "db/atomic_write.h"

namespace db {
namespace {

constexpr const char* kBegin = "BEGIN IMMEDIATE";
constexpr const char* kCommit = "COMMIT";
constexpr const char* kRollback = "ROLLBACK";
constexpr const char* kSavepoint = "SAVEPOINT atomic_write";
constexpr const char* kRelease = "RELEASE atomic_write";
constexpr const char* kRollbackTo = "ROLLBACK TO atomic_write";

// These run once or twice per stored event, so they stay prepared.
Status run(Db& db, const char* sql) {
  auto r = db.run_cached(sql);
  if (!r) return std::unexpected(r.error());
  return {};
}

void undo(Db& db, bool own) {
  if (!db.in_transaction()) return;  // SQLite already rolled everything back
  // ROLLBACK TO undoes the writes but leaves the savepoint open, so a RELEASE has to follow it.
  if (own) {
    (void)run(db, kRollback);
  } else if (run(db, kRollbackTo)) {
    (void)run(db, kRelease);
  }
}

}  // namespace

Result<AtomicWrite> AtomicWrite::begin(Db& db) {
  const bool own = !db.in_transaction();
  if (auto s = run(db, own ? kBegin : kSavepoint); !s) return std::unexpected(s.error());
  return AtomicWrite(&db, own);
}

AtomicWrite::~AtomicWrite() {
  if (db_) undo(*db_, own_);
}

Status AtomicWrite::commit() {
  // Cleared first, so the destructor does not undo again and a second commit does nothing.
  Db* db = std::exchange(db_, nullptr);
  if (!db) return {};
  auto s = run(*db, own_ ? kCommit : kRelease);
  if (!s) undo(*db, own_);
  return s;
}

}  // namespace db

