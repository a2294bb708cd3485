// The daily automatic backup and its second-disk location, as the scheduler calls them.
#pragma once

#include <expected>
#include <string>

#include "db/connect.h"

namespace backup_restore {

// Chooses and stores the second-disk folder once, while `scheduled_backup_secondary_dir` is not
// stored yet; does nothing when the key exists.
std::expected<void, std::string> run_scheduled_backup(db::Db& db);

// The day's backup once the scheduler finds it due; records its own outcome and failures.
void run_daily_backup(const db::Connect& connect, const std::string& today);

// The scheduled backup's status as JSON text ("status", "last_date", "detail" of the latest run,
// the second-disk folder and the cloud copy), or the error text.
std::expected<std::string, std::string> backup_schedule_status(db::Db& db);

}  // namespace backup_restore
