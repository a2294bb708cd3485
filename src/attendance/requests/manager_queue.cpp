// The stage-1 review queue of one approving account: the pending requests of the people it
// approves, paged by 50, each overtime row with the person's totals against the legal caps.
#include <algorithm>
#include <array>

#include "attendance/requests/approval.h"
#include "attendance/leave_lists.h"
#include "attendance/requests/overtime_caps.h"
#include "attendance/requests/request_lists.h"
#include "attendance/requests/request_rows.h"
#include "base/json.h"
#include "base/strings.h"
#include "db/like_pattern.h"
#include "people/identity.h"

namespace attendance {
namespace {

namespace json = base::json;

// The literal LIMIT 50 in page_sql must stay equal to this, because the offset and the last page
// are worked out from it; page 3 starts at offset 100.
constexpr std::uint64_t kQueuePageSize = 50;

// Every kind gives the same columns: kind, id, user_no, name, emp_id, date (the work date or the
// leave's start, which orders the queue), end, reason, then the kind's detail parts.
const std::string& queue_items_sql() {
  // UNION ALL matches columns by position and takes the names from the first select, so a kind
  // with fewer details pads with '' and a new column has to go into all three selects at the same
  // place.
  static const std::string sql = [] {
    // One shared tail puts the same gate on the three kinds. The LEFT JOIN keeps a request whose
    // user_no has no users row, which then shows an empty name. temp.approval_team has to be built
    // on this connection before the statement runs.
    const std::string who =
        " LEFT JOIN users u ON u.user_no=x.user_no WHERE x.status='pending' AND x.stage=1 AND "
        "x.user_no IN (SELECT user_no FROM temp.approval_team WHERE account_id=?1) AND " +
        people::current_identity_predicate("x");
    const std::string common = "x.id AS id,x.user_no AS user_no,COALESCE(u.name,'') AS name,"
                               "COALESCE(u.emp_id,'') AS emp_id,";
    return "SELECT 'correction' AS kind," + common +
           "x.work_date AS date,x.work_date AS end_date,x.reason AS reason,x.punch_time AS a,x.punch_kind AS b,"
           "'' AS c,'' AS d,'' AS e FROM attendance_corrections x" + who +
           " UNION ALL SELECT 'overtime'," + common +
           "x.work_date,x.work_date,x.reason,x.start_time,x.end_time,'','','' FROM attendance_overtime_requests x" +
           who + " UNION ALL SELECT 'leave'," + common +
           "x.start_date,x.end_date,x.reason,x.leave_type,x.duration_kind,x.part,x.start_time,x.end_time "
           "FROM attendance_leave_requests x" + who;
  }();
  return sql;
}

// ?2 the kind or NULL, ?3 the literal search pattern or NULL.
constexpr std::string_view kQueueFilter =
    " WHERE (?2 IS NULL OR kind=?2) AND (?3 IS NULL OR name LIKE ?3 ESCAPE '\\' OR emp_id LIKE ?3 ESCAPE '\\' "
    "OR CAST(user_no AS TEXT) LIKE ?3 ESCAPE '\\')";

// Counts ahead of the kind and search filter, so the figure stays the same whatever the reader
// filters by; it binds only ?1.
const std::string& pending_count_sql() {
  static const std::string sql = "SELECT COUNT(*) FROM (" + queue_items_sql() + ")";
  return sql;
}
// The filter can simply be appended because the text before it ends with the closed subquery, so
// its WHERE sees the columns of the union.
const std::string& filtered_count_sql() {
  static const std::string sql = pending_count_sql() + std::string(kQueueFilter);
  return sql;
}
// The select order here is the order of the enum in queue_row, so the two change together. emp_id
// is left out because only the filter reads it.
const std::string& page_sql() {
  static const std::string sql =
      "SELECT kind,id,user_no,name,date,end_date,reason,a,b,c,d,e FROM (" + queue_items_sql() + ")" +
      std::string(kQueueFilter) + " ORDER BY date,id LIMIT 50 OFFSET ?4";
  return sql;
}

// An unknown kind comes back empty and is then bound as NULL, so the queue lists all three kinds
// rather than none.
std::string_view kind_filter(std::string_view kind) {
  return kind == "correction" || kind == "overtime" || kind == "leave" ? kind : std::string_view();
}

// NULL is what switches a condition of kQueueFilter off; an empty string bound as the kind would
// match no row.
db::Value null_if_empty(std::string_view text) { return text.empty() ? db::Value() : db::Value(text); }

db::Result<ReviewQueueRow> queue_row(db::Db& db, const db::Row& row) {
  enum { kKind, kId, kUserNo, kName, kDate, kEnd, kReason, kA, kB, kC, kD, kE, kColumns };
  std::array<std::string, kColumns> t;
  for (std::size_t col = 0; col < kColumns; ++col) {
    // These two are integers and are read with row_int below; their slots in t stay empty.
    if (col == kId || col == kUserNo) continue;
    auto text = row_text(row, col, "queue");
    if (!text) return std::unexpected(text.error());
    t[col] = std::move(*text);
  }
  auto id = row_int(row, kId, "id");
  if (!id) return std::unexpected(id.error());
  auto user_no = row_int(row, kUserNo, "user_no");
  if (!user_no) return std::unexpected(user_no.error());
  ReviewQueueRow out{.kind = t[kKind], .id = *id, .user_no = *user_no, .name = t[kName], .date = t[kDate],
                     .reason = t[kReason]};
  if (out.kind == "correction") {
    out.detail = correction_detail_text(t[kA], t[kB]);
  } else if (out.kind == "overtime") {
    out.detail = span_text(t[kA], t[kB]);
    // A failed check does not fail the page: the row then carries a default result with zero hours
    // and no warning. The check runs its own query, at most 50 times for one page.
    out.cap = overtime_cap_check(db, static_cast<std::uint32_t>(*user_no), t[kDate]).value_or(OvertimeCapResult{});
  } else {
    // A leave may cover several days, so the single start date set above gives way to the whole
    // range. The detail parts follow in the order the leave select gives them: type, duration
    // kind, part, start time, end time.
    out.date = span_text(t[kDate], t[kEnd]);
    out.detail = leave_duration_text(t[kA], t[kB], t[kC], t[kD], t[kE]);
  }
  return out;
}

}  // namespace

// The order of steps matters: the team table comes first because the three statements read it, and
// the filtered count comes before the page query because it bounds the page number and so the
// offset.
db::Result<ReviewQueuePage> review_queue_page(db::Db& db, std::int64_t account_id, std::uint64_t page,
                                              std::string_view kind, std::string_view search) {
  if (auto team = build_approval_team(db, true); !team) return std::unexpected(team.error());
  const db::Value kind_bound = null_if_empty(kind_filter(kind));
  const std::string_view text = base::trim_space(search);
  const db::Value pattern = text.empty() ? db::Value() : db::Value(db::like_contains_pattern(text));

  auto pending_total = db.query_int(pending_count_sql(), account_id);
  if (!pending_total) return std::unexpected(pending_total.error());
  auto total = db.query_int(filtered_count_sql(), account_id, kind_bound, pattern);
  if (!total) return std::unexpected(total.error());
  ReviewQueuePage out;
  // A missing or negative count becomes 0 before the cast, which would otherwise turn a negative
  // into a huge unsigned total.
  out.total = static_cast<std::uint64_t>(std::max<std::int64_t>(0, total->value_or(0)));
  out.pending_total = pending_total->value_or(0);
  out.page_size = kQueuePageSize;
  // Rounds up: 101 rows give (101 + 49) / 50 = 3 pages. An empty queue gives 0, raised to 1 so
  // that the clamp below keeps a valid range.
  const std::uint64_t last_page = std::max<std::uint64_t>(1, (out.total + kQueuePageSize - 1) / kQueuePageSize);
  // Page 0 becomes 1 and a page past the end becomes the last one, so the answer reports the page
  // really served. With at least 1 here, the subtraction in the offset cannot wrap below zero.
  out.page = std::clamp<std::uint64_t>(page, 1, last_page);
  const auto offset = static_cast<long long>((out.page - 1) * kQueuePageSize);

  auto rows = db.query_rows(page_sql(), account_id, kind_bound, pattern, offset);
  if (!rows) return std::unexpected(rows.error());
  for (const db::Row& row : *rows) {
    auto r = queue_row(db, row);
    if (!r) return std::unexpected(r.error());
    out.rows.push_back(std::move(*r));
  }
  return out;
}

json::Value review_queue_row_json(const ReviewQueueRow& row) {
  json::Members members{{"kind", row.kind},
                        {"id", static_cast<long long>(row.id)},
                        {"user_no", static_cast<long long>(row.user_no)},
                        {"name", row.name},
                        {"date", row.date},
                        {"detail", row.detail},
                        {"reason", row.reason}};
  // Only overtime rows carry a cap, so the other kinds leave these three keys out altogether.
  // Hours are rounded to two decimals here, after the warning was chosen from the unrounded
  // figures.
  if (row.cap) {
    members.emplace_back("month_hours", json::fixed(round_hours(row.cap->month_hours), 2));
    members.emplace_back("three_month_hours", json::fixed(round_hours(row.cap->three_month_hours), 2));
    members.emplace_back("cap_warning", row.cap->warning);
  }
  return json::ordered(std::move(members));
}

// The answer gives both counts: total follows the filters and drives the paging, pending_total
// ignores them.
db::Result<base::Document> manager_review_queue(db::Db& db, std::int64_t account_id, std::uint64_t page,
                                                std::string_view kind, std::string_view search) {
  auto queue = review_queue_page(db, account_id, page, kind, search);
  if (!queue) return std::unexpected(queue.error());
  json::Array rows;
  for (const ReviewQueueRow& row : queue->rows) rows.push_back(review_queue_row_json(row));
  return base::answer_with_ok(true, json::ordered({{"rows", std::move(rows)},
                                                   {"total", static_cast<long long>(queue->total)},
                                                   {"pending_total", static_cast<long long>(queue->pending_total)},
                                                   {"page", static_cast<unsigned long long>(queue->page)},
                                                   {"page_size", static_cast<unsigned long long>(queue->page_size)}}));
}

}  // namespace attendance
