/*
 * Writes a scanned plan into the database and reports the result as one text. apply_legacy_plan
 * holds the transaction: zones, holidays, controllers, people, dropped cards, events and punches
 * go in that order, and the first failure returns before the commit. whole_import puts the
 * fingerprint check and a backup in front of it, and the switch source record and a second backup
 * behind it. Steps after the commit cannot undo the import, so their failures are ignored or told
 * in the message instead of being returned as errors.
 */
#include "legacy_migration/legacy_apply.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "punches/punch_writer.h"
#include "auth/audit.h"
#include "backup_restore/backups.h"
#include "base/strings.h"
#include "devices/endpoints.h"
#include "event/access_events.h"
#include "legacy/punch_files.h"
#include "legacy_migration/legacy_plan.h"
#include "legacy_migration/legacy_zone_store.h"
#include "legacy_migration/switch_source.h"
#include "people_import/import_apply.h"
#include "people_import/import_person_writes.h"
#include "timezones/holidays.h"

namespace legacy_migration {
namespace {

constexpr std::string_view kNoPeopleText = "未選取人員檔";
constexpr const char* kDevicesText =
    "\n卡機：新增 {} 台、已存在略過 {} 台。新增的卡機先設為停用，到「切換到 Orvi」頁唯讀偵測型號後再啟用；沒有寫入任何卡機。";
constexpr const char* kUnboundText =
    "\n另有 {} 台卡機在這台電腦找不到 701 連線設定（從別台電腦拷貝的資料夾），請到「切換到 Orvi」頁補上 IP 或 COM。";
constexpr const char* kSummaryText =
    "{}\n歷史通行事件：新增 {} 筆、已存在略過 {} 筆。每日考勤打卡：新增 {} 筆、已存在略過 {} 筆。701 通行時段：新增 {} "
    "個、更新 {} 個、保留現況 {} 個。一般假日：新增 {} 個、更新 {} 個、保留現況 {} 個。特殊假日：不匯入（{} "
    "個）。人員、設定、事件與考勤資料已在同一交易完成；沒有寫入任何卡機。{}";
constexpr const char* kMsgAuditTarget = "events={};inserted={};existing={}";
constexpr const char* kDutAuditTarget = "rows={};inserted={}";
constexpr std::string_view kMsgAudit = "701server_msg_import";
constexpr std::string_view kDutAudit = "701server_dut_import";
constexpr std::string_view kFieldDroppedAudit = "701_import_field_dropped";

constexpr std::string_view kFingerprintChanged = "來源檔案在預覽後有變動；為避免匯入預覽以外的資料，請重新掃描並確認";
constexpr const char* kBeforeBackupFailed = "匯入前安全備份失敗，因此沒有匯入資料：{}";
constexpr const char* kRolledBack = "匯入交易已回復，沒有留下部分匯入資料。匯入前安全備份 #{} 已保留。原因：{}";
constexpr std::string_view kBeforeLabel = "701 整體匯入前";
constexpr std::string_view kAfterLabel = "701 整體匯入完成";
constexpr std::string_view kBeforeKind = "import_before";
constexpr std::string_view kAfterKind = "import_after";
constexpr const char* kAdjustedText = "\n人照常匯入、但有 {} 個欄位和別人重複而未帶入（請到人員頁補設）：\n- {}";
constexpr const char* kSkippedText = "\n略過 {} 項不符合的資料（其餘已匯入）：\n- {}";
constexpr const char* kBackupsDone =
    "\n安全備份已完成並驗證：匯入前 #{}、匯入完成 #{}。可在本頁「匯入備份與還原」還原整份資料庫。";
constexpr const char* kAfterBackupFailed =
    "\n資料匯入已成功提交；匯入前安全備份 #{} 可用，但匯入完成快照建立失敗：{}。請勿重複匯入，先查看備份清單。";
constexpr std::string_view kListJoin = "\n- ";
// These two limits shorten only the lists: the counts shown in the message come from the full
// vectors, so 45 adjusted fields are reported as 45 with the first 30 listed.
constexpr std::size_t kAuditTexts = 200;
constexpr std::size_t kMessageTexts = 30;

// Joins at most `first` texts; the separator goes only between texts, so an empty list gives an
// empty string.
std::string joined(const std::vector<std::string>& texts, std::size_t first, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < texts.size() && i < first; ++i) {
    if (i) out += sep;
    out += texts[i];
  }
  return out;
}

// Copies the scanned door groups into the type the people import takes, keeping the order of
// groups and doors.
std::vector<people_import::LegacyGroupDef> group_defs(const std::vector<legacy::LegacyDoorGroup>& groups) {
  std::vector<people_import::LegacyGroupDef> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    people_import::LegacyGroupDef def{g.number, g.name, {}};
    for (const auto& d : g.doors) def.doors.push_back({d.number, d.name});
    out.push_back(std::move(def));
  }
  return out;
}

struct DeviceCounts {
  std::size_t created = 0, present = 0;
};

// Adds the plan's controllers as retired rows with an unconfirmed model, so that an imported
// machine does not count as active yet. A device key that already exists keeps its row as it is.
// Controllers without a known connection go to a table of their own.
base::Outcome<DeviceCounts> store_controllers(db::Db& db, const LegacyImportPlan& plan) {
  DeviceCounts counts;
  if (auto s = people_import::ensure_legacy_batch_devices_table(db); !s) return db::refused(s.error());
  // A temporary table lives as long as the connection, so the keys of an earlier run on it have to
  // go before this run adds its own.
  if (auto s = db.exec("DELETE FROM temp.legacy_701_batch_devices"); !s) return db::refused(s.error());
  for (const auto& c : plan.controllers) {
    const std::string key = devices::format_device_key(c.address, c.node);
    auto added = db.run_cached(
        "INSERT OR IGNORE INTO configured_devices(device_key,address,node,name,model,retired_at,model_confirmed) "
        "VALUES(?1,?2,?3,?4,'E',datetime('now'),0)",
        key, c.address, static_cast<unsigned>(c.node), c.name);
    if (!added) return db::refused(added.error());
    // The insert reports the rows it added: 1 for a new key, 0 when the key was there and the
    // insert was ignored. A key that appears twice in the plan therefore counts once as created
    // and once as present.
    ++(*added > 0 ? counts.created : counts.present);
    // Written for new and existing controllers alike, so the batch table names the machines of the
    // whole plan and not just the added ones.
    if (auto s = db.run_cached("INSERT OR IGNORE INTO temp.legacy_701_batch_devices(device_key) VALUES(?1)", key); !s)
      return db::refused(s.error());
  }
  if (counts.created > 0) {
    if (auto s = db.run("INSERT OR IGNORE INTO device_config_meta(id) VALUES(1)"); !s) return db::refused(s.error());
  }
  // Area and node identify the row, so a repeated import only renames it and does not add a second
  // one.
  for (const auto& c : plan.unbound_controllers) {
    auto s = db.run_cached(
        "INSERT INTO legacy_unbound_controllers(area,node,name) VALUES(?1,?2,?3) ON CONFLICT(area,node) DO UPDATE SET "
        "name=excluded.name",
        static_cast<unsigned>(c.area), static_cast<unsigned>(c.node), c.name);
    if (!s) return db::refused(s.error());
  }
  return counts;
}

struct Added {
  std::size_t added = 0, present = 0;
};

// Stores each event that is not there yet and counts the rest as present, so the same files can be
// imported again without doubling the history. The audit entry is written through the same
// connection inside the caller's transaction and disappears with it on a rollback.
base::Outcome<Added> store_events(db::Db& db, const LegacyImportPlan& plan, const EventEnrichment& enrichment,
                                               std::optional<std::int64_t> actor) {
  Added n;
  for (const auto& e : plan.events) {
    // Looks for the same event under whatever source it was stored; the store call below may still
    // decline an event, and that one is counted as present too.
    auto exists = legacy_event_exists(db, e);
    if (!exists) return db::refused(exists.error());
    if (*exists) {
      ++n.present;
      continue;
    }
    auto stored = event::store_access_event(db, e, std::nullopt, kMessageSource);
    if (!stored) return db::refused(stored.error());
    if (!*stored) {
      ++n.present;
      continue;
    }
    // Has to follow the insert directly, because the enrichment finds its row as the newest one
    // with the event's values.
    if (auto s = enrich_imported_event(db, e, enrichment); !s) return db::refused(s.error());
    ++n.added;
  }
  if (!plan.events.empty()) {
    auto s =
        auth::write_audit(db, actor, kMsgAudit, fmt::format(kMsgAuditTarget, plan.events.size(), n.added, n.present),
                          auth::AuditWord::ok);
    if (!s) return db::refused(s.error());
  }
  return n;
}

// Parses the punch text again and inserts punch by punch. Empty text returns zero counts and
// leaves no audit entry; text that yields no punches still leaves one with rows=0.
base::Outcome<Added> store_punches(db::Db& db, std::string_view punch_text, std::optional<std::int64_t> actor) {
  Added n;
  if (punch_text.empty()) return n;
  std::vector<std::string> warnings;
  const auto punches = legacy::parse_punch_text(punch_text, warnings);
  for (const auto& p : punches) {
    auto added = punches::insert_punch(db, p.user_no, p.date, p.time, kPunchFileSource);
    if (!added) return db::refused(added.error());
    if (*added) ++n.added;
  }
  // The parser has already dropped repeats, so the difference is what the table held before: 100
  // punches with 40 added leaves 60 present.
  n.present = punches.size() - n.added;
  auto s = auth::write_audit(db, actor, kDutAudit, fmt::format(kDutAuditTarget, punches.size(), n.added),
                             auth::AuditWord::ok);
  if (!s) return db::refused(s.error());
  return n;
}

// Texts made only of blanks count as empty. Special holidays keep a plan from being empty although
// the run merely reports their number, while dropped cards and door groups alone do not make a
// plan worth running.
bool nothing_to_import(const LegacyImportPlan& p) {
  return base::trim_ascii(p.people_text).empty() && base::trim_ascii(p.punch_text).empty() && p.time_zones.empty() &&
         p.holidays.empty() && p.special_holidays.empty() && p.events.empty() && p.controllers.empty() &&
         p.unbound_controllers.empty();
}

// The overload with an error code does not throw; a path that cannot be examined counts as no
// folder.
bool folder_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

// Moves three members out, so the caller must not read them from `plan` afterwards; the remaining
// members stay usable.
EventEnrichment take_event_enrichment(LegacyImportPlan& plan) {
  EventEnrichment e = new_event_enrichment();
  e.event_receipt_times = std::move(plan.event_receipt_times);
  e.door_names = std::move(plan.door_names);
  e.alias_by_position = std::move(plan.alias_by_position);
  return e;
}

// Runs all steps in one transaction. Every early return leaves before the commit, which is why no
// step may commit by itself and why the summary is put together only after the commit succeeded.
base::Outcome<std::string> apply_legacy_plan(db::Db& db, const LegacyImportPlan& plan,
                                             const EventEnrichment& enrichment, bool update,
                                             std::optional<std::int64_t> actor, base::Date today) {
  if (nothing_to_import(plan)) return base::refuse(base::RefusalKind::invalid_input, kNothingToImportText);
  // It reads (existence checks) before it writes, beside other writers.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto zones = store_legacy_zones(db, plan.time_zones, update);
  if (!zones) return db::refused(zones.error());
  auto holidays = store_legacy_holidays(db, plan.holidays, update, today);
  if (!holidays) return db::refused(holidays.error());
  auto devices = store_controllers(db, plan);
  if (!devices) return std::unexpected(devices.error());
  std::string device_text;
  // This sentence is added whenever the plan has controllers, even if all of them existed already.
  if (!plan.controllers.empty()) device_text = fmt::format(kDevicesText, devices->created, devices->present);
  if (!plan.unbound_controllers.empty()) device_text += fmt::format(kUnboundText, plan.unbound_controllers.size());

  std::string people_text(kNoPeopleText);
  if (!base::trim_ascii(plan.people_text).empty()) {
    // Card machines come first: the door groups attach to this run's still disabled machines.
    auto people = people_import::import_people_apply(db, plan.people_text, update, people_import::ImportFill::keep, actor,
                                                     group_defs(plan.groups));
    // Keeps the people step's own text but gives the refusal the kind invalid_input, whatever the
    // cause was.
    if (!people) return base::refuse(base::RefusalKind::invalid_input, people.error().text);
    people_text = std::move(*people);
  }
  // One row per user position: a later import replaces the card, the owner and the time instead of
  // keeping a history.
  for (const auto& d : plan.dropped_cards) {
    auto s = db.run_cached(
        "INSERT INTO legacy_card_dropped(user_no,card,owner) VALUES(?1,?2,?3) ON CONFLICT(user_no) DO UPDATE SET "
        "card=excluded.card,owner=excluded.owner,created_at=datetime('now')",
        d.user_no, d.card, d.owner);
    if (!s) return db::refused(s.error());
  }
  auto events = store_events(db, plan, enrichment, actor);
  if (!events) return std::unexpected(events.error());
  auto punches = store_punches(db, plan.punch_text, actor);
  if (!punches) return std::unexpected(punches.error());
  if (auto s = tx->commit(); !s) return db::refused(s.error());
  return fmt::format(kSummaryText, people_text, events->added, events->present, punches->added, punches->present,
                     zones->created, zones->updated, zones->kept, holidays->created, holidays->updated, holidays->kept,
                     plan.special_holidays.size(), device_text);
}

// Builds a plan that holds only the two texts, so the zone, holiday, controller and event loops
// have nothing to do. There is no fingerprint check and no backup on this path; a caller that
// wants them uses the whole import.
base::Outcome<std::string> apply_legacy_folder(db::Db& db, std::string_view people_text,
                                               std::string_view punch_text, bool update,
                                               std::optional<std::int64_t> actor) {
  LegacyImportPlan plan;
  plan.people_text = people_text;
  plan.punch_text = punch_text;
  return apply_legacy_plan(db, plan, new_event_enrichment(), update, actor, timezones::local_today());
}

namespace {

// Takes the result of building the plan, failed or not, so both public overloads share one
// sequence of checks, backups and messages.
base::Outcome<std::string> whole_import(db::Db& db, base::Outcome<LegacyImportPlan> built,
                                        std::string_view fingerprint, bool update,
                                        std::optional<std::int64_t> actor) {
  if (!built) return std::unexpected(built.error());
  LegacyImportPlan& plan = *built;
  // Checked before the backup, so a source that changed since the preview is turned away without
  // anything being written here.
  if (plan.fingerprint != fingerprint) return base::refuse(base::RefusalKind::conflict, kFingerprintChanged);
  // Made outside the transaction and before it: the snapshot holds the state without the import,
  // and it remains when the import is rolled back. Without it the import does not start.
  auto before = backup_restore::create_backup(db, kBeforeLabel, kBeforeKind);
  if (!before)
    return base::refuse(base::RefusalKind::unavailable, fmt::format(kBeforeBackupFailed, before.error().text));
  // Read once, so the holidays and the switch source record use the same day even if midnight
  // passes during the run.
  const base::Date today = timezones::local_today();
  const EventEnrichment enrichment = take_event_enrichment(plan);
  auto summary = apply_legacy_plan(db, plan, enrichment, update, actor, today);
  if (!summary)
    return base::refuse_as(summary.error(), fmt::format(kRolledBack, *before, summary.error().text));

  const std::string server_dir(base::trim_ascii(plan.server_dir));
  // The import is committed by now, so a failed record is ignored; returning an error would tell
  // the user that nothing was imported.
  if (!server_dir.empty() && folder_exists(server_dir)) (void)write_switch_source(db, server_dir, today);

  std::string message = std::move(*summary);
  if (!plan.adjusted.empty()) {
    (void)auth::write_audit(db, actor, kFieldDroppedAudit, joined(plan.adjusted, kAuditTexts, base::kClauseJoin),
                            auth::AuditWord::ok);
    message += fmt::format(kAdjustedText, plan.adjusted.size(), joined(plan.adjusted, kMessageTexts, kListJoin));
  }
  if (!plan.skipped.empty())
    message += fmt::format(kSkippedText, plan.skipped.size(), joined(plan.skipped, kMessageTexts, kListJoin));
  // If this backup fails the answer is still a success with a warning, because the data is already
  // in place and a failure could lead to a second import.
  auto after = backup_restore::create_backup(db, kAfterLabel, kAfterKind);
  message += after ? fmt::format(kBackupsDone, *before, *after)
                   : fmt::format(kAfterBackupFailed, *before, after.error().text);
  return message;
}

}  // namespace

// Builds the plan afresh from the request; nothing from the preview is used except its
// fingerprint, which must match the new plan.
base::Outcome<std::string> switchover_whole_import(db::Db& db, const LegacyScanRequest& request,
                                                   std::string_view fingerprint, bool update,
                                                   std::optional<std::int64_t> actor) {
  return whole_import(db, build_legacy_import_plan(db, request, update), fingerprint, update, actor);
}

// `read_area` matters only while the plan is built; the sequence after that is the same.
base::Outcome<std::string> switchover_whole_import(db::Db& db, const LegacyScanRequest& request,
                                                   std::string_view fingerprint, bool update,
                                                   std::optional<std::int64_t> actor,
                                                   const legacy::AreaConnectionReader& read_area) {
  return whole_import(db, build_legacy_import_plan(db, request, update, read_area), fingerprint, update, actor);
}

}  // namespace legacy_migration
