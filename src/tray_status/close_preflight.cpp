#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "auth/audit.h"
#include "backup_restore/backups.h"
#include "base/json.h"
#include "platform/clock.h"
#include "tray_status/tray_status.h"
#include "update/update_status.h"

namespace tray_status {
namespace {

namespace fs = std::filesystem;
using base::json::Object;
using base::json::Value;

constexpr std::string_view kAuditAction = "tray_close";
constexpr std::string_view kAuditBackupOk = "backup_ok";
constexpr std::string_view kAuditBackupFailed = "backup_failed";
constexpr std::string_view kBackupFailedPrefix = "關閉前備份失敗：";
constexpr std::string_view kNoFileBackup = "目前資料庫不支援檔案備份";
constexpr std::string_view kNoDatabaseFolder = "無法取得資料庫資料夾";
constexpr std::string_view kFolderFailedPrefix = "無法建立備份資料夾：";
constexpr std::string_view kInMemoryName = ":memory:";
constexpr std::string_view kBackupsFolder = "backups";
constexpr std::string_view kTrayCloseFolder = "tray-close";
constexpr std::string_view kBackupName = "close-{:04}{:02}{:02}-{:02}{:02}{:02}.sqlite";

std::string refused(std::string_view reason) {
  Object o;
  o["can_close"] = false;
  o["ok"] = true;
  o["reason"] = reason;
  return base::json::dump(Value(std::move(o)));
}

// The safety copy the tray takes before it closes the service; the path, or why not.
std::expected<std::string, std::string> back_up_before_close(db::Db& db) {
  const std::optional<std::string> file = db.main_file_name();
  if (!file || file->empty() || *file == kInMemoryName) return std::unexpected(std::string(kNoFileBackup));
  const fs::path folder = fs::path(*file).parent_path();
  if (folder.empty()) return std::unexpected(std::string(kNoDatabaseFolder));
  const fs::path target_folder = folder / kBackupsFolder / kTrayCloseFolder;
  std::error_code ec;
  fs::create_directories(target_folder, ec);
  if (ec) return std::unexpected(std::string(kFolderFailedPrefix) + ec.message());
  const platform::LocalTime t = platform::local_now();
  const std::string target =
      (target_folder / fmt::format(kBackupName, t.year, t.month, t.day, t.hour, t.minute, t.second)).string();
  // The writer refuses an existing file, so two closes in one second never overwrite a copy.
  if (auto written = backup_restore::write_snapshot_file(*file, target); !written)
    return std::unexpected(written.error());
  return target;
}

}  // namespace

db::Result<std::string> tray_close_preflight(db::Db& db) {
  auto block = update::restart_block_reason(db);
  if (!block) return std::unexpected(db::invalid_parameter(block.error()));
  if (*block) return refused(**block);

  auto backup = back_up_before_close(db);
  if (!backup) {
    (void)auth::write_audit(db, std::nullopt, kAuditAction, "", kAuditBackupFailed);
    return refused(std::string(kBackupFailedPrefix) + backup.error());
  }
  (void)auth::write_audit(db, std::nullopt, kAuditAction, *backup, kAuditBackupOk);
  Object o;
  o["backup"] = *backup;
  o["can_close"] = true;
  o["ok"] = true;
  return base::json::dump(Value(std::move(o)));
}

}  // namespace tray_status
