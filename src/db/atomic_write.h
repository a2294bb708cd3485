// A group of writes that lands whole or not at all, whether or not the caller already holds a
// transaction: outside one it is a BEGIN IMMEDIATE transaction of its own (the write lock is taken
// up front, so a read followed by a write cannot fail on a lock upgrade); inside the caller's
// transaction it is a savepoint, so a failure undoes only these writes and the caller decides
// about the rest.
#pragma once

#include <utility>

#include "db/sqlite.h"

namespace db {

class AtomicWrite {
 public:
  static Result<AtomicWrite> begin(Db& db);
  AtomicWrite(AtomicWrite&& o) noexcept : db_(std::exchange(o.db_, nullptr)), own_(o.own_) {}
  AtomicWrite& operator=(AtomicWrite&&) = delete;
  AtomicWrite(const AtomicWrite&) = delete;
  ~AtomicWrite();

  // Commits (own transaction) or releases the savepoint. A failed commit is rolled back.
  Status commit();
  // True when this group is its own transaction, so its writes are durable after commit().
  bool owns_transaction() const { return own_; }

 private:
  AtomicWrite(Db* db, bool own) : db_(db), own_(own) {}
  Db* db_ = nullptr;
  bool own_ = false;
};

}  // namespace db
