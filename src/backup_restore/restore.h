// Replacing the whole content of the one database: a full restore of a catalogued point, the
// switch to an uploaded backup, and the reset to a blank database. Each runs under the
// maintenance mark, refuses while card-machine work is unfinished, takes a catalogued guard point
// first and copies it back when the replacement fails; the catalogue of restore points is carried
// across. Also the offline copy of a verified snapshot to a new file (command line, update
// rollback).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup_restore/backup_catalogue.h"
#include "backup_restore/backups.h"
#include "db/connect.h"
#include "db/sqlite.h"

namespace backup_restore {

// "嚴重錯誤" begins the text when both a replacement and its way back failed.
inline constexpr std::string_view kCriticalPrefix = "嚴重錯誤";

// Nothing, or the refusal naming the three counts of unfinished card-machine work, or a
// database error's text.
std::expected<void, std::string> card_machine_work_unfinished(db::Db& db);

// The catalogue rows with their created_at, in id order.
std::expected<std::vector<BackupEntry>, std::string> read_catalogue_rows(db::Db& db);

// Inserts each row whose path the catalogue does not hold yet, keeping its created_at.
std::expected<void, std::string> merge_catalogue_rows(db::Db& db, const std::vector<BackupEntry>& rows);

// "PRAGMA integrity_check" must answer "ok".
std::expected<void, std::string> check_restored_integrity(db::Db& db);

// `open_at` brings a restored older file to the current schema on a fresh connection before the
// maintenance mark is released (a kept connection elsewhere would see the old schema).
std::expected<std::string, std::string> full_restore(db::Db& db, std::int64_t id, std::optional<std::int64_t> actor,
                                                     const db::OpenAt& open_at);

std::expected<std::string, std::string> switch_to_uploaded_backup(db::Db& db, std::string_view body,
                                                                  std::string_view file_name,
                                                                  std::optional<std::int64_t> actor,
                                                                  const db::OpenAt& open_at);
std::expected<std::string, std::string> switch_to_uploaded_backup(db::Db& db, const UploadedFile& upload,
                                                                  std::string_view file_name,
                                                                  std::optional<std::int64_t> actor,
                                                                  const db::OpenAt& open_at);

// `open_at` builds the blank database as a new installation's.
std::expected<std::string, std::string> reset_database(db::Db& db, std::string_view confirm, const db::OpenAt& open_at);

// Copies a verified snapshot to `target`, which must not exist; no temporary stays behind.
std::expected<void, std::string> restore_snapshot_file(const std::string& snapshot, const std::string& target);

// Tests: the next `count` online copies into the live database fail before touching it.
void fail_online_copies_for_tests(int count);

}  // namespace backup_restore
