// The installation's own to-dos: a waiting update, failed or single-location backups, a failing
// cloud backup, and the automatic punch export that failed.
#include <fmt/format.h>

#include "todos/todo_build.h"

namespace todos {

namespace {

constexpr std::string_view kLabelBackup = "自動備份";
constexpr std::string_view kSystem = "system";
constexpr std::string_view kAction = "action";
constexpr std::string_view kWaiting = "waiting";

constexpr std::string_view kUpdateKey = "update_available";
constexpr std::string_view kUpdateTitle = "有新版 {} 可以安裝";
constexpr std::string_view kUpdateSubject = "目前是 {}";
constexpr std::string_view kUpdateAutoReason = "會在每天 {} 起的時段自動安裝；也可以到「版本與更新」立即安裝。";
constexpr std::string_view kUpdateManualReason = "到「版本與更新」按「立即安裝」。升級前會自動備份。";

constexpr std::string_view kBackupFailedKey = "backup_failed";
constexpr std::string_view kBackupFailedTitle = "每日自動備份失敗";
constexpr std::string_view kBackupLastRun = "最近一次排程";
constexpr std::string_view kBackupFailedReason = "請確認備份路徑、磁碟空間與目錄權限。";
constexpr std::string_view kBackupPlace = "備份位置 {}";
constexpr std::string_view kBackupPlaceUnset = "尚未設定";

constexpr std::string_view kNoSecondaryKey = "backup_no_secondary";
constexpr std::string_view kNoSecondaryTitle = "建議設定第二份備份位置";
constexpr std::string_view kNoSecondarySubject = "目前只有本機備份";
constexpr std::string_view kNoSecondaryReason =
    "電腦硬碟壞掉時本機備份會一起不見；可設定隨身碟、另一顆硬碟或網路磁碟，或開啟雲端備份。";
constexpr std::string_view kNoSecondaryMeta = "每日備份照常進行";

constexpr std::string_view kCloudFailedKey = "cloud_backup_failed";
constexpr std::string_view kCloudFailedTitle = "雲端備份上傳失敗";
constexpr std::string_view kCloudFailedSubject = "已連續失敗 {} 次";
constexpr std::string_view kCloudFailedReason = "請確認這台電腦可以上網。";
constexpr std::string_view kCloudLastDay = "最後成功上傳的是 {} 的備份；本機備份不受影響";
constexpr std::string_view kCloudNeverUploaded = "還沒有成功上傳過；本機備份不受影響";
// The comparison is strict, so two failures in a row stay silent and the third raises the item.
constexpr std::int64_t kCloudFailsShown = 2;  // more failures than this raise the item

constexpr std::string_view kExportKey = "punch_export_failed";
constexpr std::string_view kExportTitle = "刷卡自動轉存失敗";
constexpr std::string_view kExportFolder = "指定資料夾";
constexpr std::string_view kExportReason = "請確認轉存路徑、磁碟空間與目錄權限。";
constexpr std::string_view kExportLastOk = "最後成功：{}";
constexpr std::string_view kExportNeverOk = "還沒有成功轉存過";
constexpr std::string_view kExportSignature = "{};{}";

// Only an empty text gives way to the fallback; a text of blanks is kept as it is. The fallbacks
// keep a card from showing an empty subject or reason when the source recorded none.
std::string or_text(std::string text, std::string_view fallback) {
  return text.empty() ? std::string(fallback) : text;
}

// Gives the fields the items here have in common and leaves title, subject, reason, meta and
// signature empty for the caller. State, domain and snoozable are defaults that a caller may
// overwrite afterwards, as the missing second backup and the punch export do.
Todo system_item(std::string_view key, std::string_view kind, std::string_view route) {
  Todo t;
  t.key = key;
  t.kind = kind;
  t.domain = kSystem;
  t.state = kAction;
  t.route = route;
  t.snoozable = true;
  return t;
}

// A failed read of the offer is treated like no offer: it adds neither an item nor an error line.
void add_update(const SourceRead<update::UpdateOffer>& offer, TodoBuild& build) {
  if (!offer || !offer->available) return;
  Todo t = system_item(kUpdateKey, "update", "system/updates");
  t.title = fmt::format(kUpdateTitle, offer->latest);
  t.subject = fmt::format(kUpdateSubject, offer->current);
  // Only the exact mode "auto" promises an installation in the window; any other value gets the
  // text for installing by hand.
  t.reason = offer->mode == "auto" ? fmt::format(kUpdateAutoReason, offer->window) : std::string(kUpdateManualReason);
  t.meta = offer->notes;
  // The signature is part of the item's JSON text, so a dismissal made for one offered version no
  // longer matches once a newer one is offered.
  t.signature = offer->latest;
  build.items.push_back(std::move(t));
}

// The three checks are independent, yet at most two items result: the hint about a second place
// needs the cloud backup off, the upload failure needs it on.
void add_backups(const backup_restore::BackupStatus& b, TodoBuild& build) {
  const std::string& dir = b.schedule.secondary_dir;
  if (b.status == "failed") {
    Todo t = system_item(kBackupFailedKey, "backup", "system/backup");
    t.title = kBackupFailedTitle;
    t.subject = or_text(b.last_date, kBackupLastRun);
    t.reason = or_text(b.detail, kBackupFailedReason);
    t.meta = dir.empty() ? std::string(kBackupPlaceUnset) : fmt::format(kBackupPlace, dir);
    // A failure on another date changes the signature, so it counts as a new item to a stored
    // dismissal.
    t.signature = b.last_date;
    build.items.push_back(std::move(t));
  }
  // Either a second folder or the cloud backup is enough to silence the hint. Its texts are all
  // constant and its signature stays empty, so the item comes out identical on each build.
  if (dir.empty() && !b.cloud.enabled) {
    Todo t = system_item(kNoSecondaryKey, "backup", "system/backup");
    // Waiting instead of action, because the daily backup itself still runs.
    t.state = kWaiting;
    t.title = kNoSecondaryTitle;
    t.subject = kNoSecondarySubject;
    t.reason = kNoSecondaryReason;
    t.meta = kNoSecondaryMeta;
    build.items.push_back(std::move(t));
  }
  if (b.cloud.enabled && b.cloud.fails > kCloudFailsShown) {
    Todo t = system_item(kCloudFailedKey, "backup", "system/backup");
    t.title = kCloudFailedTitle;
    t.subject = fmt::format(kCloudFailedSubject, b.cloud.fails);
    t.reason = or_text(b.cloud.error, kCloudFailedReason);
    t.meta = b.cloud.day.empty() ? std::string(kCloudNeverUploaded) : fmt::format(kCloudLastDay, b.cloud.day);
    // The signature is the day shown in meta, not the failure count; the subject still changes
    // with each further failure, for example from 3 to 4.
    t.signature = b.cloud.day;
    build.items.push_back(std::move(t));
  }
}

}  // namespace

// Only the backup read goes through take_records, which receives the label and the error list.
void add_system_todos(const SourceReader& read, TodoBuild& build) {
  add_update(read.update_status(), build);
  if (auto backup = take_records(kLabelBackup, read.backup_status(), build.errors)) add_backups(*backup, build);
}

void add_punch_export_todo(const TodoScope& scope, const SourceReader& read, TodoBuild& build) {
  const auto state = read.punch_export_status();
  // A failure left over from an export that has since been switched off raises nothing, and a
  // failed read is passed over without an error line.
  if (!state || state->status.status != "failed" || !state->enabled) return;
  const punch_export::AutoExportStatus& e = state->status;
  Todo t = system_item(kExportKey, "attendance", "attendance/export");
  // Domain and snoozable must change together: a system viewer gets a snoozable system item, while
  // others get an attendance item that cannot be snoozed. The route is the export page for both.
  t.domain = scope.system ? "system" : "attendance";
  t.snoozable = scope.system;
  t.title = kExportTitle;
  t.subject = or_text(state->settings.dir, kExportFolder);
  t.reason = or_text(e.detail, kExportReason);
  t.meta = e.last_ok_at.empty() ? std::string(kExportNeverOk) : fmt::format(kExportLastOk, e.last_ok_at);
  // Joins run time and detail, so a run "A" that failed with "disk full" gives "A;disk full". A
  // later failing run changes the signature even when its detail is the same.
  t.signature = fmt::format(kExportSignature, e.last_run_at, e.detail);
  build.items.push_back(std::move(t));
}

}  // namespace todos
