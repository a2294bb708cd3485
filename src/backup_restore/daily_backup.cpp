#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "backup_restore/backups.h"
#include "backup_restore/scheduled_backup.h"
#include "base/parse.h"
#include "platform/clock.h"
#include "platform/file_copy.h"
#include "platform/file_writes.h"

namespace backup_restore {
namespace {

namespace fs = std::filesystem;
using K = base::RefusalKind;

constexpr std::string_view kDueFrom = "02:00";
constexpr auto kRetryPause = std::chrono::minutes(30);
constexpr std::size_t kDetailChars = 300;
constexpr auto kDailyLabel = "每日自動備份 · {}";
constexpr auto kFailedLine = "每日資料庫備份失敗（{}）：{}\n";
constexpr auto kLocalTextTemplate = "{:04}-{:02}-{:02} {:02}:{:02}:{:02}";
constexpr std::string_view kCopyPrefix = "orvi-access-daily-";
constexpr std::string_view kCopySuffix = ".sqlite";
constexpr const char* kBadDateText = "備份日期格式無效";
constexpr const char* kOutsideText = "拒絕清理備份資料夾以外的檔案";
constexpr const char* kLeftoverText = "無法清理上次失敗留下的暫存備份：";
constexpr const char* kNotAbsoluteText = "第二份備份路徑必須是絕對路徑";
constexpr const char* kMakeFolderText = "無法建立第二份備份資料夾：";
constexpr const char* kOldTempText = "無法清除上次未完成的暫存備份：";
constexpr const char* kOpenLocalText = "無法開啟本機備份：";
constexpr const char* kCreateCopyText = "無法建立私有第二份備份：";
constexpr const char* kCopyText = "複製第二份備份失敗：";
constexpr const char* kSyncText = "無法同步第二份備份：";
constexpr const char* kCheckCopyText = "第二份備份檢查失敗：";
constexpr const char* kMismatchText = "第二份備份校驗碼與本機備份不符";
constexpr const char* kRecoverText = "無法恢復同日舊備份：";
constexpr const char* kClearPreviousText = "無法清除舊版同日備份暫存：";
constexpr const char* kProtectText = "無法保護同日舊備份：";
constexpr const char* kKeptOldText = "無法完成第二份備份；已保留舊備份：";
constexpr const char* kPreviousLeftText = "新備份已完成，但舊版同日暫存清理失敗：";
constexpr const char* kPlaceText = "無法完成第二份備份：";
constexpr const char* kPruneLocalText = "無法清理過期本機備份：";
constexpr const char* kListCopiesText = "無法讀取第二份備份資料夾：";
constexpr const char* kPruneCopyText = "無法清理過期第二份備份：";

std::string local_text(platform::WallTime t) {
  const platform::LocalTime l = platform::to_local(t);
  return fmt::format(kLocalTextTemplate, l.year, l.month, l.day, l.hour, l.minute, l.second);
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < n; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

// A removal through the platform's file calls; a file already gone is no failure.
platform::FileStatus remove_if_there(const std::string& path) {
  auto gone = platform::host_file_writes().remove_file(path);
  if (!gone && gone.error().code == ENOENT) return {};
  return gone;
}

bool exists_here(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The day's run once it is due; `record_failure` tells whether a failure belongs in the day's
// row: only once the attempt is marked. Earlier failures leave the row alone, so that the next
// pass tries again instead of waiting out the pause of a failed attempt.
base::Outcome<void> run_the_day(db::Db& db, const std::string& day, bool& record_failure) {
  auto status = db.query_text("SELECT status FROM scheduled_backup_runs WHERE run_date=?1", day);
  if (!status) return db::refused(status.error());
  if (status->value_or("") == "ok") return {};
  const std::string label = fmt::format(kDailyLabel, day);

  // What failed or interrupted attempts of the same day left behind.
  auto folder = backup_folder(db);
  if (!folder) return std::unexpected(folder.error());
  auto leftovers = db.query_rows(
      "SELECT id,path FROM migration_backups WHERE label=?1 AND NOT EXISTS(SELECT 1 FROM scheduled_backup_runs r "
      "WHERE r.backup_id=migration_backups.id)",
      label);
  if (!leftovers) return db::refused(leftovers.error());
  for (const db::Row& row : *leftovers) {
    if (!path_inside_folder(*folder, row[1].s)) return base::refuse(K::forbidden, kOutsideText);
    if (auto gone = remove_if_there(row[1].s); !gone) return base::refuse(K::unavailable, fmt::format("{}{}", kLeftoverText, gone.error().text));
    if (auto d = db.run("DELETE FROM migration_backups WHERE id=?1", row[0].i); !d)
      return db::refused(d.error());
  }

  const std::string started = local_text(platform::wall_now());
  auto marked = db.run(
      "INSERT INTO scheduled_backup_runs(run_date,status,attempts,detail,started_at,finished_at) "
      "VALUES(?1,'running',1,'',?2,'') ON CONFLICT(run_date) DO UPDATE SET status='running',"
      "attempts=attempts+1,detail='',started_at=?2,finished_at=''",
      day, started);
  if (!marked) return db::refused(marked.error());
  record_failure = true;

  auto id = create_backup(db, label, kKindRestoreGuard);
  if (!id) return std::unexpected(id.error());
  auto entry = resolve_catalogued_backup(db, *id);
  if (!entry) return std::unexpected(entry.error());
  if (auto chosen = ensure_secondary_dir_default(db); !chosen) return chosen;
  auto schedule = read_backup_schedule(db);
  if (!schedule) return std::unexpected(schedule.error());

  std::string copy_path;
  std::optional<std::string> second_folder;
  if (!schedule->secondary_dir.empty()) {
    auto copied = copy_to_second_disk(entry->path, schedule->secondary_dir, day);
    if (!copied) return std::unexpected(copied.error());
    copy_path = *copied;
    second_folder = schedule->secondary_dir;
  }
  auto done = db.run(
      "UPDATE scheduled_backup_runs SET status='ok',backup_id=?1,secondary_path=?2,detail='',finished_at=?3 "
      "WHERE run_date=?4",
      *id, copy_path, local_text(platform::wall_now()), day);
  if (!done) return db::refused(done.error());
  return prune_backups(db, second_folder, schedule->local_retention, schedule->secondary_retention);
}

}  // namespace

void run_daily_backup(const db::Connect& connect) {
  const platform::WallTime now = platform::wall_now();
  const platform::LocalTime at = platform::to_local(now);
  if (fmt::format("{:02}:{:02}", at.hour, at.minute) < kDueFrom) return;
  const std::string day = fmt::format("{:04}-{:02}-{:02}", at.year, at.month, at.day);
  // The back-off needs the database; when it does not open, the run's own open below fails in
  // its turn and says why.
  if (auto db = connect()) {
    auto paused = db->query_int(
        "SELECT EXISTS(SELECT 1 FROM scheduled_backup_runs WHERE run_date=?1 AND status='failed' AND "
        "finished_at>=?2)",
        day, local_text(now - kRetryPause));
    if (!paused || paused->value_or(0) != 0) return;
  }

  bool record_failure = false;
  auto db = connect();
  base::Outcome<void> outcome = !base::parse_iso_date(day) ? base::refuse(K::invalid_input, kBadDateText)
                    : !db                      ? db::refused(db.error())
                                               : run_the_day(*db, day, record_failure);
  if (outcome) return;
  if (record_failure)
    (void)db->run("UPDATE scheduled_backup_runs SET status='failed',detail=?1,finished_at=?2 WHERE run_date=?3",
                  first_chars(outcome.error().text, kDetailChars), local_text(platform::wall_now()), day);
  fmt::print(stderr, kFailedLine, day, outcome.error().text);
}

base::Outcome<std::string> copy_to_second_disk(const std::string& local_path, const std::string& folder,
                                                            const std::string& date) {
  if (!fs::path(folder).is_absolute()) return base::refuse(K::invalid_input, kNotAbsoluteText);
  if (auto made = platform::host_file_writes().make_folders(folder); !made)
    return base::refuse(K::unavailable, fmt::format("{}{}", kMakeFolderText, made.error().text));
  if (auto r = restrict_backup_folder(folder); !r) return std::unexpected(r.error());
  const std::string final_path = (fs::path(folder) / fmt::format("{}{}{}", kCopyPrefix, date, kCopySuffix)).string();
  const std::string temp = final_path + ".tmp";
  const std::string previous = final_path + ".previous";

  if (auto gone = remove_if_there(temp); !gone) return base::refuse(K::unavailable, fmt::format("{}{}", kOldTempText, gone.error().text));
  if (auto copied = platform::copy_to_new_private_file(local_path, temp); !copied) {
    const platform::CopyFault& f = copied.error();
    const std::string_view step = f.step == platform::CopyStep::open_source     ? kOpenLocalText
                                  : f.step == platform::CopyStep::create_target ? kCreateCopyText
                                  : f.step == platform::CopyStep::copy          ? kCopyText
                                                                                : kSyncText;
    return base::refuse(K::unavailable, fmt::format("{}{}", step, f.text));
  }
  if (auto v = verify_backup_file(temp); !v) return base::refuse(K::unavailable, fmt::format("{}{}", kCheckCopyText, v.error().text));
  auto local_digest = backup_file_digest(local_path);
  if (!local_digest) return std::unexpected(local_digest.error());
  auto copy_digest = backup_file_digest(temp);
  if (!copy_digest) return std::unexpected(copy_digest.error());
  if (*local_digest != *copy_digest) {
    (void)remove_if_there(temp);
    return base::refuse(K::conflict, kMismatchText);
  }

  // An earlier replacement stopped between its two renames: the day's copy is the previous one.
  auto& files = platform::host_file_writes();
  if (exists_here(previous) && !exists_here(final_path)) {
    if (auto back = files.replace_file(previous, final_path); !back)
      return base::refuse(K::unavailable, fmt::format("{}{}", kRecoverText, back.error().text));
  }
  if (exists_here(final_path)) {
    if (auto gone = remove_if_there(previous); !gone) return base::refuse(K::unavailable, fmt::format("{}{}", kClearPreviousText, gone.error().text));
    if (auto kept = files.replace_file(final_path, previous); !kept)
      return base::refuse(K::unavailable, fmt::format("{}{}", kProtectText, kept.error().text));
    if (auto placed = files.replace_file(temp, final_path); !placed) {
      (void)files.replace_file(previous, final_path);
      return base::refuse(K::unavailable, fmt::format("{}{}", kKeptOldText, placed.error().text));
    }
    if (auto gone = remove_if_there(previous); !gone) return base::refuse(K::unavailable, fmt::format("{}{}", kPreviousLeftText, gone.error().text));
  } else {
    if (auto placed = files.replace_file(temp, final_path); !placed)
      return base::refuse(K::unavailable, fmt::format("{}{}", kPlaceText, placed.error().text));
  }
  return final_path;
}

base::Outcome<void> prune_backups(db::Db& db, const std::optional<std::string>& folder,
                                               std::uint32_t local, std::uint32_t secondary) {
  auto backups = backup_folder(db);
  if (!backups) return std::unexpected(backups.error());
  auto old = db.query_rows(
      "SELECT r.run_date,r.backup_id,b.path FROM scheduled_backup_runs r JOIN migration_backups b ON "
      "b.id=r.backup_id WHERE r.status='ok' AND r.backup_id IS NOT NULL ORDER BY r.run_date DESC LIMIT -1 OFFSET ?1",
      local);
  if (!old) return db::refused(old.error());
  for (const db::Row& row : *old) {
    if (!path_inside_folder(*backups, row[2].s)) return base::refuse(K::forbidden, kOutsideText);
    if (auto gone = remove_if_there(row[2].s); !gone) return base::refuse(K::unavailable, fmt::format("{}{}", kPruneLocalText, gone.error().text));
    if (auto d = db.run("DELETE FROM migration_backups WHERE id=?1 AND label LIKE '每日自動備份 · %'", row[1].i); !d)
      return db::refused(d.error());
    if (auto u = db.run("UPDATE scheduled_backup_runs SET backup_id=NULL WHERE run_date=?1", row[0].s); !u)
      return db::refused(u.error());
  }
  if (!folder) return {};

  std::error_code ec;
  fs::directory_iterator it(*folder, ec);
  if (ec) return base::refuse(K::unavailable, fmt::format("{}{}", kListCopiesText, ec.message()));
  std::vector<std::string> copies;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::refuse(K::unavailable, fmt::format("{}{}", kListCopiesText, ec.message()));
    const std::string name = it->path().filename().string();
    if (name.starts_with(kCopyPrefix) && name.ends_with(kCopySuffix)) copies.push_back(name);
  }
  std::sort(copies.begin(), copies.end(), std::greater<>());
  for (std::size_t i = secondary; i < copies.size(); ++i)
    if (auto gone = remove_if_there((fs::path(*folder) / copies[i])); !gone) return base::refuse(K::unavailable, fmt::format("{}{}", kPruneCopyText, gone.error().text));
  return {};
}

}  // namespace backup_restore
