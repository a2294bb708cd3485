/*
 * Keeps the nightly backup's settings as rows of app_settings and reports them together with the
 * newest run and the cloud copy's state. Reading and saving hold the settings to the same limits,
 * so a row changed by other means is refused on reading instead of being used. Where no second
 * folder has been stored yet, one is chosen from the machine's drives and written down, and a
 * stored value, even an empty one, is not replaced by that choice. The page's answer is built in
 * steps: the schedule first, then the last run, then the cloud summary, and a failure in the first
 * two ends it.
 */
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "backup_restore/backup_catalogue.h"
#include "backup_restore/cloud_backup.h"
#include "backup_restore/scheduled_backup.h"
#include "base/json.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "platform/file_writes.h"
#include "platform/folder_path.h"
#include "platform/volumes.h"

namespace backup_restore {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDailyTime = "02:00";
constexpr std::string_view kLocalRetentionDefault = "14";
constexpr std::string_view kSecondaryRetentionDefault = "30";
constexpr std::uint32_t kFewestKept = 3;
constexpr std::uint32_t kMostKept = 365;
// 500 × 1024 × 1024 bytes; a drive with exactly this much free still qualifies.
constexpr std::uint64_t kLeastFreeBytes = 524'288'000;
constexpr const char* kBadLocalText = "本機保留份數設定錯誤";
constexpr const char* kBadSecondaryText = "第二磁碟保留份數設定錯誤";
constexpr const char* kInvalidStoredText = "排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365";
constexpr const char* kInvalidInputText = "路徑須為絕對路徑（或留空只做本機備份），兩處保留份數須介於 3 到 365";
constexpr const char* kSecondIsFileText = "第二份備份路徑是檔案，請指定資料夾";
constexpr auto kSecondParentIsFileText = "第二份備份路徑的上層「{}」是檔案，請指定資料夾";
// Joined in this order below a drive's root. The clean-up in search_second_disk removes two
// levels, so a third entry here would need a third removal there.
constexpr const char* kFolderBelowRoot[] = {"Orvi-Access-backups", "database"};
constexpr const char* kFloppyDrives[] = {"A:", "B:"};

bool kept_count_ok(std::uint32_t n) { return n >= kFewestKept && n <= kMostKept; }
// Empty is valid and stands for local backups only. Anything else must be absolute and without
// control characters.
bool folder_ok(std::string_view folder) {
  return folder.empty() || (fs::path(folder).is_absolute() && !base::has_control_char(folder));
}

// Brings drive names to one form for comparison: "d:\" and "D:" both become "D:". Only a to z are
// changed, so the result doesn't depend on a locale.
std::string upper_drive(std::string_view text) {
  std::string s(text);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// `system_drive` must already have been through upper_drive, since only the volume's side is
// normalised here.
bool drive_qualifies(const platform::Volume& v, const std::string& system_drive) {
  for (const char* floppy : kFloppyDrives)
    if (upper_drive(v.name) == floppy) return false;
  return upper_drive(v.name) != system_drive && v.fixed && v.file_system == "NTFS" && v.free_bytes >= kLeastFreeBytes;
}

// The first drive whose folder can be made, restricted and written; empty when none can.
std::string search_second_disk(const platform::Machine& m) {
  const std::string system_drive = upper_drive(m.system_drive.empty() ? "C:" : m.system_drive);
  for (const platform::Volume& v : m.volumes) {
    if (!drive_qualifies(v, system_drive)) continue;
    fs::path candidate(v.root);
    for (const char* part : kFolderBelowRoot) candidate /= part;
    std::error_code ec;
    // Asked before make_folders, because afterwards an older folder can't be told from one made
    // for this trial.
    const bool existed = fs::exists(candidate, ec);
    auto& files = platform::host_file_writes();
    // The write test comes last so that it runs with the permissions the folder will keep; a
    // failure at one step skips the steps after it.
    if (files.make_folders(candidate.string()) && restrict_backup_folder(candidate.string()) &&
        test_backup_folder(candidate.string()))
      return candidate.string();
    // The deeper folder goes first, as its parent can't be empty while it stands. A folder that
    // was there before the trial is left alone.
    if (!existed) {
      (void)files.remove_folder(candidate.string());  // only when empty
      (void)files.remove_folder(candidate.parent_path().string());
    }
  }
  return {};
}

// The fallback goes through the same parsing as a stored text, so a missing row gives "14" and
// then 14. Only the form is checked here: "2" passes and is left for the range check in
// read_backup_schedule.
base::Outcome<std::uint32_t> stored_count(db::Db& db, std::string_view key, std::string_view fallback,
                                                       const char* refusal) {
  auto text = setting_or_default(db, key, fallback);
  if (!text) return db::refused(text.error());
  auto n = base::parse_u32(*text);
  if (!n) return base::refuse(base::RefusalKind::stored_invalid, refusal);
  return *n;
}

}  // namespace

// The fallback replaces a missing row or a NULL value, but not an empty string. That difference
// lets an empty second folder mean "none" instead of bringing the default back.
db::Result<std::string> setting_or_default(db::Db& db, std::string_view key, std::string_view fallback) {
  auto v = db.query_text("SELECT COALESCE((SELECT value FROM app_settings WHERE key=?1),?2)", key, fallback);
  if (!v) return std::unexpected(v.error());
  return v->value_or(std::string(fallback));
}

base::Outcome<BackupSchedule> read_backup_schedule(db::Db& db) {
  BackupSchedule s;
  auto dir = setting_or_default(db, kSecondaryDirKey, platform::machine_volumes().usual_second_backup_folder);
  if (!dir) return db::refused(dir.error());
  s.secondary_dir = std::move(*dir);
  auto local = stored_count(db, kLocalRetentionKey, kLocalRetentionDefault, kBadLocalText);
  if (!local) return std::unexpected(local.error());
  auto secondary = stored_count(db, kSecondaryRetentionKey, kSecondaryRetentionDefault, kBadSecondaryText);
  if (!secondary) return std::unexpected(secondary.error());
  s.local_retention = *local;
  s.secondary_retention = *secondary;
  // The machine's usual folder passes through this check too when no folder is stored.
  if (!kept_count_ok(s.local_retention) || !kept_count_ok(s.secondary_retention) || !folder_ok(s.secondary_dir))
    return base::refuse(base::RefusalKind::stored_invalid, kInvalidStoredText);
  return s;
}

// Everything is checked before the first write, so refused input changes no setting.
base::Outcome<void> save_backup_schedule(db::Db& db, std::string_view folder, std::uint32_t local,
                                         std::uint32_t secondary) {
  const std::string trimmed(base::trim_space(folder));
  // folder_ok would refuse this as well; testing it first gives the user the more exact message.
  if (base::has_control_char(trimmed)) return base::refuse(base::RefusalKind::invalid_input, kFolderControlCharText);
  if (!folder_ok(trimmed) || !kept_count_ok(local) || !kept_count_ok(secondary))
    return base::refuse(base::RefusalKind::invalid_input, kInvalidInputText);
  // A folder below a file could never be made: the nightly copy would fail every night.
  if (auto in_the_way = trimmed.empty() ? std::nullopt : platform::file_in_the_way(trimmed))
    return base::refuse(base::RefusalKind::invalid_input, in_the_way->is_the_folder
                                                              ? std::string(kSecondIsFileText)
                                                              : fmt::format(kSecondParentIsFileText, in_the_way->path));
  // A blank folder is written as an empty value and its row is not deleted, because a missing row
  // would make read_backup_schedule use the machine's usual folder.
  const std::pair<std::string_view, std::string> writes[] = {{kSecondaryDirKey, trimmed},
                                                             {kLocalRetentionKey, std::to_string(local)},
                                                             {kSecondaryRetentionKey, std::to_string(secondary)}};
  for (const auto& [key, value] : writes)
    if (auto s = db::upsert_app_setting(db, key, value); !s) return base::refuse(base::RefusalKind::storage, s.error());
  return {};
}

// Settles the second folder once. As soon as the row exists this returns early, so a later start
// neither searches the drives again nor overrides a choice to have no second copy.
base::Outcome<void> ensure_secondary_dir_default(db::Db& db) {
  auto stored = db::read_app_setting(db, kSecondaryDirKey);
  if (!stored) return db::refused(stored.error());
  if (*stored) return {};
  // An earlier successful run with a second copy means a folder was already in use, so the usual
  // folder is stored and no drive is searched.
  auto copied_before = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM scheduled_backup_runs WHERE status='ok' AND secondary_path<>'')");
  if (!copied_before) return db::refused(copied_before.error());
  const platform::Machine machine = platform::machine_volumes();
  std::string value;
  // With no earlier copy and no elevated rights the value stays empty. It is still inserted, which
  // turns the second copy off until a folder is saved.
  if (copied_before->value_or(0) != 0) value = machine.usual_second_backup_folder;
  else if (machine.elevated) value = search_second_disk(machine);
  // OR IGNORE lets a row that appeared since the check above win over this value.
  auto inserted = db.run("INSERT OR IGNORE INTO app_settings(key,value) VALUES('scheduled_backup_secondary_dir',?1)", value);
  if (!inserted) return db::refused(inserted.error());
  return {};
}

base::Outcome<void> restrict_backup_folder(const std::string& folder) {
  constexpr const char* kRestrictText = "無法設定第二份備份資料夾權限：";
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return base::refuse(base::RefusalKind::unavailable, fmt::format("{}{}", kRestrictText, ec.message()));
  return {};
}

// A schedule that can't be read or is out of range ends the call, so its message reaches the page
// in place of a status.
base::Outcome<BackupStatus> read_backup_status(db::Db& db) {
  auto schedule = read_backup_schedule(db);
  if (!schedule) return std::unexpected(schedule.error());
  auto last = db.query_rows("SELECT run_date,status,detail,finished_at FROM scheduled_backup_runs ORDER BY run_date DESC LIMIT 1");
  if (!last) return db::refused(last.error());
  BackupStatus out{.schedule = std::move(*schedule)};
  // Before the first run there is no row and the four fields keep their initial values. The
  // indexes follow the column order of the SELECT above.
  if (!last->empty()) {
    const db::Row& run = last->front();
    out.last_date = run[0].s;
    out.status = run[1].s;
    out.detail = run[2].s;
    out.finished_at = run[3].s;
  }
  out.cloud = cloud_backup_summary(db.main_file_name().value_or(""));
  return out;
}

base::Outcome<base::Document> backup_schedule_status(db::Db& db) {
  auto status = read_backup_status(db);
  if (!status) return std::unexpected(std::move(status.error()));
  return base::answer_with_ok(true, base::json::ordered({
                                        {"time", kDailyTime},
                                        {"secondary_dir", status->schedule.secondary_dir},
                                        {"local_retention", status->schedule.local_retention},
                                        {"secondary_retention", status->schedule.secondary_retention},
                                        {"last_date", status->last_date},
                                        {"status", status->status},
                                        {"detail", status->detail},
                                        {"finished_at", status->finished_at},
                                        {"cloud_enabled", status->cloud.enabled},
                                        {"cloud_fails", status->cloud.fails},
                                        {"cloud_error", status->cloud.error},
                                        {"cloud_day", status->cloud.day},
                                    }));
}

}  // namespace backup_restore
