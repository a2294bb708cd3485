#include "backup_restore/scheduled_backup.h"

namespace backup_restore {

// Filled by backup and restore: until then no daily backup is made.
void run_daily_backup(const db::Connect&, const std::string&) {}

}  // namespace backup_restore
