#include "jobs/attempt_indexes.h"

namespace jobs {

db::Result<bool> attempt_indexes_present(db::Db& db) {
  auto found = db.query_int_cached("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN (?1,?2)",
                                   kAttemptsByPersonIndex, kPendingAttemptsIndex);
  if (!found) return std::unexpected(found.error());
  return found->value_or(0) == 2;
}

}  // namespace jobs
