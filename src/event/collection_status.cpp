/*
 * Gathers the state of event collection from several tables and the in-memory pause, and turns it
 * into one JSON document. `collection_status` runs the two halves in turn:
 * `read_collection_status` fills plain records from the database, then `collection_status_members`
 * lays them out without touching the database again. The first failed query ends the reading, so a
 * caller gets either a complete status or an error, not a partial one. The reading only selects;
 * it changes no hold, receipt or journal row.
 */
#include "event/collection_status.h"

#include <vector>

#include "db/settings.h"
#include "event/queue_advance.h"
#include "event/reasons.h"
#include "event/receipts.h"
#include "event/work_gate.h"
#include "base/json.h"

namespace event {
namespace {

using base::json::ordered;

// Stands in the warning's device field, where a machine's key would otherwise be, as a backup
// belongs to no single machine.
constexpr const char* kBackupWarningDevice = "資料備份";
constexpr const char* kBackupFailedKind = "backup_failed";
// The stored collection hold, with the way to lift it by its reason.
constexpr const char* kHeldWarningDevice = "事件收取";
constexpr std::string_view kHeldForLegacyText =
    "事件收取已暫停（匯入舊系統資料時暫停），重新啟動後仍會暫停；卡機會先保存通行紀錄。確認 701Server 沒有在執行後，"
    "到「701 資料移轉」頁按「已停止 701Server，恢復事件收取」。";
constexpr std::string_view kHeldForRestoreText =
    "事件收取已暫停（資料庫還原後暫停），重新啟動後仍會暫停；卡機會先保存通行紀錄。確認人員、卡片與設定都正確後，"
    "到「備份與還原」頁按「確認並恢復事件收取」。";
// Caps the history list in the query itself, so the document stays bounded however long the
// removal journal grows.
constexpr long long kHistoryRows = 200;

// An empty `now` means that the statement has no parameter to bind; otherwise it is bound as ?1. A
// NULL result counts as 0, while a failed query stays an error and is not reported as zero.
db::Result<std::int64_t> count(db::Db& db, std::string_view sql, const std::string& now = {}) {
  auto n = now.empty() ? db.query_int(sql) : db.query_int(sql, now);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

}  // namespace

db::Result<CollectionStatus> read_collection_status(db::Db& db) {
  CollectionStatus out;
  // The join keeps the row with the highest id for each machine: with ids 3 and 7 for one machine
  // and 5 for another, rows 7 and 5 come back. The cast to BLOB makes LENGTH count bytes; on a
  // text value it would count characters.
  auto receipt_rows = db.query_rows(
      "SELECT r.source_device,r.state,r.detail,r.seen_count,r.last_seen,LENGTH(CAST(r.raw_frame AS BLOB)),r.id "
      "FROM event_receipts r JOIN (SELECT MAX(id) AS id FROM event_receipts GROUP BY source_device) m ON m.id=r.id "
      "ORDER BY r.source_device");
  if (!receipt_rows) return std::unexpected(receipt_rows.error());
  for (const auto& r : *receipt_rows)
    out.receipts.push_back(CollectionReceipt{r[0].s, r[1].s, r[2].s, r[3].i, r[4].s, r[5].i, r[6].i});

  auto pending = count(db, "SELECT COUNT(*) FROM event_receipts WHERE state='received'");
  if (!pending) return std::unexpected(pending.error());
  out.pending = *pending;
  auto blocked = count(db, "SELECT COUNT(*) FROM event_receipts WHERE state IN ('rejected','collision')");
  if (!blocked) return std::unexpected(blocked.error());
  out.blocked = *blocked;
  // The reason starts with a ten-character tag, "discarded:", and may go on after it, so only that
  // prefix is compared. The window slides with the present time: read at noon, it reaches back to
  // noon of the day before, not to midnight.
  auto discarded = count(db,
                         "SELECT COUNT(*) FROM queue_advances WHERE state='confirmed' AND substr(reason,1,10)='discarded:' "
                         "AND finished_at>=datetime(?1,'-1 day')",
                         db::utc_now_text());
  if (!discarded) return std::unexpected(discarded.error());
  out.discarded_recent = *discarded;

  // Only failed saves become warnings here; notices of other kinds are left out.
  auto notices = db.query_rows(
      "SELECT source_device,kind,detail,last_seen,seen_count FROM event_collection_notices WHERE kind='save_failed' "
      "ORDER BY last_seen DESC");
  if (!notices) return std::unexpected(notices.error());
  for (const auto& r : *notices) out.warnings.push_back(CollectionWarning{r[0].s, r[1].s, r[2].s, r[3].s, r[4].i});
  // Runs still under way are skipped, so starting a new backup does not hide the failure of the
  // one before. Only the newest finished run counts: a later success removes the warning.
  auto backup = db.query_rows(
      "SELECT status,detail,run_date FROM scheduled_backup_runs WHERE status<>'running' ORDER BY run_date DESC LIMIT 1");
  if (!backup) return std::unexpected(backup.error());
  if (!backup->empty() && (*backup)[0][0].s == "failed") {
    const auto& r = (*backup)[0];
    // The run's date fills the last-seen field, and the count is fixed at 1 because one run is
    // reported.
    out.warnings.push_back(CollectionWarning{kBackupWarningDevice, kBackupFailedKind, r[1].s, r[2].s, 1});
  }
  auto held = collection_hold_active(db);
  if (!held) return std::unexpected(held.error());
  if (*held) {
    auto reason = db::read_app_setting(db, kHoldReasonKey);
    if (!reason) return std::unexpected(reason.error());
    // A missing reason compares unequal too, so a hold with no stored reason or any other reason
    // gets the restore wording. The kind and the text must follow the same flag, as the text names
    // the page where this hold is lifted.
    const bool legacy = *reason == std::optional<std::string>(kHoldReasonLegacyInstall);
    out.warnings.push_back(CollectionWarning{kHeldWarningDevice,
                                             std::string(legacy ? kCollectionHeldForLegacyKind : kCollectionHeldKind),
                                             std::string(legacy ? kHeldForLegacyText : kHeldForRestoreText), "", 1});
  }

  // The inner join leaves out health rows whose machine is retired or no longer registered, so an
  // old failure of such a machine does not show. A NULL last response stays an empty optional,
  // which keeps "has not answered" apart from an empty text.
  auto health = db.query_rows(
      "SELECT h.source_device,h.state,h.failures,h.checked_at,h.last_response_at FROM event_transport_health h "
      "JOIN configured_devices c ON c.device_key=h.source_device WHERE c.retired_at IS NULL ORDER BY h.source_device");
  if (!health) return std::unexpected(health.error());
  for (const auto& r : *health)
    out.transport.push_back(CollectionTransport{r[0].s, r[1].s, r[2].i, r[3].s,
                                                r[4].is_null() ? std::nullopt : std::optional<std::string>(r[4].s)});

  // The fourth column is the detail of the machine's newest receipt, and is NULL when it has none;
  // it serves only to refine the reason below.
  auto hold_rows = db.query_rows(
      "SELECT q.device,q.reason,q.held_at,(SELECT detail FROM event_receipts e WHERE e.source_device=q.device "
      "ORDER BY e.id DESC LIMIT 1) FROM queue_holds q ORDER BY q.device");
  if (!hold_rows) return std::unexpected(hold_rows.error());
  for (const auto& r : *hold_rows) {
    // A source mismatch behind the hold is named as such.
    const bool source_mismatch =
        is_reason(stored_refusal(r[1].s), Reason::receipt_not_verified) && !r[3].is_null() && r[3].s == kSourceMismatch;
    // Only the reported reason changes; the row in `queue_holds` keeps the word it was stored
    // with, which the release of holds matches on.
    out.holds.push_back(
        CollectionHold{r[0].s, source_mismatch ? std::string(event::kReceiptSourceMismatch) : r[1].s, r[2].s});
  }
  auto confirmed = count(db, "SELECT COUNT(*) FROM queue_advances WHERE state='confirmed'");
  if (!confirmed) return std::unexpected(confirmed.error());
  out.confirmed = *confirmed;
  // How each held or unsent removal ended: settled by a look at the queue, given up before it
  // was sent, or resolved by a person; the newest first.
  auto settled_rows = db.query_rows(
      "SELECT device,state,reason,finished_at FROM queue_advances WHERE finished_at IS NOT NULL AND "
      "(state='abandoned' OR (state='confirmed' AND substr(reason,1,?1)=?2)) ORDER BY id DESC LIMIT ?3",
      static_cast<long long>(kRemovalProvenPrefix.size()), kRemovalProvenPrefix, kHistoryRows);
  if (!settled_rows) return std::unexpected(settled_rows.error());
  for (const auto& r : *settled_rows) out.history.push_back(CollectionSettled{r[0].s, r[1].s, r[2].s, r[3].s});
  // Comes from this process's memory, not from `db`, and is empty while nobody is paused.
  out.pause = database_pause();
  return out;
}

// Every list is written even when empty, so a reader finds the same members each time; only
// "paused" comes and goes.
base::json::Value collection_status_members(const CollectionStatus& status) {
  base::json::Array receipts;
  for (const CollectionReceipt& r : status.receipts) {
    receipts.push_back(ordered({{"device", r.device},
                                {"state", r.state},
                                {"detail", r.detail},
                                {"seen", r.seen},
                                {"last_seen", r.last_seen},
                                {"bytes", r.bytes},
                                {"receipt_id", r.receipt_id}}));
  }
  base::json::Array warnings;
  for (const CollectionWarning& w : status.warnings) {
    warnings.push_back(ordered({{"device", w.device},
                                {"kind", w.kind},
                                {"detail", w.detail},
                                {"last_seen", w.last_seen},
                                {"seen_count", w.seen_count}}));
  }
  base::json::Array transport;
  // A machine with no recorded response gets a JSON null here, so the member itself is still
  // present.
  for (const CollectionTransport& t : status.transport) {
    transport.push_back(ordered({{"device", t.device},
                                 {"state", t.state},
                                 {"failures", t.failures},
                                 {"checked_at", t.checked_at},
                                 {"last_response_at",
                                  t.last_response_at ? base::json::Value(*t.last_response_at) : base::json::Value()}}));
  }
  base::json::Array holds;
  for (const CollectionHold& h : status.holds)
    holds.push_back(ordered({{"device", h.device}, {"reason", h.reason}, {"held_at", h.held_at}}));
  base::json::Array history;
  for (const CollectionSettled& h : status.history) {
    history.push_back(
        ordered({{"device", h.device}, {"state", h.state}, {"reason", h.reason}, {"finished_at", h.finished_at}}));
  }
  // The arrays are moved in and must not be used after this point. "mode" and "enabled" are
  // constants, not read from any setting.
  base::json::Value doc = ordered(
      {{"mode", "continuous"},
       {"pending", status.pending},
       {"blocked", status.blocked},
       {"discarded_recent", status.discarded_recent},
       {"warnings", std::move(warnings)},
       {"receipts", std::move(receipts)},
       {"transport", std::move(transport)},
       {"queue_model", ordered({{"enabled", true},
                                 {"confirmed", status.confirmed},
                                 {"holds", std::move(holds)},
                                 {"history", std::move(history)}})}});
  // Collection paused for the database, only while it is, last: in words, with the database's own
  // text beside them.
  if (status.pause) {
    doc.members.emplace_back("paused", ordered({{"since", status.pause->since},
                                     {"text", status.pause->text},
                                     {"detail", status.pause->detail}}));
  }
  return doc;
}

db::Result<base::Document> collection_status(db::Db& db) {
  auto status = read_collection_status(db);
  if (!status) return std::unexpected(status.error());
  // The flag says that the status could be read, not that collection is healthy: it is true even
  // with warnings, holds or a pause in the document.
  return base::answer_with_ok(true, collection_status_members(*status));
}

}  // namespace event
