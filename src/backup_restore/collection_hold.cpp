#include "backup_restore/collection_hold.h"

#include <string_view>

#include "auth/audit.h"
#include "db/settings.h"
#include "event/work_gate.h"

namespace backup_restore {
namespace {

constexpr std::string_view kSetHold =
    "INSERT INTO app_settings(key,value) VALUES('restore_collection_hold','1') ON CONFLICT(key) DO UPDATE SET value='1'";
constexpr std::string_view kSetLegacyReason =
    "INSERT INTO app_settings(key,value) VALUES('restore_collection_hold_reason','legacy_install') "
    "ON CONFLICT(key) DO UPDATE SET value='legacy_install'";
constexpr std::string_view kDeleteHold =
    "DELETE FROM app_settings WHERE key IN ('restore_collection_hold','restore_collection_hold_reason')";

constexpr const char* kTarget = "global";
constexpr const char* kAuditPause = "legacy_install_collection_pause";
constexpr const char* kAuditResume = "legacy_install_collection_resume";
constexpr const char* kAuditConfirm = "database_restore_collection_resume";

constexpr const char* kPauseBusy = "目前有更新或維護作業進行中，請稍後再匯入。";
constexpr const char* kPauseHoldExists = "事件收取已有待確認的暫停，請先完成該項處理。";
constexpr const char* kResumeBusy = "目前有更新或維護作業進行中，請稍後再恢復事件收取。";
constexpr const char* kResumeNoHold = "目前沒有待確認的 701 匯入收取暫停。";
constexpr const char* kResumeNotLegacy = "收取暫停不是由 701 匯入建立；狀態未變更。";
constexpr const char* kResumed = "已確認 701Server 已停止；Orvi Access 事件收取已恢復。";
constexpr const char* kConfirmNoHold = "目前沒有待確認的資料庫還原；事件收取狀態未變更。";
constexpr const char* kConfirmLegacy = "這是 701 匯入後的收取暫停；請先停止 701Server，再從匯入頁確認恢復。";
constexpr const char* kConfirmed = "已確認還原資料；事件收取已恢復。";

// Releases the maintenance mark on every path of the operation that took it.
struct MaintenanceRelease {
  ~MaintenanceRelease() { event::end_maintenance(); }
};

base::Outcome<std::optional<std::string>> hold_reason(db::Db& db) {
  auto v = db::read_app_setting(db, kHoldReasonKey);
  if (!v) return db::refused(v.error());
  return *v;
}

// Deletes both keys and writes the audit row in one transaction.
base::Outcome<void> lift_hold(db::Db& db, std::optional<std::int64_t> actor, const char* action,
                              auth::AuditWord outcome) {
  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  if (auto r = db.run(kDeleteHold); !r) return db::refused(r.error());
  if (auto a = auth::write_audit(db, actor, action, kTarget, outcome); !a) return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

base::Outcome<void> store_legacy_hold(db::Db& db, std::optional<std::int64_t> actor) {
  auto tx = db::Tx::deferred(db);
  if (!tx) return db::refused(tx.error());
  if (auto r = db.run(kSetHold); !r) return db::refused(r.error());
  if (auto r = db.run(kSetLegacyReason); !r) return db::refused(r.error());
  if (auto a = auth::write_audit(db, actor, kAuditPause, kTarget, auth::AuditWord::paused_before_import); !a)
    return db::refused(a.error());
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return {};
}

}  // namespace

bool collection_hold_stored(db::Db& db) {
  auto v = event::collection_hold_active(db);
  return v && *v;
}

base::Outcome<bool> legacy_install_hold_pending(db::Db& db) {
  auto held = event::collection_hold_active(db);
  if (!held) return db::refused(held.error());
  if (!*held) return false;
  auto reason = hold_reason(db);
  if (!reason) return std::unexpected(reason.error());
  return *reason && **reason == kHoldReasonLegacyInstall;
}

base::Outcome<void> pause_collection_before_legacy_import(db::Db& db, std::optional<std::int64_t> actor) {
  if (!event::try_begin_maintenance()) return base::refuse(base::RefusalKind::conflict, kPauseBusy);
  MaintenanceRelease release;
  struct HoldFlagOn {
    ~HoldFlagOn() { event::collection_hold_flag().exchange(true); }
  } flag_on;  // before the mark is released, whatever the outcome
  auto held = event::collection_hold_active(db);
  if (!held) return db::refused(held.error());
  if (*held) return base::refuse(base::RefusalKind::conflict, kPauseHoldExists);
  return store_legacy_hold(db, actor);
}

base::Outcome<std::string> resume_collection_after_legacy_import(db::Db& db,
                                                                std::optional<std::int64_t> actor) {
  if (!event::try_begin_maintenance()) return base::refuse(base::RefusalKind::conflict, kResumeBusy);
  MaintenanceRelease release;
  auto held = event::collection_hold_active(db);
  if (!held) return db::refused(held.error());
  if (!*held) return base::refuse(base::RefusalKind::conflict, kResumeNoHold);
  auto reason = hold_reason(db);
  if (!reason) return std::unexpected(reason.error());
  if (!*reason || **reason != kHoldReasonLegacyInstall)
    return base::refuse(base::RefusalKind::conflict, kResumeNotLegacy);
  if (auto l = lift_hold(db, actor, kAuditResume, auth::AuditWord::confirmed_701server_stopped); !l)
    return std::unexpected(l.error());
  event::collection_hold_flag().exchange(false);
  return std::string(kResumed);
}

base::Outcome<std::string> confirm_collection_resume(db::Db& db, std::optional<std::int64_t> actor) {
  auto held = event::collection_hold_active(db);
  if (!held) return db::refused(held.error());
  if (!*held) return base::refuse(base::RefusalKind::conflict, kConfirmNoHold);
  auto reason = hold_reason(db);
  if (!reason) return std::unexpected(reason.error());
  if (*reason && **reason == kHoldReasonLegacyInstall) return base::refuse(base::RefusalKind::conflict, kConfirmLegacy);
  if (auto l = lift_hold(db, actor, kAuditConfirm, auth::AuditWord::confirmed); !l) return std::unexpected(l.error());
  event::collection_hold_flag().exchange(false);
  return std::string(kConfirmed);
}

}  // namespace backup_restore
