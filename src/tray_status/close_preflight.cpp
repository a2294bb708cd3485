#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "auth/audit.h"
#include "backup_restore/backups.h"
#include "base/json.h"
#include "platform/clock.h"
#include "platform/file_writes.h"
#include "tray_status/tray_status.h"
#include "update/update_status.h"

namespace tray_status {
namespace {

namespace fs = std::filesystem;
using base::json::Object;
using base::json::Value;

constexpr std::string_view kAuditAction = "tray_close";
constexpr std::string_view kBackupFailedPrefix = "關閉前備份失敗：";
constexpr std::string_view kInMemoryName = ":memory:";
constexpr std::string_view kBackupsFolder = "backups";
constexpr std::string_view kTrayCloseFolder = "tray-close";
constexpr std::string_view kBackupName = "close-{:04}{:02}{:02}-{:02}{:02}{:02}.sqlite";
constexpr std::string_view kBackupPrefix = "close-";
constexpr std::string_view kBackupSuffix = ".sqlite";
constexpr std::string_view kRecentBackupText = "一分鐘內已做過關閉前備份，請稍候再關閉";

// The close copies, newest first: their names sort as their times.
std::vector<fs::path> close_backups(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kBackupPrefix) && name.ends_with(kBackupSuffix) && it->is_regular_file(ec))
      out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
  return out;
}

std::string backup_name(platform::WallTime at) {
  const platform::LocalTime t = platform::to_local(at);
  return fmt::format(kBackupName, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The newest copy is younger than kCloseBackupInterval by this clock: its name sorts after the
// one a copy taken that long ago would have.
bool backed_up_just_now(const std::vector<fs::path>& backups) {
  if (backups.empty()) return false;
  const std::string newest = backups.front().filename().string();
  const platform::WallTime now = platform::wall_now();
  return newest > backup_name(now - kCloseBackupInterval) && newest <= backup_name(now);
}

// The copy just made and the newest others stay, kCloseBackupsKept in all (the clock may have
// been set back, so the new one need not sort first); a copy that cannot be removed stays too.
void remove_older_backups(const fs::path& folder, const fs::path& made) {
  std::vector<fs::path> others = close_backups(folder);
  std::erase(others, made);
  for (std::size_t i = kCloseBackupsKept - 1; i < others.size(); ++i)
    (void)platform::host_file_writes().remove_file(others[i].string());
}

base::Document refused(std::string_view reason) {
  Object o;
  o["can_close"] = false;
  o["reason"] = reason;
  return base::answer_with_ok(true, std::move(o));
}

// The safety copy the tray takes before it closes the service; the path, or why not: a failed
// backup is unavailable, a copy refused for being too soon a conflict.
base::Outcome<std::string> back_up_before_close(db::Db& db) {
  const auto failed = [](std::string why) { return base::refuse(base::RefusalKind::unavailable, why); };
  const std::optional<std::string> file = db.main_file_name();
  if (!file || file->empty() || *file == kInMemoryName) return failed(std::string(backup_restore::kMemoryDbText));
  const fs::path folder = fs::path(*file).parent_path();
  if (folder.empty()) return failed(std::string(backup_restore::kNoFolderText));
  const fs::path target_folder = folder / kBackupsFolder / kTrayCloseFolder;
  if (auto made = backup_restore::make_backup_folder(target_folder.string()); !made)
    return failed(std::string(backup_restore::kMakeFolderPrefix) + made.error().text);
  // Each copy is the whole database: asked again and again, they would fill the disk.
  if (backed_up_just_now(close_backups(target_folder)))
    return base::refuse(base::RefusalKind::conflict, kRecentBackupText);
  const std::string target = (target_folder / backup_name(platform::wall_now())).string();
  // The writer refuses an existing file, so a copy is never overwritten.
  if (auto written = backup_restore::write_snapshot_file(*file, target); !written) return failed(written.error().text);
  remove_older_backups(target_folder, target);
  return target;
}

}  // namespace

base::Outcome<base::Document> tray_close_preflight(db::Db& db) {
  auto block = update::restart_block_reason(db);
  if (!block) return std::unexpected(block.error());
  if (*block) return refused(**block);

  auto backup = back_up_before_close(db);
  if (!backup && backup.error().kind != base::RefusalKind::unavailable) return refused(backup.error().text);
  if (!backup) {
    (void)auth::write_audit(db, std::nullopt, kAuditAction, "", auth::AuditWord::backup_failed);
    return refused(std::string(kBackupFailedPrefix) + backup.error().text);
  }
  (void)auth::write_audit(db, std::nullopt, kAuditAction, *backup, auth::AuditWord::backup_ok);
  Object o;
  o["backup"] = *backup;
  o["can_close"] = true;
  return base::answer_with_ok(true, std::move(o));
}

}  // namespace tray_status
