#include "event/collection_status.h"

#include <vector>

#include <fmt/format.h>

#include "db/settings.h"
#include "event/queue_advance.h"
#include "event/receipts.h"
#include "http/answers.h"

namespace event {
namespace {

using base::json_escape;

std::string quoted(std::string_view text) { return "\"" + json_escape(text) + "\""; }

std::string joined(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += items[i];
  }
  return out + "]";
}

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
  std::vector<std::string> receipts;
  for (const auto& r : *receipt_rows) {
    receipts.push_back(fmt::format(R"({{"device":{},"state":{},"detail":{},"seen":{},"last_seen":{},"bytes":{},"receipt_id":{}}})",
                                   quoted(r[0].s), quoted(r[1].s), quoted(r[2].s), r[3].i, quoted(r[4].s), r[5].i, r[6].i));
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
  std::vector<std::string> warnings;
  for (const auto& r : *notices) {
    warnings.push_back(fmt::format(R"({{"device":{},"kind":{},"detail":{},"last_seen":{},"seen_count":{}}})",
                                   quoted(r[0].s), quoted(r[1].s), quoted(r[2].s), quoted(r[3].s), r[4].i));
  }
  auto backup = db.query_rows(
      "SELECT status,detail,run_date FROM scheduled_backup_runs WHERE status<>'running' ORDER BY run_date DESC LIMIT 1");
  if (!backup) return std::unexpected(backup.error());
  if (!backup->empty() && (*backup)[0][0].s == "failed") {
    const auto& r = (*backup)[0];
    warnings.push_back(fmt::format(R"({{"device":"資料備份","kind":"backup_failed","detail":{},"last_seen":{},"seen_count":1}})",
                                   quoted(r[1].s), quoted(r[2].s)));
  }

  auto health = db.query_rows(
      "SELECT h.source_device,h.state,h.failures,h.checked_at,h.last_response_at FROM event_transport_health h "
      "JOIN configured_devices c ON c.device_key=h.source_device WHERE c.retired_at IS NULL ORDER BY h.source_device");
  if (!health) return std::unexpected(health.error());
  std::vector<std::string> transport;
  for (const auto& r : *health) {
    transport.push_back(fmt::format(R"({{"device":{},"state":{},"failures":{},"checked_at":{},"last_response_at":{}}})",
                                    quoted(r[0].s), quoted(r[1].s), r[2].i, quoted(r[3].s),
                                    r[4].is_null() ? std::string("null") : quoted(r[4].s)));
  }

  auto hold_rows = db.query_rows(
      "SELECT q.device,q.reason,q.held_at,(SELECT detail FROM event_receipts e WHERE e.source_device=q.device "
      "ORDER BY e.id DESC LIMIT 1) FROM queue_holds q ORDER BY q.device");
  if (!hold_rows) return std::unexpected(hold_rows.error());
  std::vector<std::string> holds;
  for (const auto& r : *hold_rows) {
    // A source mismatch behind the hold is named as such.
    const bool source_mismatch =
        r[1].s == event::kReceiptNotVerified && !r[3].is_null() && r[3].s == kSourceMismatch;
    holds.push_back(fmt::format(R"({{"device":{},"reason":{},"held_at":{}}})", quoted(r[0].s),
                                quoted(source_mismatch ? event::kReceiptSourceMismatch : r[1].s),
                                quoted(r[2].s)));
  }
  auto confirmed = count(db, "SELECT COUNT(*) FROM queue_advances WHERE state='confirmed'");
  if (!confirmed) return std::unexpected(confirmed.error());

  return fmt::format(
      R"({{"ok":true,"mode":"continuous","pending":{},"blocked":{},"discarded_recent":{},"warnings":{},"receipts":{},)"
      R"("transport":{},"queue_model":{{"enabled":true,"confirmed":{},"holds":{}}}}})",
      *pending, *blocked, *discarded, joined(warnings), joined(receipts), joined(transport), *confirmed, joined(holds));
}

}  // namespace event
