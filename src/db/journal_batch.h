// Large writes for one large commit. SQLite appends a commit to the journal (WAL) two writes a
// page, header and page: a commit of tens of megabytes is some 20,000 small writes while the
// write lock is held. While a connection holds a JournalBatch, its journal writes are gathered
// into pieces of a megabyte, which a thread of the batch writes out while SQLite goes on (the
// commit's last frame waits for all of them), starting the disk on each and syncing the journal
// every few megabytes, so that the commit's own sync finds little left to wait for. A checkpoint
// the connection runs while the batch is on syncs the database file every few megabytes too.
//
// Sound from the connection's BEGIN IMMEDIATE until the batch ends, which may be after the
// transaction's end as long as the connection writes no more to the journal: what is gathered
// lies beyond the journal's last commit, where no reader looks, and everything gathered is
// written before the commit's last frame is given back to SQLite, which is before any other
// connection can learn of the commit. A transaction that did not commit leaves what is still
// gathered or queued unwritten when it lets go of the write lock, as nothing of it counts.
#pragma once

#include <memory>

#include <sqlite3.h>

#include "db/sqlite.h"

namespace db {

// Every connection's files pass through the layer that does the gathering; it forwards each
// call unchanged unless a batch is on. Installed before the first connection opens.
void install_journal_layer();

// Tests: a file layer of their own under this one (a disk that fails or loses writes on purpose),
// made from the system's layer when the layer is installed; set before the first connection opens.
using LowerFileLayer = sqlite3_vfs* (*)(sqlite3_vfs* system);
void set_lower_file_layer_for_tests(LowerFileLayer make);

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
