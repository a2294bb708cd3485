#include "event/collection_status.h"

#include <vector>

#include "db/settings.h"
#include "event/queue_advance.h"
#include "event/receipts.h"
#include "base/json.h"

namespace event {
namespace {

using base::json::ordered;

constexpr const char* kBackupWarningDevice = "資料備份";
constexpr const char* kBackupFailedKind = "backup_failed";
constexpr long long kHistoryRows = 200;

db::Result<std::int64_t> count(db::Db& db, std::string_view sql, const std::string& now = {}) {
  auto n = now.empty() ? db.query_int(sql) : db.query_int(sql, now);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0);
}

}  // namespace

db::Result<std::string> collection_status(db::Db& db) {
  auto receipt_rows = db.query_rows(
      "SELECT r.source_device,r.state,r.detail,r.seen_count,r.last_seen,LENGTH(CAST(r.raw_frame AS BLOB)),r.id "
      "FROM event_receipts r JOIN (SELECT MAX(id) AS id FROM event_receipts GROUP BY source_device) m ON m.id=r.id "
      "ORDER BY r.source_device");
  if (!receipt_rows) return std::unexpected(receipt_rows.error());
  base::json::Array receipts;
  for (const auto& r : *receipt_rows) {
    receipts.push_back(ordered({{"device", r[0].s},
                                {"state", r[1].s},
                                {"detail", r[2].s},
                                {"seen", r[3].i},
                                {"last_seen", r[4].s},
                                {"bytes", r[5].i},
                                {"receipt_id", r[6].i}}));
  }

  auto pending = count(db, "SELECT COUNT(*) FROM event_receipts WHERE state='received'");
  if (!pending) return std::unexpected(pending.error());
  auto blocked = count(db, "SELECT COUNT(*) FROM event_receipts WHERE state IN ('rejected','collision')");
  if (!blocked) return std::unexpected(blocked.error());
  auto discarded = count(db,
                         "SELECT COUNT(*) FROM queue_advances WHERE state='confirmed' AND substr(reason,1,10)='discarded:' "
                         "AND finished_at>=datetime(?1,'-1 day')",
                         db::utc_now_text());
  if (!discarded) return std::unexpected(discarded.error());

  auto notices = db.query_rows(
      "SELECT source_device,kind,detail,last_seen,seen_count FROM event_collection_notices WHERE kind='save_failed' "
      "ORDER BY last_seen DESC");
  if (!notices) return std::unexpected(notices.error());
  base::json::Array warnings;
  for (const auto& r : *notices) {
    warnings.push_back(ordered(
        {{"device", r[0].s}, {"kind", r[1].s}, {"detail", r[2].s}, {"last_seen", r[3].s}, {"seen_count", r[4].i}}));
  }
  auto backup = db.query_rows(
      "SELECT status,detail,run_date FROM scheduled_backup_runs WHERE status<>'running' ORDER BY run_date DESC LIMIT 1");
  if (!backup) return std::unexpected(backup.error());
  if (!backup->empty() && (*backup)[0][0].s == "failed") {
    const auto& r = (*backup)[0];
    warnings.push_back(ordered({{"device", kBackupWarningDevice},
                                {"kind", kBackupFailedKind},
                                {"detail", r[1].s},
                                {"last_seen", r[2].s},
                                {"seen_count", 1}}));
  }

  auto health = db.query_rows(
      "SELECT h.source_device,h.state,h.failures,h.checked_at,h.last_response_at FROM event_transport_health h "
      "JOIN configured_devices c ON c.device_key=h.source_device WHERE c.retired_at IS NULL ORDER BY h.source_device");
  if (!health) return std::unexpected(health.error());
  base::json::Array transport;
  for (const auto& r : *health) {
    transport.push_back(ordered({{"device", r[0].s},
                                 {"state", r[1].s},
                                 {"failures", r[2].i},
                                 {"checked_at", r[3].s},
                                 {"last_response_at", r[4].is_null() ? base::json::Value() : base::json::Value(r[4].s)}}));
  }

  auto hold_rows = db.query_rows(
      "SELECT q.device,q.reason,q.held_at,(SELECT detail FROM event_receipts e WHERE e.source_device=q.device "
      "ORDER BY e.id DESC LIMIT 1) FROM queue_holds q ORDER BY q.device");
  if (!hold_rows) return std::unexpected(hold_rows.error());
  base::json::Array holds;
  for (const auto& r : *hold_rows) {
    // A source mismatch behind the hold is named as such.
    const bool source_mismatch =
        r[1].s == event::kReceiptNotVerified && !r[3].is_null() && r[3].s == kSourceMismatch;
    holds.push_back(ordered({{"device", r[0].s},
                             {"reason", source_mismatch ? std::string(event::kReceiptSourceMismatch) : r[1].s},
                             {"held_at", r[2].s}}));
  }
  auto confirmed = count(db, "SELECT COUNT(*) FROM queue_advances WHERE state='confirmed'");
  if (!confirmed) return std::unexpected(confirmed.error());
  // How each held or unsent removal ended: settled by a look at the queue, given up before it
  // was sent, or resolved by a person; the newest first.
  auto settled_rows = db.query_rows(
      "SELECT device,state,reason,finished_at FROM queue_advances WHERE finished_at IS NOT NULL AND "
      "(state='abandoned' OR (state='confirmed' AND substr(reason,1,?1)=?2)) ORDER BY id DESC LIMIT ?3",
      static_cast<long long>(kRemovalProvenPrefix.size()), kRemovalProvenPrefix, kHistoryRows);
  if (!settled_rows) return std::unexpected(settled_rows.error());
  base::json::Array history;
  for (const auto& r : *settled_rows) {
    history.push_back(ordered({{"device", r[0].s}, {"state", r[1].s}, {"reason", r[2].s}, {"finished_at", r[3].s}}));
  }

  return base::json::dump(ordered(
      {{"ok", true},
       {"mode", "continuous"},
       {"pending", *pending},
       {"blocked", *blocked},
       {"discarded_recent", *discarded},
       {"warnings", std::move(warnings)},
       {"receipts", std::move(receipts)},
       {"transport", std::move(transport)},
       {"queue_model", ordered({{"enabled", true},
                                 {"confirmed", *confirmed},
                                 {"holds", std::move(holds)},
                                 {"history", std::move(history)}})}}));
}

}  // namespace event
