// What the tray companion of each signed-in user reads from the service: the status it shows
// every few seconds, and whether closing the service is safe now (after a safety backup).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/answer.h"
#include "db/sqlite.h"

namespace tray_status {

// A machine counts as online while its last answered check is at most this old.
inline constexpr int kOnlineWindowSeconds = 90;
// The to-do count is reused while it is younger than this.
inline constexpr int kTodoCountReuseSeconds = 30;

// The status object: counts, devices, hw_code, ok, service_state, share, update,
// version. Fails only when the devices or the paused total cannot be read.
db::Result<base::Document> device_status_overview(db::Db& db);

// A close backup is refused this soon after the last one, and only the newest few are kept.
inline constexpr std::chrono::seconds kCloseBackupInterval{60};
inline constexpr std::size_t kCloseBackupsKept = 3;

// Blocked ({can_close:false, ok, reason}), backed up ({backup, can_close:true, ok}) or backup
// failed ({can_close:false, ok, reason}); writes the backup under backups/tray-close beside the
// database, removes the copies older than the newest kCloseBackupsKept, and writes one audit row.
// Within kCloseBackupInterval of the last copy it is blocked and writes nothing. Fails only when
// the block reason cannot be read.
base::Outcome<base::Document> tray_close_preflight(db::Db& db);

// Empties the process-wide to-do count, so a test starts from a count not yet taken.
void forget_todo_count_for_tests();

}  // namespace tray_status
