// One commit of tens of megabytes on a connection whose file other writers share (the month
// close's snapshot). While a LargeCommit is on, the connection commits without waiting for the
// disk (synchronous NORMAL) and without copying the journal into the database file (no automatic
// checkpoint), so that the write lock is let go as soon as the commit is written; its journal
// writes are gathered into large ones from `gather_journal` on (db/journal_batch.h). `settle`,
// right after the commit, copies the journal into the database file at once, so that no other
// writer's commit finds it tens of megabytes long and pays for the copy while its caller waits,
// then waits until the commit is on disk and puts the connection's settings back.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "db/sqlite.h"

namespace db {

class JournalBatch;

class LargeCommit {
 public:
  // Outside a transaction: the synchronous level does not change inside one.
  static Result<LargeCommit> relax(Db& db);
  LargeCommit(LargeCommit&& o) noexcept;
  LargeCommit& operator=(LargeCommit&&) = delete;
  // Ends the gathering and puts the settings back, once no transaction is open; a connection
  // whose settings could not come back differs from a clean one, and its pool closes it.
  ~LargeCommit();

  // From the write transaction's BEGIN IMMEDIATE on; a no-op when the gathering is on already.
  void gather_journal();
  // After the commit, which must be the connection's last write: the error when the commit
  // cannot be known to be on disk. A setting that does not come back is no error, the commit
  // being on disk.
  Status settle();
  // The connection, none once the settings are back.
  Db* db() const { return db_; }

 private:
  LargeCommit(Db* db, std::int64_t synchronous, std::int64_t autocheckpoint);
  Status restore();

  Db* db_ = nullptr;
  std::int64_t synchronous_ = 0;
  std::int64_t autocheckpoint_ = 0;
  std::unique_ptr<JournalBatch> batch_;
};

}  // namespace db
