// Verified, catalogued snapshots of the database: the backup folder beside the database file, the
// copy, its proof that it is a usable database of this system, and its row in `migration_backups`.
// Risky work (the deletion of a card machine, imports) takes one first, so that a restore point
// exists before anything is changed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "db/sqlite.h"

namespace backup_restore {

inline constexpr std::string_view kKindRestoreGuard = "restore_guard";

// "<database folder>/backups/migration" of the connection's main database; not created here.
std::expected<std::string, std::string> backup_folder(db::Db& db);

// Removes the temporaries (".plain-", ".verify-", ".restore-", ".import-") older than 24 hours.
std::expected<void, std::string> clean_stale_backup_temps(const std::string& folder);

// Integrity, the tables every backup of this system has, and the foreign keys. Reads only.
std::expected<void, std::string> verify_backup_file(const std::string& path);

// SHA-256 (64 lowercase hex digits) and size of a file.
std::expected<std::pair<std::string, std::int64_t>, std::string> backup_file_digest(const std::string& path);

// Copies the connection's database into the backup folder, proves the copy and catalogues it
// under `label` and `kind`; the new catalogue id, or the message. The copy is taken in one step
// under one read transaction, so writers on other connections never make it start over. Call it
// outside a transaction of the same connection.
std::expected<std::int64_t, std::string> create_backup(db::Db& db, std::string_view label, std::string_view kind);

}  // namespace backup_restore
