/*
 * Applies the console's changes to the card-machine register: save, door settings, retire, restore
 * and delete. A save does its slow and refusable work first (parsing, serial probe, form checks),
 * then changes its rows in one immediate transaction through write_device_rows, where a refusal
 * returns before the commit and leaves nothing changed. The device key is built from address and
 * node, so moving a machine also changes the key that other tables hold. Busy checks are data, a
 * query with its text, which first_busy runs for edits and deletion alike. The change sequence is
 * bumped after the rows are in place.
 */
#include "devices/device_admin.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "auth/audit.h"
#include "base/json.h"
#include "base/strings.h"
#include "devices/change_seq.h"
#include "devices/device_register.h"
#include "devices/endpoints.h"
#include "devices/positions.h"
#include "devices/probe_health.h"
#include "devices/reachability.h"
#include "devices/user_capacity.h"
#include "protocol/branch_link.h"
#include "protocol/exchange.h"
#include "protocol/model_probe.h"
#include "protocol/transport.h"

namespace devices {
namespace {

constexpr std::string_view kDeviceGoneText = "原設備已不存在，請重新載入";
constexpr auto kModelMismatchText = "此站號回應為 {} 系列，和表單型號不符。請確認要連的是原卡機。";
constexpr std::string_view kNoBranchText = "找不到這家分店，請重新整理後再選";
constexpr std::string_view kNameText = "設備名稱必填，最多 60 字";
constexpr std::string_view kModelText = "請選擇卡機型號";
constexpr std::string_view kAreaText = "區域名稱最多 60 字";
constexpr std::string_view kDuplicateText = "相同連線位置與站號已存在";
constexpr std::string_view kKeyTakenText = "新連線位置與站號已有其他設備使用，請先核對設備清單";
constexpr std::string_view kGroupConflictText = "新連線位置與既有門組設定衝突；請先整理該門組設定";
constexpr auto kSavedAfterProbeText = "已儲存，站號 {} 的 {} 系列卡機有回應。";
constexpr std::string_view kSavedText = "卡機設定已儲存。";
constexpr auto kCapacityWarningText = "注意：有 {} 位人員的用戶位置超過 1,023，H 系列卡機存不下，請把他們改到 1,023 以內";
constexpr std::string_view kDoorSavedText = "已儲存門名與方向；未寫入卡機";
constexpr std::string_view kDoorAuditAction = "device_door_save";
// Limit for the trimmed name and area, as base::char_count counts them.
constexpr std::size_t kTextLimit = 60;
// Only a warning hangs on this: an H machine is saved even when people sit above it.
constexpr std::uint32_t kHSeriesLastPosition = 1023;
// The one hold reason that switching a machine to H clears by itself; a hold with another reason
// keeps blocking the edit.
constexpr std::string_view kModelMismatchHold = "model_mismatch_e";

constexpr std::string_view kRetiredText = "設備已停用：停止輪詢，保留設定與歷史；卡機記憶體未清除";
constexpr std::string_view kRestoredText = "設備已重新啟用：恢復唯讀輪詢，原有系統設定仍保留";
constexpr std::string_view kNoDeviceText = "設備不存在，請重新載入";
constexpr std::string_view kAlreadyRetiredText = "設備已停用";
constexpr std::string_view kUnknownActionText = "未知的操作";

constexpr std::string_view kPickDeviceText = "請先選擇要刪除的設備";
constexpr std::string_view kBackupLabel = "刪除設備前安全還原點";
constexpr std::string_view kBackupFailedText = "刪除前備份未完成，設備未刪除：";
constexpr auto kNotDeletedText = "設備未刪除（已建立安全還原點編號 {}）：{}";
constexpr std::string_view kRetireFirstText = "請先停用設備，再確認刪除";
constexpr std::string_view kDeleteBusyText = "設備仍有未完成或結果不明的工作；先完成核對後再刪除";
constexpr std::string_view kStateChangedText = "設備狀態已變更，請重新載入";
constexpr auto kDeletedText =
    "設備設定已移除，刪除前安全還原點編號 {}。歷史通行與開門紀錄保留；控制器內的人員資料未清除，重新使用前請另行核對。";
constexpr std::string_view kDeleteAuditAction = "device_delete";
constexpr std::string_view kDeleteAuditOutcome =
    "host_configuration_removed;controller_memory_unchanged;history_preserved";

// One check of what keeps a card machine busy: the query (device key as ?1) and its refusal.
struct BusyCheck {
  // Must yield one integer; anything but zero means busy.
  std::string_view sql;
  std::string_view text;
};

// An advance counts only in these four states, while a hold row counts whatever its reason.
constexpr std::string_view kCollectionBusySql =
    "SELECT EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND state IN "
    "('prepared','inflight','acknowledged','uncertain')) OR EXISTS(SELECT 1 FROM queue_holds WHERE device=?1)";
// Checked for edits only; deletion removes pending attempts together with the machine.
constexpr std::string_view kUploadBusySql =
    "SELECT EXISTS(SELECT 1 FROM device_upload_attempts WHERE device_key=?1 AND state='pending')";
constexpr std::string_view kScanBusySql =
    "SELECT EXISTS(SELECT 1 FROM device_scans WHERE device_key=?1 AND state='reading')";
// Paused and uncertain items block too, as they may still be resumed or need checking against this
// key.
constexpr std::string_view kApplyBusySql =
    "SELECT EXISTS(SELECT 1 FROM apply_items WHERE device_key=?1 AND state IN "
    "('queued','running','review','paused','uncertain'))";
constexpr std::string_view kFingerprintBusySql =
    "SELECT EXISTS(SELECT 1 FROM fingerprint_job_items WHERE target_device=?1 AND state IN "
    "('queued','running','reconcile_queued','review','paused','uncertain'))";

// The order decides which text is shown, since first_busy stops at the first hit: with both a hold
// and a running scan, the text about event collection appears.
constexpr std::array<BusyCheck, 5> kEditBusyChecks = {{
    {kCollectionBusySql, "此卡機的事件收取已暫停或結果不明；請先在總覽待辦處理，再修改連線或型號"},
    {kUploadBusySql, "此卡機有人員寫入尚未讀回核對；請先在「同步卡機」完成核對，再修改連線或型號"},
    {kScanBusySql, "此卡機正在讀取人員資料；請稍候完成，再修改連線或型號"},
    {kApplyBusySql, "此卡機有未完成的套用工作；請先在「同步卡機」完成或取消，再修改連線或型號"},
    {kFingerprintBusySql, "此卡機有未完成的指紋工作；請先在「指紋」完成或取消，再修改連線或型號"},
}};

// The per-machine statistics that a key or model change makes meaningless.
constexpr std::array<std::string_view, 2> kKeyedByDeviceKey = {"device_clock", "device_probe_health"};
// Kept apart from the list above because these tables name their key column source_device.
constexpr std::array<std::string_view, 3> kKeyedBySourceDevice = {"event_transport_health", "event_transport_detail",
                                                                   "device_poll_stats"};

using base::RefusalKind;

// The first busy check that finds something: its text; none when the machine is free.
db::Result<std::optional<std::string_view>> first_busy(db::Db& db, std::string_view key,
                                                       std::span<const BusyCheck> checks) {
  // A failed query ends the loop as an error and is not taken for "free", so callers must test the
  // outer result before the inner optional. The returned view points at literal text and stays
  // valid.
  for (const BusyCheck& c : checks) {
    auto found = db.query_int(c.sql, key);
    if (!found) return std::unexpected(found.error());
    if (found->value_or(0) != 0) return std::optional<std::string_view>(c.text);
  }
  return std::optional<std::string_view>{};
}

// Without other_key both parameters hold the same key and one machine's rows go. With a re-keying
// from A to B, rows under A and B both go, so the moved machine does not take over figures already
// stored under B.
db::Status drop_statistics(db::Db& db, std::string_view key, std::optional<std::string_view> other_key) {
  const std::string_view second = other_key.value_or(key);
  for (std::string_view table : kKeyedByDeviceKey) {
    // A table name cannot be bound as a parameter, so it is formatted in; it comes from the
    // constant lists above.
    auto r = db.run(fmt::format("DELETE FROM {} WHERE device_key IN (?1,?2)", table), key, second);
    if (!r) return std::unexpected(r.error());
  }
  for (std::string_view table : kKeyedBySourceDevice) {
    auto r = db.run(fmt::format("DELETE FROM {} WHERE source_device IN (?1,?2)", table), key, second);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

// Sessions in other states are left as they are, and finding none to close counts as success.
db::Status close_queue_sessions(db::Db& db, std::string_view key) {
  auto r = db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state IN ('active','blocked')", key);
  if (!r) return std::unexpected(r.error());
  return {};
}

// What a serial machine answered: the model is compared with the form's, the detail goes into the
// probe health record.
struct Probed {
  std::string model;
  std::string detail;
};

// The read-only model probe of a serial card machine, before any transaction.
base::Outcome<Probed> probe_serial_model(const Endpoint& ep) {
  // Two kinds of failure are told apart: an error of the exchange carries its own message, while
  // an empty result means no answer came. Both refuse as unavailable.
  auto r = protocol::probe_device_model(ep.address, ep.node, protocol::kProbeTimeout);
  if (!r) return base::refuse(RefusalKind::unavailable, r.error().message);
  if (!*r) return base::refuse(RefusalKind::unavailable, kSerialSilentText);
  return Probed{(*r)->family, (*r)->detail};
}

// The form after parsing, trimming and probing. save_device fills it completely before the
// transaction opens, and write_device_rows relies on its values being checked already.
struct SaveInput {
  Endpoint endpoint;
  // The device key the form was opened with; empty means a new machine.
  std::string original;
  std::string name;
  std::string model;
  std::string area;
  // The key the row will have after the save; it differs from `original` when the address or node
  // was changed.
  std::string key;
  // Set only when this save really probed the machine.
  std::optional<Probed> probed;
};

// Steps inside the transaction; the refusal rolls everything back.
base::Outcome<void> write_device_rows(db::Db& db, const SaveInput& in, const DeviceForm& form) {
  // An empty original key adds a row; otherwise the existing row is changed along one of three
  // paths: name only, new model under the same key, or new key.
  if (in.original.empty()) {
    auto added = db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,?3,?4,?5)",
                        in.key, in.endpoint.address, in.endpoint.node, in.name, in.model);
    if (!added) return base::refuse(RefusalKind::conflict, kDuplicateText);
  } else {
    auto stored = db.query_text("SELECT model FROM configured_devices WHERE device_key=?1", in.original);
    if (!stored) return db::refused(stored.error());
    if (!*stored) return base::refuse(RefusalKind::not_found, kDeviceGoneText);
    // Compared with the row as read inside this transaction, not with what the form showed when it
    // was loaded.
    const bool model_changed = **stored != in.model;
    const bool key_changed = in.key != in.original;
    // A plain rename skips the busy checks and keeps scans, sessions and statistics, so it works
    // while jobs are still open.
    if (!model_changed && !key_changed) {
      if (auto r = db.run("UPDATE configured_devices SET name=?1 WHERE device_key=?2", in.name, in.original); !r)
        return db::refused(r.error());
    } else {
      // Choosing H settles a model mismatch hold. It has to go before first_busy runs, because the
      // collection check counts every hold and would refuse the very edit that resolves it. If the
      // edit is refused later, the rollback brings the hold back.
      if (!key_changed && in.model == "H") {
        auto r = db.run("DELETE FROM queue_holds WHERE device=?1 AND reason=?2", in.original, kModelMismatchHold);
        if (!r) return db::refused(r.error());
      }
      // Looked up under the original key, the one open work is recorded under.
      auto busy = first_busy(db, in.original, kEditBusyChecks);
      if (!busy) return db::refused(busy.error());
      if (*busy) return base::refuse(RefusalKind::conflict, **busy);
      // Same key but another model: what was read under the old model no longer counts, so scans
      // turn dirty, sessions close and statistics are dropped.
      if (!key_changed) {
        auto dirty = mark_device_scans_dirty(db, in.original);
        if (!dirty) return db::refused(dirty.error());
        if (auto c = close_queue_sessions(db, in.original); !c) return db::refused(c.error());
        auto r = db.run("UPDATE configured_devices SET name=?1,model=?2 WHERE device_key=?3", in.name, in.model,
                        in.original);
        if (!r) return db::refused(r.error());
        if (auto d = drop_statistics(db, in.original, std::nullopt); !d) return db::refused(d.error());
      } else {
        // Asked beforehand to give a clear text. The immediate transaction keeps other writers
        // out, so the key cannot be taken between this check and the update. Retired machines
        // count as well.
        auto taken = db.query_int("SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1)", in.key);
        if (!taken) return db::refused(taken.error());
        if (taken->value_or(0) != 0) return base::refuse(RefusalKind::conflict, kKeyTakenText);
        // Group memberships follow the machine to its new key. A constraint violation is reported
        // as a group conflict for the operator to sort out; other errors pass through as database
        // refusals.
        auto moved = db.run("UPDATE access_group_devices SET device_key=?1 WHERE device_key=?2", in.key, in.original);
        if (!moved) {
          if (db::is_constraint_violation(moved.error()))
            return base::refuse(RefusalKind::conflict, kGroupConflictText);
          return db::refused(moved.error());
        }
        // Closed under the old key, which these session rows keep.
        if (auto c = close_queue_sessions(db, in.original); !c) return db::refused(c.error());
        auto r = db.run(
            "UPDATE configured_devices SET device_key=?1,address=?2,node=?3,name=?4,model=?5 WHERE device_key=?6", in.key,
            in.endpoint.address, in.endpoint.node, in.name, in.model, in.original);
        if (!r) return db::refused(r.error());
        // Clears still owed must follow the machine; left under the old key they would no longer
        // be found for it.
        if (auto p = rekey_pending_clears(db, in.original, in.key); !p) return db::refused(p.error());
        // Both keys are cleared here, unlike in the model-only path.
        if (auto d = drop_statistics(db, in.original, std::string_view(in.key)); !d) return db::refused(d.error());
      }
    }
  }

  // From here on the row is found under in.key in every path, new, unchanged or moved. For H, a
  // power saver flag missing from the form keeps the stored value; for E it is forced to 0, so a
  // change from H to E leaves no flag behind.
  if (in.model == "H") {
    if (form.power_saver) {
      auto r = db.run("UPDATE configured_devices SET power_saver=?1 WHERE device_key=?2", *form.power_saver, in.key);
      if (!r) return db::refused(r.error());
    }
  } else if (auto r = db.run("UPDATE configured_devices SET power_saver=0 WHERE device_key=?1", in.key); !r) {
    return db::refused(r.error());
  }
  if (auto r = db.run("UPDATE configured_devices SET area=?1 WHERE device_key=?2", in.area, in.key); !r)
    return db::refused(r.error());
  // Part of the same transaction, so an unknown direction or an overlong door name undoes the
  // whole save, not just the door fields.
  if (form.door) {
    auto door = save_door_name_direction(db, in.key, form.door->door_name, form.door->direction);
    if (!door) return std::unexpected(door.error());
  }
  // Has to come after drop_statistics, which empties device_probe_health for this key and would
  // wipe the fresh result.
  if (in.probed) {
    if (auto h = record_probe_health(db, in.key, true, in.probed->detail); !h) return db::refused(h.error());
  }
  // Set on every successful save, whether the model was probed or picked by hand; enable_device
  // refuses a machine without it.
  if (auto r = db.run("UPDATE configured_devices SET model_confirmed=1 WHERE device_key=?1", in.key); !r)
    return db::refused(r.error());
  return {};
}

// The outcome is the trimmed name and the direction: " Front " with "in" is logged as "Front in".
// The audit result is dropped because the door is already saved, and a failed log entry must not
// report that as a refusal.
void audit_door_save(db::Db& db, const DoorFields& door, std::optional<std::int64_t> actor, std::string_view key) {
  const std::string outcome = fmt::format("{} {}", base::trim_space(door.door_name), door.direction);
  (void)auth::write_audit(db, actor, kDoorAuditAction, key, auth::AuditOutcome::detail(outcome));
}

}  // namespace

// The probe and the checks run in order and the first refusal wins. They run before the
// transaction, so no write lock is held while waiting for a serial line.
base::Outcome<base::Document> save_device(db::Db& db, const DeviceForm& form, std::optional<std::int64_t> actor) {
  auto endpoint = parse_device_transport(form.transport);
  if (!endpoint) return std::unexpected(endpoint.error());
  SaveInput in;
  in.endpoint = *endpoint;
  in.original = form.original;
  in.model = form.model;

  // Only serial addresses are probed. For other addresses "auto" stays as it is and is refused
  // below as a model not chosen.
  if (protocol::is_serial_port_name(in.endpoint.address)) {
    bool probe = in.model == "auto";
    if (!in.original.empty()) {
      auto rows = db.query_rows("SELECT address,node FROM configured_devices WHERE device_key=?1", in.original);
      if (!rows) return db::refused(rows.error());
      if (rows->empty()) return base::refuse(RefusalKind::not_found, kDeviceGoneText);
      const auto& row = rows->front();
      // An existing machine is probed again when its address or node differs from the stored row,
      // for example node 1 changed to node 2 on the same port. A rename or a hand-picked model at
      // the same place does not touch the line.
      probe = probe || row[0].s != in.endpoint.address || row[1].i != in.endpoint.node;
    }
    if (probe) {
      auto probed = probe_serial_model(in.endpoint);
      if (!probed) return std::unexpected(probed.error());
      // With "auto" the answer becomes the model. Otherwise it must agree with the form: H chosen
      // and E answered refuses the save before anything is written.
      if (in.model == "auto") {
        in.model = probed->model;
      } else if (in.model != probed->model) {
        return base::refuse(RefusalKind::invalid_input, fmt::format(kModelMismatchText, probed->model));
      }
      in.probed = std::move(*probed);
    }
  }

  // An address that points into a branch needs that branch to exist; other addresses skip this
  // check.
  if (auto branch = protocol::parse_branch_address(in.endpoint.address)) {
    auto known = db.query_int("SELECT EXISTS(SELECT 1 FROM branches WHERE id=?1)", branch->branch_id);
    if (!known) return db::refused(known.error());
    if (known->value_or(0) == 0) return base::refuse(RefusalKind::not_found, kNoBranchText);
  }
  in.name = std::string(base::trim_space(form.name));
  if (in.name.empty() || base::char_count(in.name) > kTextLimit)
    return base::refuse(RefusalKind::invalid_input, kNameText);
  // Also catches an "auto" that no probe has replaced.
  if (in.model != "E" && in.model != "H") return base::refuse(RefusalKind::invalid_input, kModelText);
  in.area = std::string(base::trim_space(form.area));
  if (base::char_count(in.area) > kTextLimit) return base::refuse(RefusalKind::invalid_input, kAreaText);
  // Built from the parsed endpoint, so differently typed forms that parse to the same address and
  // node give the same key.
  in.key = format_device_key(in.endpoint.address, in.endpoint.node);

  {
    // Immediate: the busy checks read before the writes, and a deferred reader would fail at
    // once in WAL mode when another connection committed meanwhile.
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    // Returning here leaves the transaction uncommitted, which undoes the steps already made.
    if (auto w = write_device_rows(db, in, form); !w) return std::unexpected(w.error());
    if (auto c = tx->commit(); !c) return db::refused(c.error());
  }
  bump_change_seq();
  if (form.door) audit_door_save(db, *form.door, actor, in.key);

  std::string warning;
  // Counts people in the register, not on this machine. The save is already committed, so a failed
  // count merely leaves the warning out.
  if (in.model == "H") {
    auto above = count_people_above_position(db, kHSeriesLastPosition);
    if (above && above->count > 0) warning = fmt::format(kCapacityWarningText, above->count);
  }
  std::string msg = in.probed ? fmt::format(kSavedAfterProbeText, in.endpoint.node, in.model) : std::string(kSavedText);
  msg += warning;
  // `warn` is true exactly when the capacity warning was appended to the message.
  return base::answer_with_ok(true, base::json::ordered({{"key", in.key}, {"msg", msg}, {"warn", !warning.empty()}}), 2);
}

// Needs no transaction of its own, as the change is a single update; the checks on name and
// direction are made in save_door_name_direction.
base::Outcome<base::Sentence> save_door_settings(db::Db& db, std::string_view key, const DoorFields& door,
                                              std::optional<std::int64_t> actor) {
  auto saved = save_door_name_direction(db, key, door.door_name, door.direction);
  if (!saved) return std::unexpected(saved.error());
  bump_change_seq();
  audit_door_save(db, door, actor, key);
  return base::said(kDoorSavedText);
}

base::Outcome<base::Sentence> retire_device(db::Db& db, std::string_view action, std::string_view key) {
  if (action == "retire") {
    // Immediate, because the state is read first and then written on the strength of it.
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    auto rows = db.query_rows("SELECT retired_at FROM configured_devices WHERE device_key=?1", key);
    if (!rows) return db::refused(rows.error());
    if (rows->empty()) return base::refuse(RefusalKind::not_found, kNoDeviceText);
    // A second retirement is refused, which keeps the first retirement time.
    if (rows->front()[0].type != db::Value::Type::Null) return base::refuse(RefusalKind::conflict, kAlreadyRetiredText);
    auto r = db.run("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key=?1", key);
    if (!r) return db::refused(r.error());
    // The clears stay: a card machine restored later must still empty the positions of people
    // deleted meanwhile, or it would keep opening doors for them.
    if (auto c = tx->commit(); !c) return db::refused(c.error());
    bump_change_seq();
    return base::said(kRetiredText);
  }
  // No transaction or bump here: enable_device does its own bump once the row has changed.
  if (action == "restore") {
    if (auto r = enable_device(db, key); !r) return std::unexpected(r.error());
    return base::said(kRestoredText);
  }
  return base::refuse(RefusalKind::invalid_input, kUnknownActionText);
}

namespace {

// What keeps a retired machine from being deleted. Its clears still owed and its unproven uploads
// are not among them: they go with the machine, and the safety backup keeps them.
constexpr std::array<BusyCheck, 4> kDeleteChecks = {{
    {kCollectionBusySql, kDeleteBusyText},
    {kScanBusySql, kDeleteBusyText},
    {kApplyBusySql, kDeleteBusyText},
    {kFingerprintBusySql, kDeleteBusyText},
}};

// Refused with the reason the machine cannot be deleted now.
base::Outcome<void> check_deletable(db::Db& db, std::string_view key) {
  // A missing row and a row without a retirement time are refused with different texts; only a
  // retired machine goes on to the busy checks.
  auto rows = db.query_rows("SELECT retired_at FROM configured_devices WHERE device_key=?1", key);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(RefusalKind::not_found, kNoDeviceText);
  if (rows->front()[0].type == db::Value::Type::Null) return base::refuse(RefusalKind::conflict, kRetireFirstText);
  auto busy = first_busy(db, key, kDeleteChecks);
  if (!busy) return db::refused(busy.error());
  if (*busy) return base::refuse(RefusalKind::conflict, **busy);
  return {};
}

}  // namespace

base::Outcome<base::Sentence> delete_device(db::Db& db, std::string_view device_key, std::optional<std::int64_t> actor,
                                         const SafetyBackup& take_backup) {
  const std::string key(device_key);
  if (key.empty()) return base::refuse(RefusalKind::invalid_input, kPickDeviceText);
  // Checked before the backup too, so that a refusal leaves no safety backup behind; the
  // transaction checks again, as the machine may change meanwhile.
  if (auto early = check_deletable(db, key); !early) return std::unexpected(early.error());
  // Runs outside any transaction opened here, and nothing has been removed yet if it fails.
  auto backup = take_backup(db, kBackupLabel);
  if (!backup)
    return base::refuse(RefusalKind::unavailable, fmt::format("{}{}", kBackupFailedText, backup.error().text));
  const std::int64_t backup_id = *backup;

  // Wrapped in a lambda so that every early return lands in `removed` and gets the backup number
  // added in one place; the transaction also ends with it.
  auto removed = [&]() -> base::Outcome<void> {
    auto tx = db::Tx::immediate(db);
    if (!tx) return db::refused(tx.error());
    if (auto allowed = check_deletable(db, key); !allowed) return std::unexpected(allowed.error());
    if (auto r = db.run("DELETE FROM access_group_devices WHERE device_key=?1", key); !r) return db::refused(r.error());
    if (auto c = close_queue_sessions(db, key); !c) return db::refused(c.error());
    if (auto d = drop_statistics(db, key, std::nullopt); !d) return db::refused(d.error());
    if (auto r = remove_open_pending_clears(db, key); !r) return db::refused(r.error());
    // Attempts in other states stay as history.
    if (auto r = db.run("DELETE FROM device_upload_attempts WHERE device_key=?1 AND state='pending'", key); !r)
      return db::refused(r.error());
    // The retirement condition is repeated in the statement, and exactly one row must go;
    // otherwise nothing is committed and the rows deleted above remain.
    auto gone = db.run("DELETE FROM configured_devices WHERE device_key=?1 AND retired_at IS NOT NULL", key);
    if (!gone) return db::refused(gone.error());
    if (*gone != 1) return base::refuse(RefusalKind::conflict, kStateChangedText);
    // Unlike a door save, deletion depends on its audit entry: if that cannot be written, the
    // machine stays.
    if (auto a = auth::write_audit(db, actor, kDeleteAuditAction, key, auth::AuditOutcome::detail(kDeleteAuditOutcome));
        !a)
      return db::refused(a.error());
    if (auto c = tx->commit(); !c) return db::refused(c.error());
    return {};
  }();
  // The backup exists by now, so the refusal names its number beside the reason.
  if (!removed)
    return base::refuse_as(removed.error(), fmt::format(kNotDeletedText, backup_id, removed.error().text));
  bump_change_seq();
  return base::said(fmt::format(kDeletedText, backup_id));
}

// Covers retired machines too. A scan moved out of 'reading' no longer counts as busy for
// kScanBusySql.
db::Status mark_all_device_scans_dirty(db::Db& db) {
  auto r = db.run("UPDATE device_scans SET state='dirty' WHERE state IN ('reading','complete')");
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace devices
