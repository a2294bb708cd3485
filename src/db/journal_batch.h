// Large writes for one large commit. SQLite appends a commit to the journal (WAL) two writes a
// page, header and page: a commit of tens of megabytes is some 20,000 small writes while the
// write lock is held. While a connection holds a JournalBatch, its journal writes are gathered
// into writes of up to a megabyte, and the disk is asked to start writing each one out at once,
// so that the next commit's sync finds little left to wait for.
//
// Sound only while the connection holds the write lock, from its BEGIN IMMEDIATE until the
// batch ends, which must be before or right after the transaction's own end: what is gathered
// lies beyond the journal's last commit, where no reader looks, and everything gathered is
// written before the commit's last frame is given back to SQLite, which is before any other
// connection can learn of the commit. A transaction that did not commit leaves what is still
// gathered unwritten, as nothing of it counts.
#pragma once

#include <memory>

#include <sqlite3.h>

#include "db/sqlite.h"

namespace db {

// Every connection's files pass through the layer that does the gathering; it forwards each
// call unchanged unless a batch is on. Installed before the first connection opens.
void install_journal_layer();

// Waits until everything the connection's journal holds is on disk; false when it has none open
// or the sync fails. Every commit is appended to the journal, so this covers the connection's
// last commit whatever was written after it.
bool sync_journal(Db& db);

class JournalBatch {
 public:
  // Off, and a no-op, when the connection has no journal open through the layer.
  explicit JournalBatch(Db& db);
  ~JournalBatch();
  JournalBatch(const JournalBatch&) = delete;
  JournalBatch& operator=(const JournalBatch&) = delete;

  bool active() const { return gathered_ != nullptr; }

  struct Gathered;

 private:
  std::unique_ptr<Gathered> gathered_;
  sqlite3* db_ = nullptr;
};

}  // namespace db
