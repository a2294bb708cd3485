/*
 * Reads back the stored versions of a month's close and withdraws a version that is still in
 * force. The status answer lists the versions without their snapshots, while a snapshot is fetched
 * on its own by id and hashed before it is returned. Reopening only changes the status columns of
 * the row, so the snapshot and its digest stay available afterwards. Database errors and refusals
 * come back as the error side of the outcome.
 */
#include "attendance/close/month_close_history.h"

#include <fmt/format.h>

#include "timezones/dates.h"
#include "base/json.h"
#include "base/strings.h"
#include "crypto/sha256.h"

namespace attendance {
namespace {

using base::json::Array;
using base::json::Value;

// From the index that holds every column but the snapshot, whose pages are never walked for it.
constexpr std::string_view kHistorySql =
    "SELECT c.id,c.version,COALESCE(e.open_count,0),c.status,c.snapshot_sha256,c.closed_by,c.closed_at,"
    "COALESCE(c.reopened_by,0),COALESCE(c.reopened_at,''),c.reopen_reason FROM attendance_period_closes c INDEXED BY "
    "attendance_period_closes_head LEFT JOIN attendance_close_exceptions e ON e.close_id=c.id WHERE c.month=?1 ORDER "
    "BY c.version DESC";
// A change record that no close has taken in yet counts as late. The count is per month, not per
// version.
constexpr std::string_view kLateCountSql =
    "SELECT COUNT(*) FROM attendance_period_changes WHERE month=?1 AND incorporated_close_id IS NULL";
constexpr std::string_view kSnapshotSql = "SELECT snapshot_json,snapshot_sha256 FROM attendance_period_closes WHERE id=?1";
constexpr std::string_view kClosedMonthSql = "SELECT month FROM attendance_period_closes WHERE id=?1 AND status='closed'";
// Looked up first because SQLite refuses to prepare a query on a table that does not exist;
// without payroll tables a month can still be reopened.
constexpr std::string_view kPayrollTableSql =
    "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='payroll_runs')";
constexpr std::string_view kPayrollApprovedSql =
    "SELECT EXISTS(SELECT 1 FROM payroll_runs WHERE month=?1 AND status='approved')";
// The status is tested again in the update itself, so a version that is no longer closed is left
// as it is and the statement reports 0 changed rows.
constexpr std::string_view kReopenSql =
    "UPDATE attendance_period_closes SET status='reopened',reopened_by=?2,reopened_at=datetime('now','localtime'),"
    "reopen_reason=?3 WHERE id=?1 AND status='closed'";

constexpr std::string_view kNoSnapshotText = "找不到月結快照";
constexpr std::string_view kSnapshotBrokenText = "月結快照完整性驗證失敗，請保留資料並聯絡管理者";
constexpr std::string_view kReopenReasonText = "重開原因需填 3 至 300 個字";
constexpr std::string_view kNoClosedVersionText = "找不到有效月結，或此版本已重開";
constexpr std::string_view kPayrollLockedSuffix = " 薪資已定稿鎖定；請先重開該月薪資再重開考勤月結";

}  // namespace

base::Outcome<base::Document> period_close_status(db::Db& db, std::string_view month) {
  // The range itself is not used: parsing only rejects a malformed month, which would otherwise
  // look like a month with no closes.
  if (auto range = timezones::parse_month_range(month); !range)
    return base::refuse(base::RefusalKind::invalid_input, range.error());
  auto st = db.prepare(kHistorySql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(month); !b) return db::refused(b.error());
  Array history;
  bool closed = false;
  for (;;) {
    auto more = st->step();
    if (!more) return db::refused(more.error());
    // Three outcomes per step: an error, no further row, or a row to read. A month never closed
    // leaves the loop at once, with an empty history and `closed` false.
    if (!*more) break;
    const std::string status = st->text(3);
    // One version in force is enough, wherever it stands in the list: a closed version 2 above a
    // reopened version 1 gives true, and two reopened versions give false.
    closed = closed || status == "closed";
    history.push_back(base::json::ordered({{"id", st->int64(0)},
                                           {"version", st->int64(1)},
                                           {"open_exceptions", st->int64(2)},
                                           {"status", status},
                                           {"sha256", st->text(4)},
                                           {"closed_by", st->int64(5)},
                                           {"closed_at", st->text(6)},
                                           {"reopened_by", st->int64(7)},
                                           {"reopened_at", st->text(8)},
                                           {"reopen_reason", st->text(9)}}));
  }
  auto late = db.query_int(kLateCountSql, month);
  if (!late) return db::refused(late.error());
  return base::answer_with_ok(true, base::json::ordered({{"month", month},
                                                         {"closed", closed},
                                                         {"late_punches", late->value_or(0)},
                                                         {"history", std::move(history)}}));
}

// The id is looked up whatever the status, so the snapshot of a reopened version can be checked
// and read as well. On a mismatch only the refusal is returned, not the text.
base::Outcome<std::string> verify_close_snapshot(db::Db& db, std::int64_t close_id) {
  auto rows = db.query_rows(kSnapshotSql, close_id);
  if (!rows) return db::refused(rows.error());
  if (rows->empty()) return base::refuse(base::RefusalKind::not_found, kNoSnapshotText);
  const db::Row& r = rows->front();
  if (crypto::sha256_hex(r.at(0).s) != r.at(1).s) return base::refuse(base::RefusalKind::stored_invalid, kSnapshotBrokenText);
  return r.at(0).s;
}

base::Outcome<void> reopen_attendance_month(db::Db& db, std::int64_t close_id, std::int64_t actor,
                                            std::string_view reason) {
  const std::string_view trimmed = base::trim_space(reason);
  // The length is taken after trimming, and both 3 and 300 are accepted. The trimmed text is also
  // what gets stored.
  if (const std::size_t n = base::char_count(trimmed); n < 3 || n > 300)
    return base::refuse(base::RefusalKind::invalid_input, kReopenReasonText);
  // Two levels: the outer result is a database error, the inner optional is empty when the id is
  // unknown or its version is not closed. Both of the latter cases give the same refusal.
  auto month = db.query_text(kClosedMonthSql, close_id);
  if (!month) return db::refused(month.error());
  if (!*month) return base::refuse(base::RefusalKind::not_found, kNoClosedVersionText);
  auto has_payroll = db.query_int(kPayrollTableSql);
  if (!has_payroll) return db::refused(has_payroll.error());
  if (has_payroll->value_or(0) != 0) {
    auto approved = db.query_int(kPayrollApprovedSql, **month);
    if (!approved) return db::refused(approved.error());
    // An approved payroll run for the month blocks the reopen, since it would change attendance
    // under settled pay; a run with another status does not. The suffix begins with a space
    // because the month is put in front of it.
    if (approved->value_or(0) != 0)
      return base::refuse(base::RefusalKind::conflict, **month + std::string(kPayrollLockedSuffix));
  }
  auto changed = db.run(kReopenSql, close_id, actor, trimmed);
  if (!changed) return db::refused(changed.error());
  // The update is the deciding check; the month lookup above mainly serves to find the payroll
  // run.
  if (*changed == 0) return base::refuse(base::RefusalKind::not_found, kNoClosedVersionText);
  return {};
}

}  // namespace attendance
