/*
 * Lists the overtime and correction requests of a date range, at most 500 each, as typed rows or
 * as JSON. Each serve_ function checks the range and calls its list_ function, which turns the
 * rows of the matching listed_ function into the answer; callers that enter below serve_ get no
 * range check. Both lists share read_rows, which knows columns only by position. The SELECT order,
 * the local enum of text indexes and the column count passed in must therefore change together.
 */
#include "attendance/requests/request_lists.h"

#include <limits>
#include <map>
#include <utility>

#include "attendance/day_values.h"
#include "timezones/dates.h"
#include "attendance/requests/overtime_caps.h"
#include "attendance/review_members.h"
#include "base/json.h"
#include "people/identity.h"

namespace attendance {
namespace {

namespace json = base::json;

// Pending requests come first, then approved, then the rest, each with the newest work date on
// top. The limit applies after this order, so 480 pending and 100 approved requests give all the
// pending ones and the 20 newest approved. The id settles the order within one date.
constexpr std::string_view kListOrder =
    " ORDER BY CASE x.status WHEN 'pending' THEN 0 WHEN 'approved' THEN 1 ELSE 2 END,x.work_date DESC,x.id DESC "
    "LIMIT 500";

// The account table is joined twice, once for the requester and once for the reviewer. COALESCE
// turns an absent user, account or review time into '', so a request not yet reviewed still reads
// as text columns throughout.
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

// Has one text column more than the overtime list, as the punch has its own date. The requester
// comes from created_by here, not requested_by.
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

// text[0] is column 3 of the query, the first after the three integers.
struct ListRow {
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::int64_t stage = 1;
  std::vector<std::string> text;
};

// Carries the column's name so that the failure tells which value did not read.
db::Error column_type_error(const db::Stmt& st, int col) {
  return db::Error{db::ErrorKind::InvalidColumnType, 0, st.column_name(col)};
}

// Every row is read before any is written: a row that does not read fails the whole list.
base::Outcome<std::vector<ListRow>> read_rows(db::Db& db, const std::string& sql, int columns,
                                                            std::string_view from, std::string_view to) {
  auto st = db.prepare(sql);
  if (!st) return db::refused(st.error());
  // Bound to ?1 and ?2 of the BETWEEN, so both end dates are included.
  if (auto b = st->bind_all(from, to); !b) return db::refused(b.error());
  std::vector<ListRow> rows;
  for (;;) {
    auto step = st->step();
    if (!step) return db::refused(step.error());
    if (!*step) break;
    // SQLite by default lets a column hold a value of another type than declared, so the types are
    // checked before int64 reads them below.
    for (int col = 0; col < kFirstText; ++col)
      if (st->value(col).type != db::Value::Type::Integer)
        return db::refused(column_type_error(*st, col));
    // Checked while still 64 bits wide; after the cast an out-of-range number would look like a
    // valid position.
    const std::int64_t user_no = st->int64(1);
    if (user_no < 0 || user_no > std::numeric_limits<std::uint32_t>::max())
      return db::refused(column_type_error(*st, 1));
    ListRow row{st->int64(0), static_cast<std::uint32_t>(user_no), st->int64(2), {}};
    // Column col lands in text[col - kFirstText]: the work date, column 4, becomes text[1], which
    // is kWorkDate in both enums.
    for (int col = kFirstText; col < columns; ++col) {
      auto v = st->checked_text(col);
      if (!v) return db::refused(v.error());
      // A column that gives no text is refused, not read as blank, so the SQL has to COALESCE
      // whatever may be absent.
      if (!*v) return db::refused(column_type_error(*st, col));
      row.text.push_back(std::move(**v));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Repeats from and to exactly as they were passed in, next to the rows.
base::Document list_answer(std::string_view from, std::string_view to, json::Array rows) {
  json::Object answer;
  answer["from"] = from;
  answer["rows"] = std::move(rows);
  answer["to"] = to;
  return base::answer_with_ok(true, std::move(answer));
}

}  // namespace

// Adds the cap figures to each request while turning positions into named fields. A failed cap
// check leaves default figures on the row and does not fail the list.
base::Outcome<std::vector<ListedOvertime>> listed_overtime_requests(db::Db& db, std::string_view from,
                                                                    std::string_view to) {
  // Indexes into ListRow::text, in the order of the SELECT; swapping two would mix up fields
  // without any error, since all of them are strings.
  enum { kName, kWorkDate, kStart, kEnd, kReason, kStatus, kRequester, kReviewer, kNote, kCreated, kReviewed };
  auto rows = read_rows(db, overtime_list_sql(), kFirstText + 11, from, to);
  if (!rows) return std::unexpected(rows.error());
  // Saves repeated cap checks within one call: requests of person 7 on 2024-05-03 and 2024-05-20
  // share the key (7, "2024-05") and so one result. Failed checks are kept too and not tried again
  // for the same key.
  std::map<std::pair<std::uint32_t, std::string>, OvertimeCapResult> caps;
  std::vector<ListedOvertime> out;
  out.reserve(rows->size());
  for (ListRow& r : *rows) {
    auto& t = r.text;
    // The figures follow from the person and the month; a date that does not read keeps its own
    // entry and so its own failure.
    const bool dated = timezones::parse_attendance_date(t[kWorkDate]).has_value();
    auto key = std::make_pair(r.user_no, dated ? t[kWorkDate].substr(0, 7) : t[kWorkDate]);
    auto found = caps.find(key);
    if (found == caps.end())
      found = caps.emplace(std::move(key), overtime_cap_check(db, r.user_no, t[kWorkDate]).value_or(OvertimeCapResult{}))
                  .first;
    // The texts are moved out only here, after the cap lookup has read the work date; the row is
    // not used again. The cap is copied, as later rows may share the map entry.
    out.push_back(ListedOvertime{.id = r.id,
                                 .user_no = r.user_no,
                                 .stage = r.stage,
                                 .name = std::move(t[kName]),
                                 .work_date = std::move(t[kWorkDate]),
                                 .start_time = std::move(t[kStart]),
                                 .end_time = std::move(t[kEnd]),
                                 .reason = std::move(t[kReason]),
                                 .status = std::move(t[kStatus]),
                                 .requester = std::move(t[kRequester]),
                                 .reviewer = std::move(t[kReviewer]),
                                 .review_note = std::move(t[kNote]),
                                 .created_at = std::move(t[kCreated]),
                                 .reviewed_at = std::move(t[kReviewed]),
                                 .cap = found->second});
  }
  return out;
}

// Works like the overtime list but without cap figures, so it needs no query beyond the one in
// read_rows.
base::Outcome<std::vector<ListedCorrection>> listed_corrections(db::Db& db, std::string_view from,
                                                                std::string_view to) {
  // Twelve names for the twelve text columns of correction_list_sql, in its order.
  enum { kName, kWorkDate, kPunchDate, kTime, kKind, kReason, kStatus, kRequester, kReviewer, kNote, kCreated,
         kReviewed };
  auto rows = read_rows(db, correction_list_sql(), kFirstText + 12, from, to);
  if (!rows) return std::unexpected(rows.error());
  std::vector<ListedCorrection> out;
  out.reserve(rows->size());
  for (ListRow& r : *rows) {
    auto& t = r.text;
    out.push_back(ListedCorrection{.id = r.id,
                                   .user_no = r.user_no,
                                   .stage = r.stage,
                                   .name = std::move(t[kName]),
                                   .work_date = std::move(t[kWorkDate]),
                                   .punch_date = std::move(t[kPunchDate]),
                                   .punch_time = std::move(t[kTime]),
                                   .punch_kind = std::move(t[kKind]),
                                   .reason = std::move(t[kReason]),
                                   .status = std::move(t[kStatus]),
                                   .requester = std::move(t[kRequester]),
                                   .reviewer = std::move(t[kReviewer]),
                                   .review_note = std::move(t[kNote]),
                                   .created_at = std::move(t[kCreated]),
                                   .reviewed_at = std::move(t[kReviewed])});
  }
  return out;
}

base::Outcome<base::Document> list_overtime_requests(db::Db& db, std::string_view from, std::string_view to) {
  auto rows = listed_overtime_requests(db, from, to);
  if (!rows) return std::unexpected(rows.error());
  json::Array out;
  out.reserve(rows->size());
  for (const ListedOvertime& r : *rows) {
    // A time that does not parse counts as 00:00 in the figures, while the stored text is still
    // shown as it is.
    const std::int64_t start = parse_hhmm_minutes(r.start_time).value_or(0);
    const std::int64_t end = parse_hhmm_minutes(r.end_time).value_or(0);
    json::Object o;
    o["cap_warning"] = r.cap.warning;
    put_review_members(o, r);
    // An end at or before the start is taken as falling on the next day: 22:00 to 01:00 gives 1320
    // >= 60, so true, and 18:00 to 20:00 gives 1080 >= 1200, so false. Equal times also give true.
    o["cross_midnight"] = start >= end;
    o["end_time"] = r.end_time;
    o["minutes"] = static_cast<long long>(overtime_minutes(start, end));
    o["month_hours"] = round_hours(r.cap.month_hours);
    o["start_time"] = r.start_time;
    o["three_month_hours"] = round_hours(r.cap.three_month_hours);
    o["work_date"] = r.work_date;
    out.push_back(json::Value(std::move(o)));
  }
  return list_answer(from, to, std::move(out));
}

// The JSON names differ from the field names here: punch_kind goes out as "kind" and punch_time as
// "time".
base::Outcome<base::Document> list_correction_requests(db::Db& db, std::string_view from, std::string_view to) {
  auto rows = listed_corrections(db, from, to);
  if (!rows) return std::unexpected(rows.error());
  json::Array out;
  out.reserve(rows->size());
  for (const ListedCorrection& r : *rows) {
    json::Object o;
    put_review_members(o, r);
    o["kind"] = r.punch_kind;
    // Sent apart from the work date because a punch may fall on the day after it.
    o["punch_date"] = r.punch_date;
    o["time"] = r.punch_time;
    o["work_date"] = r.work_date;
    out.push_back(json::Value(std::move(o)));
  }
  return list_answer(from, to, std::move(out));
}

// Refuses a bad range with the parser's own message before any query runs. The parsed dates serve
// only as the check; the query gets the texts as sent.
base::Outcome<base::Document> serve_overtime_requests(db::Db& db, std::string_view from, std::string_view to) {
  if (auto range = timezones::parse_date_range_366(from, to); !range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  return list_overtime_requests(db, from, to);
}

// Applies the same range rule as the overtime list, so both accept the same dates.
base::Outcome<base::Document> serve_corrections(db::Db& db, std::string_view from, std::string_view to) {
  if (auto range = timezones::parse_date_range_366(from, to); !range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  return list_correction_requests(db, from, to);
}

}  // namespace attendance
