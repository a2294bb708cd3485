// The three switchover steps that change data: binding an area, the catch-up and the activation.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "punches/punch_writer.h"
#include "auth/audit.h"
#include "backup_restore/collection_hold.h"
#include "base/strings.h"
#include "db/settings.h"
#include "devices/change_seq.h"
#include "devices/device_register.h"
#include "devices/endpoints.h"
#include "event/access_events.h"
#include "legacy/install_files.h"
#include "legacy/punch_files.h"
#include "legacy_migration/legacy_apply.h"
#include "legacy_migration/legacy_events.h"
#include "legacy_migration/legacy_scan.h"
#include "legacy_migration/switch_source.h"
#include "legacy_migration/switchover.h"
#include "timezones/holidays.h"

namespace legacy_migration {
namespace {

constexpr std::string_view kBadArea = "區域編號無效";
constexpr std::string_view kNeedPort = "請填 IP（例如 192.168.1.20 或 192.168.1.20:1621）或 COM 埠（例如 COM3）";
constexpr std::string_view kNothingUnbound = "這個區域沒有待補連線的卡機，請重新整理";
constexpr auto kBindAuditTarget = "area={:02} port={}";
constexpr auto kBindAuditOutcome = "created={};existing={};groups={}";
constexpr std::string_view kBindAudit = "switch_bind_area";
constexpr auto kBound = "區域 {:02}：新增 {} 台卡機（停用、型號待偵測）{}{}";
constexpr auto kBoundExisting = "、{} 台已存在";
constexpr auto kBoundGroups = "；{} 個 701 門組已補上這些卡機";

constexpr std::string_view kNoRecord = "沒有 701 匯入紀錄，不需要補匯";
constexpr auto kNoServerFolder = "找不到 701Server 資料夾：{}";
constexpr std::string_view kAreaWarningPrefix = "701 區域";
constexpr std::string_view kCatchUpAudit = "701_switch_catch_up";
constexpr auto kCatchUpAuditTarget = "from={};events_new={};events_existing={};punches_new={};punches={}";
constexpr auto kCaughtUp =
    "已補匯 {} 起的 701 紀錄：通行事件新增 {} 筆（已有 {} 筆略過）、考勤打卡新增 {} 筆（已有 {} 筆略過）。人員、門組、卡機都沒動。";
constexpr auto kCaughtUpSkipped = " 略過 {} 項讀不到或不符合的資料。";

constexpr std::string_view kNoKeys = "請勾選要開始收取的卡機";
constexpr std::string_view kKeyGone = "有卡機已不存在，請重新整理";
constexpr std::string_view kKeyUnconfirmed = "有卡機的型號還沒確認，不能啟用：請先偵測型號，讀不到再手選";
constexpr auto kEnabled = "已啟用 {} 台卡機，開始唯讀收取紀錄。";
constexpr std::string_view kHoldReleased = "701 匯入造成的收取暫停已解除。";
constexpr std::string_view kSwipeHint = "請現場刷一張卡，下面會即時出現那筆紀錄。";
constexpr std::string_view kActivateAudit = "switch_activate";
constexpr auto kActivateOutcome = "enabled={}";

constexpr std::uint8_t kAreaCount = 16;

struct BindCounts {
  std::size_t created = 0, existing = 0, groups = 0;
};

base::Outcome<BindCounts> bind_rows(db::Db& db, std::uint8_t area, std::string_view port) {
  auto rows = db.query_rows("SELECT node,name FROM legacy_unbound_controllers WHERE area=?1 ORDER BY node",
                            static_cast<unsigned>(area));
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(base::RefusalKind::conflict, kNothingUnbound);
  BindCounts n;
  for (const auto& r : *rows) {
    const auto node = static_cast<std::uint8_t>(r[0].i);
    auto address = legacy::legacy_port_endpoint(port, node);
    if (!address) return base::refuse(base::RefusalKind::conflict, address.error().text);
    const std::string key = devices::format_device_key(*address, node);
    auto inserted = db.run(
        "INSERT OR IGNORE INTO configured_devices(device_key,address,node,name,model,retired_at,model_confirmed) "
        "VALUES(?1,?2,?3,?4,'E',datetime('now'),0)",
        key, *address, static_cast<unsigned>(node), r[1].s);
    if (!inserted) return db::refused(inserted.error());
    ++(*inserted > 0 ? n.created : n.existing);
    auto groups = db.query_rows(
        "SELECT m.group_id FROM legacy_group_missing_doors m JOIN access_groups g ON g.id=m.group_id WHERE m.node=?1",
        static_cast<unsigned>(node));
    if (!groups) return db::refused(groups.error());
    for (const auto& g : *groups) {
      auto joined = db.run("INSERT OR IGNORE INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,65535)",
                           g[0].i, key);
      if (!joined) return db::refused(joined.error());
      n.groups += static_cast<std::size_t>(*joined);
      auto done = db.run("DELETE FROM legacy_group_missing_doors WHERE group_id=?1 AND node=?2", g[0].i,
                         static_cast<unsigned>(node));
      if (!done) return db::refused(done.error());
    }
  }
  return n;
}

bool folder_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

struct CatchUpCounts {
  std::size_t events_new = 0, events_existing = 0, punches_new = 0, punches_read = 0;
};

base::Outcome<CatchUpCounts> store_caught_up(db::Db& db, const LegacyImportPlan& plan,
                                             const EventEnrichment& enrichment,
                                             const std::vector<legacy::LegacyPunch>& punches) {
  CatchUpCounts n;
  for (const auto& e : plan.events) {
    auto exists = legacy_event_exists(db, e);
    if (!exists) return db::refused(exists.error());
    if (*exists) {
      ++n.events_existing;
      continue;
    }
    auto stored = event::store_access_event(db, e, std::nullopt, kMessageSource);
    if (!stored) return db::refused(stored.error());
    if (!*stored) {
      ++n.events_existing;
      continue;
    }
    if (auto s = enrich_imported_event(db, e, enrichment); !s) return db::refused(s.error());
    ++n.events_new;
  }
  for (const auto& p : punches) {
    auto added = punches::insert_punch(db, p.user_no, p.date, p.time, kPunchFileSource);
    if (!added) return db::refused(added.error());
    if (*added) ++n.punches_new;
  }
  n.punches_read = punches.size();
  return n;
}

}  // namespace

base::Outcome<std::string> bind_area(db::Db& db, std::string_view area_text, std::string_view port_text,
                     std::optional<std::int64_t> actor) {
  const auto area = base::parse_u8(area_text);
  if (!area || *area >= kAreaCount) return base::refuse(base::RefusalKind::invalid_input, kBadArea);
  const std::string port(base::trim_ascii(port_text));
  if (port.empty()) return base::refuse(base::RefusalKind::conflict, kNeedPort);
  // It reads the waiting rows before it writes, beside event collection's writes.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto n = bind_rows(db, *area, port);
  if (!n) return std::unexpected(n.error());
  if (auto s = db.run("DELETE FROM legacy_unbound_controllers WHERE area=?1", static_cast<unsigned>(*area)); !s)
    return db::refused(s.error());
  if (auto s = db.run("INSERT OR IGNORE INTO device_config_meta(id) VALUES(1)"); !s) return db::refused(s.error());
  if (auto s = auth::write_audit(
          db, actor, kBindAudit, fmt::format(kBindAuditTarget, *area, port),
          auth::AuditOutcome::detail(fmt::format(kBindAuditOutcome, n->created, n->existing, n->groups)));
      !s)
    return db::refused(s.error());
  if (auto s = tx->commit(); !s) return db::refused(s.error());
  devices::bump_change_seq();
  return fmt::format(kBound, *area, n->created, n->existing > 0 ? fmt::format(kBoundExisting, n->existing) : "",
                     n->groups > 0 ? fmt::format(kBoundGroups, n->groups) : "");
}

base::Outcome<std::string> catch_up(db::Db& db, std::optional<std::int64_t> actor) {
  const auto record = read_switch_source(db);
  if (!record) return base::refuse(base::RefusalKind::conflict, kNoRecord);
  const std::string server_dir(base::trim_ascii(base::json_text_member(*record, "server_dir")));
  const std::string from = catch_up_start_date(record, timezones::local_today());
  if (server_dir.empty() || base::has_control_char(server_dir) || !folder_exists(server_dir))
    return base::refuse(base::RefusalKind::conflict, fmt::format(kNoServerFolder, server_dir));

  LegacyScanRequest request;
  request.server_dir = server_dir;
  request.date_from = read_scan_day(from);  // and no last day
  auto plan = scan_legacy_folders(request);
  if (!plan) return base::refuse(base::RefusalKind::conflict, plan.error().text);

  std::vector<std::string> skipped;
  for (const auto& s : plan->skipped)
    if (!s.starts_with(kAreaWarningPrefix)) skipped.push_back(s);
  std::ranges::sort(skipped);
  skipped.erase(std::unique(skipped.begin(), skipped.end()), skipped.end());
  const auto punches = legacy::parse_punch_text(plan->punch_text, skipped);
  const EventEnrichment enrichment = take_event_enrichment(*plan);

  // The duplicate checks read before the writes, beside event collection's writes.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto n = store_caught_up(db, *plan, enrichment, punches);
  if (!n) return std::unexpected(n.error());
  const std::size_t punches_present = n->punches_read > n->punches_new ? n->punches_read - n->punches_new : 0;
  if (auto s = auth::write_audit(
          db, actor, kCatchUpAudit,
          fmt::format(kCatchUpAuditTarget, from, n->events_new, n->events_existing, n->punches_new, n->punches_read),
          auth::AuditWord::ok);
      !s)
    return db::refused(s.error());
  if (auto s = tx->commit(); !s) return db::refused(s.error());
  if (auto s = mark_caught_up(db, timezones::local_today()); !s) return std::unexpected(s.error());

  std::string message = fmt::format(kCaughtUp, from, n->events_new, n->events_existing, n->punches_new, punches_present);
  if (!skipped.empty()) message += fmt::format(kCaughtUpSkipped, skipped.size());
  return message;
}

base::Outcome<std::string> activate(db::Db& db, std::string_view keys_text, std::optional<std::int64_t> actor) {
  std::vector<std::string> keys;
  for (auto piece : base::split(keys_text, ',')) {
    const auto key = base::trim_ascii(piece);
    if (!key.empty()) keys.emplace_back(key);
  }
  if (keys.empty()) return base::refuse(base::RefusalKind::conflict, kNoKeys);
  for (const auto& key : keys) {
    auto rows = db.query_rows("SELECT model_confirmed,retired_at IS NOT NULL FROM configured_devices WHERE device_key=?1",
                              key);
    if (!rows) return db::refused(rows.error());
    if (rows->empty()) return base::refuse(base::RefusalKind::conflict, kKeyGone);
    if (rows->front()[0].i == 0) return base::refuse(base::RefusalKind::conflict, kKeyUnconfirmed);
  }
  auto baseline = db.query_int("SELECT COALESCE(MAX(id),0) FROM access_events");
  if (!baseline) return db::refused(baseline.error());

  std::size_t enabled = 0;
  for (const auto& key : keys) {
    auto retired = db.query_int("SELECT retired_at IS NOT NULL FROM configured_devices WHERE device_key=?1", key);
    if (!retired) return db::refused(retired.error());
    if (!*retired || **retired == 0) continue;
    if (auto s = devices::enable_device(db, key); !s) return base::refuse(base::RefusalKind::conflict, s.error().text);
    ++enabled;
  }
  std::string message = fmt::format(kEnabled, enabled);

  auto pending = backup_restore::legacy_install_hold_pending(db);
  if (!pending) return std::unexpected(pending.error());
  if (*pending) {
    auto resumed = backup_restore::resume_collection_after_legacy_import(db, actor);
    if (!resumed) return std::unexpected(resumed.error());
    message += kHoldReleased;
  }
  if (auto s = db::upsert_app_setting(db, kSwitchoverBaselineKey, std::to_string(baseline->value_or(0))); !s)
    return base::refuse(base::RefusalKind::storage, s.error());
  if (auto s = db::upsert_app_setting(db, kSwitchoverDoneAtKey, db::local_now_text()); !s)
    return base::refuse(base::RefusalKind::storage, s.error());
  std::string joined;
  for (const auto& key : keys) {
    if (!joined.empty()) joined += ',';
    joined += key;
  }
  (void)auth::write_audit(db, actor, kActivateAudit, joined,
                          auth::AuditOutcome::detail(fmt::format(kActivateOutcome, enabled)));
  message += kSwipeHint;
  return message;
}

}  // namespace legacy_migration
