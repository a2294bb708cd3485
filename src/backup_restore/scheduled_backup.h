// The daily automatic backup: its settings, the choice of the second-disk folder, the day's run
// with its copy to the second disk and the pruning, and the status that the console shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup_restore/cloud_backup.h"
#include "base/answer.h"
#include "base/refusal.h"
#include "db/connect.h"

namespace backup_restore {

inline constexpr std::string_view kSecondaryDirKey = "scheduled_backup_secondary_dir";
inline constexpr std::string_view kLocalRetentionKey = "scheduled_backup_local_retention";
inline constexpr std::string_view kSecondaryRetentionKey = "scheduled_backup_secondary_retention";

struct BackupSchedule {
  std::string secondary_dir;  // as stored; empty: local backups only
  std::uint32_t local_retention = 14;
  std::uint32_t secondary_retention = 30;
};

// The stored text of `key`, or `fallback` when the key has no row.
db::Result<std::string> setting_or_default(db::Db& db, std::string_view key, std::string_view fallback);

// The validated settings, with their defaults where keys are missing.
base::Outcome<BackupSchedule> read_backup_schedule(db::Db& db);

// Stores the trimmed folder and both counts after checking them; neither creates nor tests the
// folder (the next daily run does). The first store that fails ends the save with its text.
base::Outcome<void> save_backup_schedule(db::Db& db, std::string_view folder, std::uint32_t local,
                                         std::uint32_t secondary);

// Chooses and stores the second-disk folder once, while `scheduled_backup_secondary_dir` is not
// stored yet; does nothing when the key exists, even with an empty value.
base::Outcome<void> ensure_secondary_dir_default(db::Db& db);

// Limits the second-disk folder to the service's own account; the folder only, never what lies
// below it, since the folder may be a drive's root typed by hand.
base::Outcome<void> restrict_backup_folder(const std::string& folder);

// The daily step, called on every scheduler pass: from 02:00 local time until the day's run has
// succeeded it makes the day's backup, copies it to the second disk and prunes, pausing 30
// minutes after a failed attempt. Outcomes go to `scheduled_backup_runs`, failures also to
// standard error.
void run_daily_backup(const db::Connect& connect);

// The verified copy of the local backup for `date` in `folder`, replacing a same-day copy only
// once the new one is in place; its full path.
base::Outcome<std::string> copy_to_second_disk(const std::string& local_path, const std::string& folder,
                                                            const std::string& date);

// Removes the daily backups beyond the `local` newest successful runs (their rows stay "ok"
// with no backup) and, when `folder` is given, the dated copies beyond the `secondary` newest.
base::Outcome<void> prune_backups(db::Db& db, const std::optional<std::string>& folder,
                                               std::uint32_t local, std::uint32_t secondary);

// What the status shows: the settings, the latest run (all empty before the first) and the cloud
// copy.
struct BackupStatus {
  BackupSchedule schedule;
  std::string last_date, status, detail, finished_at;
  CloudBackupSummary cloud;
};
base::Outcome<BackupStatus> read_backup_status(db::Db& db);

// The status document of read_backup_status, members in a fixed order.
base::Outcome<base::Document> backup_schedule_status(db::Db& db);

}  // namespace backup_restore
