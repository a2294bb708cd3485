#include "db/schema_steps.h"

namespace db {

Status schema_steps_autocommit(Db& db, const OpenContext&) {
  // Step 1: journal and durability first, then the core tables.
  if (auto s = db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA busy_timeout=10000;"); !s) return s;
  return {};
}

Status schema_steps_migration(Db& db, const OpenContext&) {
  // Step 12.
  if (auto s = db.exec("CREATE TABLE IF NOT EXISTS app_settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)"); !s) return s;
  return {};
}

Status schema_steps_after_commit(Db&, const OpenContext&) { return {}; }

}  // namespace db
