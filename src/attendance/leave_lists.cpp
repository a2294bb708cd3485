#include "attendance/leave_lists.h"

#include <chrono>
#include <limits>

#include "attendance/day_values.h"
#include "attendance/review_members.h"
#include "base/json.h"
#include "people/identity.h"

namespace attendance {
namespace {

namespace json = base::json;

constexpr std::string_view kDot = " · ";

const std::string& leave_list_sql() {
  static const std::string sql =
      "SELECT l.id,l.user_no,COALESCE(u.name,''),l.start_date,l.end_date,l.leave_type,l.duration_kind,l.part,"
      "l.start_time,l.end_time,l.reason,l.status,COALESCE(ra.username,''),COALESCE(rv.username,''),l.review_note,"
      "l.created_at,COALESCE(l.reviewed_at,''),l.stage "
      "FROM attendance_leave_requests l LEFT JOIN users u ON u.user_no=l.user_no "
      "LEFT JOIN auth_accounts ra ON ra.id=l.requested_by LEFT JOIN auth_accounts rv ON rv.id=l.reviewed_by "
      "WHERE l.start_date<=?2 AND l.end_date>=?1 AND " +
      people::current_identity_predicate("l") +
      " ORDER BY CASE l.status WHEN 'pending' THEN 0 WHEN 'approved' THEN 1 ELSE 2 END,l.start_date DESC,l.id DESC "
      "LIMIT 500";
  return sql;
}

// Column numbers of the list query.
enum Col { kId, kUserNo, kName, kStartDate, kEndDate, kLeaveType, kDurationKind, kPart, kStartTime, kEndTime,
           kReason, kStatus, kRequester, kReviewer, kReviewNote, kCreatedAt, kReviewedAt, kStage, kColumns };

db::Error column_type_error(const db::Stmt& st, int col) {
  return db::Error{db::ErrorKind::InvalidColumnType, 0, st.column_name(col)};
}

// One row as its record; the first column of the wrong type fails the row.
db::Result<ListedLeave> leave_row(const db::Stmt& st) {
  std::string text[kColumns];
  for (int col = kName; col < kColumns; ++col) {
    if (col == kStage) continue;
    auto v = st.checked_text(col);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::unexpected(column_type_error(st, col));
    text[col] = std::move(**v);
  }
  for (int col : {kId, kUserNo, kStage})
    if (st.value(col).type != db::Value::Type::Integer) return std::unexpected(column_type_error(st, col));
  const std::int64_t user_no = st.int64(kUserNo);
  if (user_no < 0 || user_no > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(column_type_error(st, kUserNo));
  return ListedLeave{.id = st.int64(kId),
                     .user_no = static_cast<std::uint32_t>(user_no),
                     .stage = st.int64(kStage),
                     .name = std::move(text[kName]),
                     .start_date = std::move(text[kStartDate]),
                     .end_date = std::move(text[kEndDate]),
                     .leave_type = std::move(text[kLeaveType]),
                     .duration_kind = std::move(text[kDurationKind]),
                     .part = std::move(text[kPart]),
                     .start_time = std::move(text[kStartTime]),
                     .end_time = std::move(text[kEndTime]),
                     .reason = std::move(text[kReason]),
                     .status = std::move(text[kStatus]),
                     .requester = std::move(text[kRequester]),
                     .reviewer = std::move(text[kReviewer]),
                     .review_note = std::move(text[kReviewNote]),
                     .created_at = std::move(text[kCreatedAt]),
                     .reviewed_at = std::move(text[kReviewedAt])};
}

json::Value leave_value(const ListedLeave& r) {
  json::Object o;
  put_review_members(o, r);
  o["detail"] = leave_duration_text(r.leave_type, r.duration_kind, r.part, r.start_time, r.end_time);
  o["duration_kind"] = r.duration_kind;
  o["end_date"] = r.end_date;
  o["end_time"] = r.end_time;
  o["leave_label"] = leave_type_label(r.leave_type);
  o["leave_type"] = r.leave_type;
  o["part"] = r.part;
  o["start_date"] = r.start_date;
  o["start_time"] = r.start_time;
  o["work_date"] = r.start_date;
  return json::Value(std::move(o));
}

}  // namespace

std::string_view leave_type_label(std::string_view leave_type) {
  if (leave_type == "annual") return "特休";
  if (leave_type == "sick") return "病假";
  if (leave_type == "personal") return "事假";
  if (leave_type == "menstrual") return "生理假";
  if (leave_type == "official") return "公假";
  return "其他";
}

std::string leave_duration_text(std::string_view leave_type, std::string_view duration_kind, std::string_view part,
                                std::string_view start_time, std::string_view end_time) {
  std::string out(leave_type_label(leave_type));
  if (duration_kind == "half_day") {
    out.append(kDot).append(part == "pm" ? "下午" : "上午").append("半日");
  } else if (duration_kind != "hours") {
    out.append(kDot).append("整日");
  } else if (!start_time.empty() && !end_time.empty()) {
    out.append(kDot).append(start_time).append("–").append(end_time);
  } else {
    out.append(kDot).append("時數");
  }
  return out;
}

base::Outcome<timezones::DateRangeText> handle_attendance_request_lists(db::Db& db, const RequestListQuery& query) {
  // The dates go on as text; the list refuses an unread one in its own words.
  const std::string from = base::sent_date_text(query.from);
  const std::string to = base::sent_date_text(query.to);
  if (!from.empty() && !to.empty()) return timezones::DateRangeText{from, to};
  if (!from.empty() || !to.empty()) return base::refuse(base::RefusalKind::invalid_input, kHalfRangeText);
  if (const auto& range = query.month) {
    if (!*range) return base::refuse(base::RefusalKind::invalid_input, range->error());
    return timezones::DateRangeText{base::format_date((*range)->first), base::format_date((*range)->last)};
  }
  const std::string date = base::sent_date_text(query.date);
  const std::string day = date.empty() ? current_work_date(db) : date;
  return timezones::DateRangeText{day, day};
}

base::Outcome<std::vector<ListedLeave>> listed_leave_requests(db::Db& db, std::string_view from, std::string_view to) {
  auto range = timezones::parse_date_range_366(from, to);
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  auto st = db.prepare(leave_list_sql());
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(from, to); !b) return db::refused(b.error());
  std::vector<ListedLeave> rows;
  for (;;) {
    auto step = st->step();
    if (!step) return db::refused(step.error());
    if (!*step) break;
    auto row = leave_row(*st);
    if (!row) return db::refused(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

base::Outcome<base::Document> list_leave_requests(db::Db& db, std::string_view from, std::string_view to) {
  auto listed = listed_leave_requests(db, from, to);
  if (!listed) return std::unexpected(listed.error());
  json::Array rows;
  for (const ListedLeave& r : *listed) rows.push_back(leave_value(r));
  json::Object answer;
  answer["from"] = from;
  answer["rows"] = std::move(rows);
  answer["to"] = to;
  return base::answer_with_ok(true, std::move(answer));
}

}  // namespace attendance
