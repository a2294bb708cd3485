#include "attendance/requests/request_lists.h"

#include <limits>
#include <map>
#include <utility>

#include "attendance/day_values.h"
#include "timezones/dates.h"
#include "attendance/requests/overtime_caps.h"
#include "base/json.h"
#include "people/identity.h"

namespace attendance {
namespace {

namespace json = base::json;

constexpr std::string_view kListOrder =
    " ORDER BY CASE x.status WHEN 'pending' THEN 0 WHEN 'approved' THEN 1 ELSE 2 END,x.work_date DESC,x.id DESC "
    "LIMIT 500";

const std::string& overtime_list_sql() {
  static const std::string sql =
      "SELECT x.id,x.user_no,x.stage,COALESCE(u.name,''),x.work_date,x.start_time,x.end_time,x.reason,x.status,"
      "COALESCE(ra.username,''),COALESCE(rv.username,''),x.review_note,x.created_at,COALESCE(x.reviewed_at,'') "
      "FROM attendance_overtime_requests x LEFT JOIN users u ON u.user_no=x.user_no "
      "LEFT JOIN auth_accounts ra ON ra.id=x.requested_by LEFT JOIN auth_accounts rv ON rv.id=x.reviewed_by "
      "WHERE x.work_date BETWEEN ?1 AND ?2 AND " +
      people::current_identity_predicate("x") + std::string(kListOrder);
  return sql;
}

const std::string& correction_list_sql() {
  static const std::string sql =
      "SELECT x.id,x.user_no,x.stage,COALESCE(u.name,''),x.work_date,x.punch_date,x.punch_time,x.punch_kind,"
      "x.reason,x.status,COALESCE(ra.username,''),COALESCE(rv.username,''),x.review_note,x.created_at,"
      "COALESCE(x.reviewed_at,'') "
      "FROM attendance_corrections x LEFT JOIN users u ON u.user_no=x.user_no "
      "LEFT JOIN auth_accounts ra ON ra.id=x.created_by LEFT JOIN auth_accounts rv ON rv.id=x.reviewed_by "
      "WHERE x.work_date BETWEEN ?1 AND ?2 AND " +
      people::current_identity_predicate("x") + std::string(kListOrder);
  return sql;
}

// Both lists start with id, user_no and stage (integers), then text columns only.
constexpr int kFirstText = 3;

struct ListRow {
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::int64_t stage = 1;
  std::vector<std::string> text;
};

db::Error column_type_error(const db::Stmt& st, int col) {
  return db::Error{db::ErrorKind::InvalidColumnType, 0, st.column_name(col)};
}

// Every row is read before any is written: a row that does not read fails the whole list.
base::Outcome<std::vector<ListRow>> read_rows(db::Db& db, const std::string& sql, int columns,
                                                            std::string_view from, std::string_view to) {
  auto st = db.prepare(sql);
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(from, to); !b) return db::refused(b.error());
  std::vector<ListRow> rows;
  for (;;) {
    auto step = st->step();
    if (!step) return db::refused(step.error());
    if (!*step) break;
    for (int col = 0; col < kFirstText; ++col)
      if (st->value(col).type != db::Value::Type::Integer)
        return db::refused(column_type_error(*st, col));
    const std::int64_t user_no = st->int64(1);
    if (user_no < 0 || user_no > std::numeric_limits<std::uint32_t>::max())
      return db::refused(column_type_error(*st, 1));
    ListRow row{st->int64(0), static_cast<std::uint32_t>(user_no), st->int64(2), {}};
    for (int col = kFirstText; col < columns; ++col) {
      auto v = st->checked_text(col);
      if (!v) return db::refused(v.error());
      if (!*v) return db::refused(column_type_error(*st, col));
      row.text.push_back(std::move(**v));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string list_answer(std::string_view from, std::string_view to, json::Array rows) {
  json::Object answer;
  answer["from"] = from;
  answer["ok"] = true;
  answer["rows"] = std::move(rows);
  answer["to"] = to;
  return json::dump(json::Value(std::move(answer)));
}

}  // namespace

base::Outcome<std::string> list_overtime_requests(db::Db& db, std::string_view from,
                                                  std::string_view to) {
  enum { kName, kWorkDate, kStart, kEnd, kReason, kStatus, kRequester, kReviewer, kNote, kCreated, kReviewed };
  auto rows = read_rows(db, overtime_list_sql(), kFirstText + 11, from, to);
  if (!rows) return std::unexpected(rows.error());
  std::map<std::pair<std::uint32_t, std::string>, OvertimeCapResult> caps;
  json::Array out;
  out.reserve(rows->size());
  for (const ListRow& r : *rows) {
    const auto& t = r.text;
    const std::int64_t start = parse_hhmm_minutes(t[kStart]).value_or(0);
    const std::int64_t end = parse_hhmm_minutes(t[kEnd]).value_or(0);
    // The figures follow from the person and the month; a date that does not read keeps its own
    // entry and so its own failure.
    const bool dated = timezones::parse_attendance_date(t[kWorkDate]).has_value();
    auto key = std::make_pair(r.user_no, dated ? t[kWorkDate].substr(0, 7) : t[kWorkDate]);
    auto found = caps.find(key);
    if (found == caps.end())
      found = caps.emplace(std::move(key), overtime_cap_check(db, r.user_no, t[kWorkDate]).value_or(OvertimeCapResult{}))
                  .first;
    const OvertimeCapResult& cap = found->second;
    json::Object o;
    o["cap_warning"] = cap.warning;
    o["created_at"] = t[kCreated];
    o["cross_midnight"] = start >= end;
    o["end_time"] = t[kEnd];
    o["id"] = static_cast<long long>(r.id);
    o["minutes"] = static_cast<long long>(overtime_minutes(start, end));
    o["month_hours"] = round_hours(cap.month_hours);
    o["name"] = t[kName];
    o["reason"] = t[kReason];
    o["requester"] = t[kRequester];
    o["review_note"] = t[kNote];
    o["reviewed_at"] = t[kReviewed];
    o["reviewer"] = t[kReviewer];
    o["stage"] = static_cast<long long>(r.stage);
    o["start_time"] = t[kStart];
    o["status"] = t[kStatus];
    o["three_month_hours"] = round_hours(cap.three_month_hours);
    o["user_no"] = static_cast<unsigned long long>(r.user_no);
    o["work_date"] = t[kWorkDate];
    out.push_back(json::Value(std::move(o)));
  }
  return list_answer(from, to, std::move(out));
}

base::Outcome<std::string> list_correction_requests(db::Db& db, std::string_view from,
                                                    std::string_view to) {
  enum { kName, kWorkDate, kPunchDate, kTime, kKind, kReason, kStatus, kRequester, kReviewer, kNote, kCreated,
         kReviewed };
  auto rows = read_rows(db, correction_list_sql(), kFirstText + 12, from, to);
  if (!rows) return std::unexpected(rows.error());
  json::Array out;
  out.reserve(rows->size());
  for (const ListRow& r : *rows) {
    const auto& t = r.text;
    json::Object o;
    o["created_at"] = t[kCreated];
    o["id"] = static_cast<long long>(r.id);
    o["kind"] = t[kKind];
    o["name"] = t[kName];
    o["punch_date"] = t[kPunchDate];
    o["reason"] = t[kReason];
    o["requester"] = t[kRequester];
    o["review_note"] = t[kNote];
    o["reviewed_at"] = t[kReviewed];
    o["reviewer"] = t[kReviewer];
    o["stage"] = static_cast<long long>(r.stage);
    o["status"] = t[kStatus];
    o["time"] = t[kTime];
    o["user_no"] = static_cast<unsigned long long>(r.user_no);
    o["work_date"] = t[kWorkDate];
    out.push_back(json::Value(std::move(o)));
  }
  return list_answer(from, to, std::move(out));
}

base::Outcome<std::string> serve_overtime_requests(db::Db& db, std::string_view from,
                                                   std::string_view to) {
  if (auto range = timezones::parse_date_range_366(from, to); !range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  return list_overtime_requests(db, from, to);
}

base::Outcome<std::string> serve_corrections(db::Db& db, std::string_view from, std::string_view to) {
  if (auto range = timezones::parse_date_range_366(from, to); !range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  return list_correction_requests(db, from, to);
}

}  // namespace attendance
