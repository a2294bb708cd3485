#include "backup_restore/scheduled_backup.h"

namespace backup_restore {

// Filled by backup and restore: until then no second-disk folder is chosen.
std::expected<void, std::string> run_scheduled_backup(db::Db&) { return {}; }

// Filled by backup and restore: until then no daily backup is made.
void run_daily_backup(const db::Connect&, const std::string&) {}

// Filled by backup and restore: until then the status cannot be read, and readers leave it out.
std::expected<std::string, std::string> backup_schedule_status(db::Db&) {
  return std::unexpected(std::string("尚未提供"));
}

}  // namespace backup_restore
