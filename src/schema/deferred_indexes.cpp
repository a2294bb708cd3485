/*
 * Both entry points walk one list of indexes, look each up in the schema catalogue and create
 * those absent, stopping at the first error. They differ in one test: the first passes over an
 * index whose table has grown too large, the second builds it whatever the size.
 */
#include "schema/deferred_indexes.h"

#include <array>
#include <string>

#include <fmt/format.h>

#include "jobs/attempt_indexes.h"

namespace schema {
namespace {

struct DeferredIndex {
  std::string_view name;
  std::string_view table;
  std::string_view definition;  // after "ON": the table's columns, and the part's condition
};

// The table name is also the row count's source: every table here has a rowid that only grows.
constexpr std::array<DeferredIndex, 2> kDeferredIndexes{{
    {jobs::kAttemptsByPersonIndex, "device_upload_attempts", "device_upload_attempts(person_id)"},
    {jobs::kPendingAttemptsIndex, "device_upload_attempts", "device_upload_attempts(device_key) WHERE state='pending'"},
}};

db::Result<bool> present(db::Db& db, const DeferredIndex& index) {
  auto found = db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='index' AND name=?1)", index.name);
  if (!found) return std::unexpected(found.error());
  return found->value_or(0) != 0;
}

db::Status create(db::Db& db, const DeferredIndex& index) {
  // SQLite cannot bind identifiers as parameters, so both parts are pasted into the statement and
  // must stay constants from the list above.
  return db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {}", index.name, index.definition));
}

}  // namespace

db::Status create_small_deferred_indexes(db::Db& db) {
  for (const DeferredIndex& index : kDeferredIndexes) {
    auto there = present(db, index);
    if (!there) return std::unexpected(there.error());
    if (*there) continue;
    // MAX(rowid) is one seek to the table's end, where COUNT(*) would read it all. Deleted rows
    // still count, so this can only overstate the size.
    auto highest = db.query_int(fmt::format("SELECT MAX(rowid) FROM {}", index.table));
    if (!highest) return std::unexpected(highest.error());
    // An empty table gives NULL, taken as 0, and is built; 100000 is still built, 100001 is left.
    if (highest->value_or(0) > kDeferredIndexOpenRows) continue;
    if (auto s = create(db, index); !s) return s;
  }
  return {};
}

db::Status build_deferred_indexes(db::Db& db) {
  for (const DeferredIndex& index : kDeferredIndexes) {
    auto there = present(db, index);
    if (!there) return std::unexpected(there.error());
    if (*there) continue;
    if (auto s = create(db, index); !s) return s;
  }
  return {};
}

}  // namespace schema
