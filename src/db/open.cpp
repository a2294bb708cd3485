/*
 * Opens a connection with foreign keys on and, for open_db, brings the schema up to
 * SCHEMA_VERSION. The stored version is read and checked first, then the schema steps run before,
 * inside and after one immediate transaction, and the new version is written last.
 */
#include "db/open.h"

#include <fmt/format.h>

#include "db/schema_steps.h"

namespace db {
namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr const char* kNewerVersionRefusal = "資料庫版本 {} 高於程式支援版本 {}";

Status run_schema_sequence(Db& db, const OpenContext& ctx) {
  if (auto s = schema_steps_autocommit(db, ctx); !s) return s;
  {
    auto tx = Tx::immediate(db);
    if (!tx) return std::unexpected(tx.error());
    if (auto s = schema_steps_migration(db, ctx); !s) return s;
    if (auto s = tx->commit(); !s) return s;
  }
  return schema_steps_after_commit(db, ctx);
}

}  // namespace

Result<Db> open_plain(const std::string& path, bool read_only) {
  auto db = Db::open_raw(path, read_only ? open_flags_read_only() : open_flags_read_write_create(), kBusyTimeoutMs);
  if (!db) return db;
  // SQLite keeps this setting per connection and ignores a change inside a transaction, so it is
  // made on every open, before any schema step.
  if (auto s = db->exec("PRAGMA foreign_keys=ON"); !s) return std::unexpected(s.error());
  return db;
}

Result<Db> open_db(const std::string& path) {
  auto db = open_plain(path, false);
  if (!db) return db;

  auto found = db->query_int("PRAGMA user_version");
  if (!found) return std::unexpected(found.error());
  const int found_version = static_cast<int>(found->value_or(0));
  // Refused before any schema step can touch tables of a newer layout.
  if (found_version > SCHEMA_VERSION)
    return std::unexpected(invalid_parameter(fmt::format(fmt::runtime(kNewerVersionRefusal), found_version, SCHEMA_VERSION)));

  auto had_tables = db->query_int(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name IN ('users','access_events','configured_devices'))");
  if (!had_tables) return std::unexpected(had_tables.error());
  // Version 0 alone does not mean a new file: with a users table present the second value is true,
  // with none of the three tables it is false.
  OpenContext ctx{found_version, found_version != 0 || had_tables->value_or(0) != 0};

  if (auto s = run_schema_sequence(*db, ctx); !s) return std::unexpected(s.error());

  // With 3 found and a SCHEMA_VERSION of 5 this writes 4, then 5; when they are equal it writes
  // nothing.
  for (int v = found_version + 1; v <= SCHEMA_VERSION; ++v)
    if (auto s = db->exec(fmt::format("PRAGMA user_version={}", v)); !s) return std::unexpected(s.error());
  return db;
}

}  // namespace db
