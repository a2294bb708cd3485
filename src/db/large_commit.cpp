#include "db/large_commit.h"

#include <utility>

#include <sqlite3.h>

#include <fmt/format.h>

#include "db/journal_batch.h"

namespace db {
namespace {

constexpr std::string_view kSynchronousSql = "PRAGMA synchronous";
constexpr std::string_view kAutocheckpointSql = "PRAGMA wal_autocheckpoint";
// NORMAL: the commit writes the journal without waiting for the disk; settle waits.
constexpr std::string_view kRelaxedSql = "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0";
// The synchronous setting comes back last: should anything before it fail, the connection
// still differs from a clean one and the pool closes it instead of handing it out again.
constexpr std::string_view kRestoreFormat = "PRAGMA wal_autocheckpoint={}; PRAGMA synchronous={}";
constexpr std::string_view kCheckpointSql = "PRAGMA wal_checkpoint(PASSIVE)";
constexpr std::string_view kNotOnDiskText = "the journal holding the commit could not be synced";

}  // namespace

LargeCommit::LargeCommit(Db* db, std::int64_t synchronous, std::int64_t autocheckpoint)
    : db_(db), synchronous_(synchronous), autocheckpoint_(autocheckpoint) {}

LargeCommit::LargeCommit(LargeCommit&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      synchronous_(o.synchronous_),
      autocheckpoint_(o.autocheckpoint_),
      batch_(std::move(o.batch_)) {}

LargeCommit::~LargeCommit() {
  batch_.reset();
  (void)restore();
}

Result<LargeCommit> LargeCommit::relax(Db& db) {
  // SQLite's defaults stand in for a setting that reads as nothing.
  std::int64_t kept[2] = {2, 1000};
  for (auto [sql, out] : {std::pair{kSynchronousSql, &kept[0]}, std::pair{kAutocheckpointSql, &kept[1]}}) {
    auto v = db.query_int(sql);
    if (!v) return std::unexpected(v.error());
    *out = v->value_or(*out);
  }
  // Made before the change, so that a change half made is undone as well.
  LargeCommit commit(&db, kept[0], kept[1]);
  if (auto r = db.exec(kRelaxedSql); !r) return std::unexpected(r.error());
  return commit;
}

void LargeCommit::gather_journal() {
  if (db_ && !batch_) batch_ = std::make_unique<JournalBatch>(*db_);
}

Status LargeCommit::settle() {
  if (!db_) return std::unexpected(Error{ErrorKind::Sqlite, SQLITE_MISUSE, std::string(kNotOnDiskText)});
  // The copy syncs the journal first.
  (void)db_->exec(kCheckpointSql);
  // The copy may not have run (another one under way) or stopped short of a reader; the commit
  // must be on disk whatever became of it.
  if (!sync_journal(*db_))
    return std::unexpected(Error{ErrorKind::Sqlite, SQLITE_IOERR_FSYNC, std::string(kNotOnDiskText)});
  // Ended only now: while it is on, the copy's writes to the database file are synced in steps,
  // and waiting first for its last background sync would let the next writer's commit start the
  // copy itself.
  batch_.reset();
  (void)restore();
  return {};
}

Status LargeCommit::restore() {
  if (!db_ || db_->in_transaction()) return {};  // a transaction must end first
  Db* db = std::exchange(db_, nullptr);
  return db->exec(fmt::format(kRestoreFormat, autocheckpoint_, synchronous_));
}

}  // namespace db
