#include "db/atomic_write.h"

namespace db {
namespace {

constexpr const char* kSavepoint = "SAVEPOINT atomic_write";
constexpr const char* kRelease = "RELEASE atomic_write";
constexpr const char* kRollbackTo = "ROLLBACK TO atomic_write; RELEASE atomic_write";

}  // namespace

Result<AtomicWrite> AtomicWrite::begin(Db& db) {
  const bool own = !db.in_transaction();
  if (auto s = db.exec(own ? "BEGIN IMMEDIATE" : kSavepoint); !s) return std::unexpected(s.error());
  return AtomicWrite(&db, own);
}

AtomicWrite::~AtomicWrite() {
  if (!db_) return;
  if (own_) {
    if (db_->in_transaction()) (void)db_->exec("ROLLBACK");
  } else if (db_->in_transaction()) {
    (void)db_->exec(kRollbackTo);
  }
}

Status AtomicWrite::commit() {
  Db* db = std::exchange(db_, nullptr);
  if (!db) return {};
  auto s = db->exec(own_ ? "COMMIT" : kRelease);
  if (!s && db->in_transaction()) (void)db->exec(own_ ? "ROLLBACK" : kRollbackTo);
  return s;
}

}  // namespace db

