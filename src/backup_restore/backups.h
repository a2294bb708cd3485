// Verified, catalogued snapshots of the database: the backup folder beside the database file, the
// copy, its proof that it is a usable database of this system, and its row in `migration_backups`.
// Risky work (the deletion of a card machine, imports) takes one first, so that a restore point
// exists before anything is changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/sqlite.h"
#include "platform/file_stamp.h"

namespace backup_restore {

inline constexpr std::string_view kKindRestoreGuard = "restore_guard";
inline constexpr std::string_view kKindRestoredPoint = "restored_point";

// One catalogue row; `id` and `created_at` only when read back.
struct BackupEntry {
  std::int64_t id = 0;
  std::string label;
  std::string kind;
  std::string created_at;
  std::string path;
  std::string sha256;
  std::int64_t size_bytes = 0;
};

// "<database folder>/backups/migration" of the connection's main database; not created here.
base::Outcome<std::string> backup_folder(db::Db& db);

// Makes the backup folder with its parents. It and the `backups` folder around it hold nothing but
// copies of the database, so both are left to the service's account alone (where that cannot be
// set, the copies are private files all the same). The system's text on failure.
base::Outcome<void> make_backup_folder(const std::string& folder);

// Whether `path` names something inside `folder`, compared component by component. A path that
// climbs out again with ".." after the folder's components is not inside.
bool path_inside_folder(const std::string& folder, const std::string& path);

// Removes the temporaries (".plain-", ".verify-", ".restore-", ".import-") older than 24 hours.
base::Outcome<void> clean_stale_backup_temps(const std::string& folder);

// Removes, from the backup folder of the connection's database, the temporary copies that backups
// and uploads cut off by a crash left there (".plain-<µs>.sqlite" with its journal, ".import-<µs>"
// files): each may be as large as the database. Called at start, before anything can take a
// backup; what cannot be removed stays for the 24-hour sweep.
void remove_backup_leftovers(db::Db& db);

// Creates an empty file that must not exist yet, readable only by the service's account, reserving
// its name; the system's text on failure.
base::Outcome<void> create_private_file(const std::string& path);

// The first row of "PRAGMA integrity_check" must be "ok".
base::Outcome<void> check_snapshot_integrity(db::Db& db);

// Sets the copy at `path` to rollback-journal mode DELETE, so that it stands without companions.
base::Outcome<void> finalize_snapshot_copy(const std::string& path);

// Integrity, a schema version this program reads, the tables every backup of this system has,
// and the foreign keys. Reads only; the file's own schema code is not trusted.
base::Outcome<void> verify_backup_file(const std::string& path);

// SHA-256 (64 lowercase hex digits) and size of a file.
base::Outcome<std::pair<std::string, std::int64_t>> backup_file_digest(const std::string& path);

// The catalogue row of a verified file; an empty `created_at` takes its default.
base::Outcome<void> insert_backup_entry(db::Db& db, const BackupEntry& entry);

// Copies the connection's database into the backup folder, proves the copy and catalogues it
// under `label` and `kind`; the new catalogue id, or the message. The copy is taken in one step
// under one read transaction, so writers on other connections never make it start over. Call it
// outside a transaction of the same connection.
base::Outcome<std::int64_t> create_backup(db::Db& db, std::string_view label, std::string_view kind);

// What `create_backup` proved of the file it catalogued, kept by the one operation that made it:
// the digest was taken over the very bytes the verification read (the file stood unchanged from
// before the first read of either to after the last), and `stamp` is the file's once it had its
// final name. No stamp: the file was not seen to stand still while it was proven.
struct ProvenBackup {
  std::int64_t id = 0;
  std::string path;
  std::string sha256;
  std::int64_t size_bytes = 0;
  std::optional<platform::FileStamp> stamp;
};

// `create_backup`, answering what it proved as well as the id.
base::Outcome<ProvenBackup> create_proven_backup(db::Db& db, std::string_view label, std::string_view kind);

// A verified copy of the database at `db_path` written to `target`, which must not exist yet;
// nothing is catalogued and no temporary stays beside the target.
base::Outcome<void> write_snapshot_file(const std::string& db_path, const std::string& target);

// The catalogue row `id` once its file is proven usable: inside the backup folder, the size and
// digest of the catalogue, and a passing verification.
base::Outcome<BackupEntry> resolve_catalogued_backup(db::Db& db, std::int64_t id);

// `resolve_catalogued_backup`, answering what the proof was given on as well: `stamp` is the
// file's when it stood unchanged from before the first read of the proof to after the last. No
// stamp: the file was not seen to stand still while it was proven.
struct StampedBackup {
  BackupEntry entry;
  std::optional<platform::FileStamp> stamp;
};
base::Outcome<StampedBackup> resolve_stamped_backup(db::Db& db, std::int64_t id);

// Whether the file of `proven` still is the one its proof was given on: its stamp as it stood
// through the proof, before and after its digest read now, which is the catalogue's.
bool still_as_proven(const StampedBackup& proven);

// The same for a file this operation has just made: every check of the catalogue, the folder, the
// size and the digest, read now, is made as above; the verification's verdict is a function of the
// bytes, so when the file still is the one `made` proved (the same path, stamp, size and digest,
// the digest read now) that verdict stands, and otherwise the file is verified again.
base::Outcome<BackupEntry> resolve_catalogued_backup(db::Db& db, std::int64_t id, const ProvenBackup& made);

// What a backup that cannot be made or read answers, the reason after it.
inline constexpr std::string_view kSaveFailedPrefix = "無法保存備份：";
inline constexpr std::string_view kMakeLocalFolderPrefix = "無法建立本機備份資料夾：";
inline constexpr std::string_view kMakeFolderPrefix = "無法建立備份資料夾：";
inline constexpr std::string_view kReadFailedPrefix = "無法讀取備份檔：";
inline constexpr std::string_view kNoFolderText = "無法取得資料庫資料夾";
inline constexpr std::string_view kMemoryDbText = "目前資料庫不支援檔案備份";

}  // namespace backup_restore
