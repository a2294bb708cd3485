// Replacing the whole content of the one database: a full restore of a catalogued point, the
// switch to an uploaded backup, and the reset to a blank database. Each runs under the
// maintenance mark, refuses while card-machine work is unfinished, takes a catalogued guard point
// first and copies it back when the replacement fails; the catalogue of restore points is carried
// across. Also the offline copy of a verified snapshot to a new file (command line, update
// rollback).
#pragma once

#include <cstdint>
#include <functional>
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

// Nothing, or the refusal (a conflict) naming the three counts of unfinished card-machine work,
// or a database failure.
base::Outcome<void> card_machine_work_unfinished(db::Db& db);

// The catalogue rows with their created_at, in id order.
base::Outcome<std::vector<BackupEntry>> read_catalogue_rows(db::Db& db);

// Inserts each row whose path the catalogue does not hold yet, keeping its created_at.
base::Outcome<void> merge_catalogue_rows(db::Db& db, const std::vector<BackupEntry>& rows);

// "PRAGMA integrity_check" must answer "ok".
base::Outcome<void> check_restored_integrity(db::Db& db);

// `open_at` brings a restored older file to the current schema on a fresh connection before the
// maintenance mark is released (a kept connection elsewhere would see the old schema).
base::Outcome<std::string> full_restore(db::Db& db, std::int64_t id, std::optional<std::int64_t> actor,
                                                     const db::OpenAt& open_at);

base::Outcome<std::string> switch_to_uploaded_backup(db::Db& db, std::string_view body,
                                                                  std::string_view file_name,
                                                                  std::optional<std::int64_t> actor,
                                                                  const db::OpenAt& open_at);
base::Outcome<std::string> switch_to_uploaded_backup(db::Db& db, const UploadedFile& upload,
                                                                  std::string_view file_name,
                                                                  std::optional<std::int64_t> actor,
                                                                  const db::OpenAt& open_at);

// `open_at` builds the blank database as a new installation's.
base::Outcome<std::string> reset_database(db::Db& db, std::string_view confirm, const db::OpenAt& open_at);

// Copies a verified snapshot to `target`, which must not exist; no temporary stays behind.
base::Outcome<void> restore_snapshot_file(const std::string& snapshot, const std::string& target);

// The command line's copy: as above, the copy made (through `open_at`) the database that takes the
// place of `replaced` before it gets the target's name: the events collected off the card machines
// that `replaced` holds and the snapshot lacks carried over (a missing `replaced` carries none),
// and collection held for a person's confirmation, as a console restore leaves it. What was
// written and carried, in words.
base::Outcome<std::string> restore_snapshot_in_place_of(const std::string& snapshot, const std::string& target,
                                                        const std::string& replaced, const db::OpenAt& open_at);

// Tests: the next `count` online copies into the live database fail before touching it.
void fail_online_copies_for_tests(int count);
// Tests: the next `count` guard points of a full restore fail their check once they are made.
void fail_guard_checks_for_tests(int count);
// Tests: `change` (none: nothing) is given each guard point's file once it is made and
// catalogued, before it is checked, as something else on the machine might touch it.
void on_guard_made_for_tests(std::function<void(const std::string& path)> change);

}  // namespace backup_restore
