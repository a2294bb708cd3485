/*
 * Builds a month's exceptions in three answers: the counts, the full list, and the days of one
 * person. For the first two, month text becomes a date range, the month's acknowledgements are
 * read once, and the days up to today are classified against them; pending requests and punches
 * recorded after a close are then added from their own tables. Day rows can also report pending
 * requests, so a filter drops those already covered by the tables. Every step hands back an
 * Outcome, and the first failure refuses the whole answer instead of leaving a partial one.
 */
#include "attendance/close/exception_views.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "attendance/close/day_exceptions.h"
#include "attendance/day/day_evaluation.h"
#include "attendance/day/day_texts.h"
#include "attendance/leave/leave_guards.h"
#include "attendance/leave_lists.h"
#include "timezones/dates.h"
#include "auth/accounts.h"
#include "base/parse.h"
#include "base/side_by_side.h"
#include "people/identity.h"
#include "platform/clock.h"

namespace attendance {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

// The braces take the identity condition, which must use the alias x. The column order is part of
// the contract: add_pending reads column 1 as the user number and month_exceptions_view reads the
// rest by position. The LEFT JOIN keeps a request that has no users row, with an empty name.
constexpr std::string_view kCorrectionsSql =
    "SELECT x.id,x.user_no,COALESCE(u.name,''),x.work_date,x.punch_time,x.punch_kind FROM attendance_corrections x "
    "LEFT JOIN users u ON u.user_no=x.user_no WHERE x.work_date>=?1 AND x.work_date<=?2 AND x.status='pending' AND {} "
    "ORDER BY x.work_date,x.id";
constexpr std::string_view kOvertimeSql =
    "SELECT x.id,x.user_no,COALESCE(u.name,''),x.work_date,x.start_time,x.end_time FROM attendance_overtime_requests x "
    "LEFT JOIN users u ON u.user_no=x.user_no WHERE x.work_date>=?1 AND x.work_date<=?2 AND x.status='pending' AND {} "
    "ORDER BY x.work_date,x.id";
// A leave request spans dates, so it is matched by overlap: it starts by the month's last day and
// ends on or after its first. One from 30 January to 2 February therefore appears in both months.
constexpr std::string_view kLeaveSql =
    "SELECT x.id,x.user_no,COALESCE(u.name,''),x.start_date,x.end_date,x.leave_type FROM attendance_leave_requests x "
    "LEFT JOIN users u ON u.user_no=x.user_no WHERE x.start_date<=?2 AND x.end_date>=?1 AND x.status='pending' AND {} "
    "ORDER BY x.start_date,x.id";
// One row per number and date, not per punch: three unincorporated punches of one person on one
// date give a single row with a count of 3 and the times joined. Rows with a null number group
// together by date.
constexpr std::string_view kLatePunchSql =
    "SELECT p.user_no,COALESCE(u.name,''),p.punch_date,COUNT(*),GROUP_CONCAT(p.punch_time,'、') FROM "
    "attendance_period_changes p LEFT JOIN users u ON u.user_no=p.user_no WHERE p.month=?1 AND "
    "p.incorporated_close_id IS NULL GROUP BY p.user_no,p.punch_date ORDER BY p.punch_date,p.user_no";

constexpr std::string_view kCorrectionReason = "補登申請待覆核（{} {}）";
constexpr std::string_view kOvertimeReason = "加班申請待覆核（{}–{}）";
constexpr std::string_view kLeaveReason = "請假申請待覆核（{} {}–{}）";
constexpr std::string_view kLatePunchReason = "月結後收到 {} 筆打卡（{}），重新月結時併入";
// The table's word keeps ids of different tables apart: correction 12 gives
// "pending:correction:12" and leave 12 gives "pending:leave:12". Unlike a day record's
// fingerprint, this is readable text and no hash.
constexpr std::string_view kPendingFingerprint = "pending:{}:{}";
constexpr std::string_view kInPunchLabel = "上班卡";
constexpr std::string_view kOutPunchLabel = "下班卡";

// The month check's dates are read on this many connections at most; more would only take cores
// from the requests served beside it.
constexpr std::size_t kMonthCheckThreads = 4;

// first and last bound the month for requests and acknowledgements; through bounds the days that
// are evaluated.
struct Month {
  base::Date first, last, through;
};

base::Outcome<Month> month_days(std::string_view month) {
  auto range = timezones::parse_month_range(month);
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  const platform::LocalTime now = platform::local_now();
  const base::Date today{std::chrono::year{now.year} / now.month / now.day};
  // Days after today are not evaluated. On 10 June, June runs through 10 June and May through 31
  // May; for July, through falls before first, so the day loop runs zero times while July's
  // requests are still read.
  return Month{range->first, range->last, std::min(today, range->last)};
}

// Each day of the loop, first day first; stops at the first failure.
template <class Visit>
base::Outcome<void> for_each_day(const Month& m, Visit&& visit) {
  // The index counts from 0 at the month's first day, which is how for_each_day_rows finds a
  // date's place in the caller's evaluated days.
  std::size_t index = 0;
  for (auto d = std::chrono::sys_days{m.first}; d <= std::chrono::sys_days{m.through}; d += std::chrono::days{1}) {
    const base::Date day{d};
    if (!day.ok()) return base::refuse(base::RefusalKind::invalid_input, kMonthDayRangeText);
    if (auto s = visit(base::format_date(day), index++); !s) return s;
  }
  return {};
}

// A query that yields no value counts as not closed; only a failed query is refused.
base::Outcome<bool> month_closed(db::Db& db, std::string_view month) {
  auto closed = db.query_int(kMonthClosedSql, month);
  if (!closed) return db::refused(closed.error());
  return closed->value_or(0) != 0;
}

// ackable and open keep their defaults, false and true, so a waiting request always counts as open
// and cannot be acknowledged. The first and last punch stay empty.
DayException pending_record(std::string fingerprint, std::uint32_t user_no, std::string name, std::string date,
                            std::optional<std::int64_t> person, std::string reason) {
  return DayException{.kind = std::string(kKindPending),
                      .reason = std::move(reason),
                      .date = std::move(date),
                      .name = std::move(name),
                      .status = std::string(kPendingRequestStatus),
                      .user_no = user_no,
                      .person_id = person,
                      .fingerprint = std::move(fingerprint)};
}

// The pending requests of one table in the month.
base::Outcome<db::Stmt> bound_requests(db::Db& db, const std::string& sql, const Month& m) {
  auto st = db.prepare(sql);
  if (!st) return db::refused(st.error());
  // Binds the whole month, not just the days through today, so a request for a later date of the
  // current month is found too. The statement is returned before its first step.
  if (auto b = st->bind_all(base::format_date(m.first), base::format_date(m.last)); !b)
    return db::refused(b.error());
  return std::move(*st);
}

// The pending requests of one table, each a record built by `make` from the statement's row.
template <class Make>
base::Outcome<void> add_pending(db::Db& db, const std::string& sql, const Month& m,
                                std::vector<DayException>& items, Make&& make) {
  auto st = bound_requests(db, sql, m);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto more = st->step();
    if (!more) return db::refused(more.error());
    if (!*more) break;
    // Column 1 is the user number in all three request queries; a query passed here has to keep
    // that.
    const auto user_no = static_cast<std::uint32_t>(st->int64(1));
    auto person = auth::find_current_person_id(db, user_no);
    if (!person) return db::refused(person.error());
    // make reads the columns of the current row, so it must run before the next step moves the
    // statement on.
    items.push_back(make(*st, user_no, *person));
  }
  return {};
}

// Of a day row's records, the view lists the waiting requests it names only through a shift
// still to confirm; the requests themselves come from their tables.
bool listed(std::string_view kind, std::string_view status) {
  // Without this filter a waiting request would show twice, once from its day row and once from
  // its table. A pending record whose row status is kStatusShiftUnconfirmed stays, as do all
  // records of other kinds.
  return kind != kKindPending || status == kStatusShiftUnconfirmed;
}

// The records of one date that the view lists: its people's days, classified against the
// month's acknowledgements.
base::Outcome<std::vector<DayException>> listed_records(db::Db& db, const std::string& day, const RangeAcks& acks,
                                                        CurrentPeople& people, DayReads* reads = nullptr) {
  // The empty search text asks for everyone's days, whereas own_exceptions_view passes a position.
  auto days = load_exception_days(db, day, "", reads);
  if (!days) return std::unexpected(days.error());
  auto records = classify_month_exceptions(db, *days, &acks, &people);
  if (!records) return std::unexpected(records.error());
  std::vector<DayException> kept;
  for (DayException& r : *records)
    if (listed(r.kind, r.status)) kept.push_back(std::move(r));
  return kept;
}

// A date's listed records, none while it has not been read.
using DateRecords = std::optional<base::Outcome<std::vector<DayException>>>;

// The listed records of consecutive dates on one connection, in one read snapshot, with what
// their evaluations read alike read once (each date reads its neighbours' arrangements and
// punches too); up to the first date that fails. Nothing when no snapshot can be opened.
void block_records(db::Db& db, const std::vector<std::string>& dates, std::size_t from, std::size_t to,
                   const RangeAcks& acks, CurrentPeople& people, std::vector<DateRecords>& out) {
  // An empty block must leave here, because the next line reads dates[to - 1].
  if (from >= to) return;
  const auto first = base::parse_iso_date(dates[from]), last = base::parse_iso_date(dates[to - 1]);
  std::optional<db::Tx> read;
  // A caller already inside a transaction keeps its own; otherwise a deferred one is held until
  // this function returns, so all dates of the block see the same data.
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    // The block's dates stay unset, and month_exceptions_view then reads them one at a time on the
    // caller's connection.
    if (!tx) return;
    read.emplace(std::move(*tx));
  }
  std::optional<DayReads> reads;
  if (first && last) reads.emplace(db, *first, *last);
  for (std::size_t i = from; i < to; ++i) {
    // Each block writes only the elements from `from` up to `to`, so blocks running side by side
    // never touch the same element of out. A failure is stored as well, so that the view can
    // return it when it reaches that date.
    out[i] = listed_records(db, dates[i], acks, people, reads ? &*reads : nullptr);
    if (!*out[i]) break;
  }
}

// Each date's listed records, the month cut into blocks of consecutive dates that are read side
// by side, each on a connection of its own (the caller's among them): some thirty days of a
// thousand evaluations each take one connection seconds. A block whose connection cannot be
// had is left unread.
std::vector<DateRecords> month_records(db::Db& db, const std::vector<std::string>& dates, const RangeAcks& acks,
                                       CurrentPeople& people, const db::Connect& connect) {
  // Sized in full before the blocks start, since growing the vector while they write into it would
  // invalidate their elements.
  std::vector<DateRecords> out(dates.size());
  // Without a way to connect, everything is one block on the caller's connection.
  const std::size_t blocks = connect ? kMonthCheckThreads : 1;
  // Rounds up so that no date is left over: 31 dates in 4 blocks give (31 + 3) / 4 = 8, hence 0–8,
  // 8–16, 16–24 and 24–31. With 5 dates the size is 2 and the last block is 5–5, empty thanks to
  // the std::min bounds.
  const std::size_t per_block = (dates.size() + blocks - 1) / blocks;
  base::side_by_side(blocks, blocks, [&](std::size_t block, std::size_t slot) {
    const std::size_t from = std::min(dates.size(), block * per_block);
    const std::size_t to = std::min(dates.size(), from + per_block);
    // Slot 0 alone uses the caller's connection and people map. The other slots get a connection
    // and a map of their own, because the map is filled during classification without a lock.
    if (slot == 0) return block_records(db, dates, from, to, acks, people, out);
    auto opened = connect();
    if (!opened) return;
    CurrentPeople own;
    block_records(*opened, dates, from, to, acks, own, out);
  });
  return out;
}

// The days of each date of the view, from the days `evaluated` holds for it, else evaluated here.
template <class Visit>
base::Outcome<void> for_each_day_rows(db::Db& db, const Month& m,
                                      const std::vector<std::vector<EvaluatedDay>>* evaluated, Visit&& visit) {
  return for_each_day(m, [&](const std::string& day, std::size_t index) -> base::Outcome<void> {
    // Dates beyond the end of the caller's list fall through to a fresh evaluation, so a shorter
    // list is accepted. Its entries must start at the month's first day and follow each other
    // without gaps.
    if (evaluated && index < evaluated->size()) return visit(exception_days((*evaluated)[index]));
    auto days = load_exception_days(db, day, "");
    if (!days) return std::unexpected(days.error());
    return visit(*days);
  });
}

const std::string& waiting_corrections_sql() {
  // Formatted once, on first use. Being static, the string outlives the call, which
  // month_exception_counts relies on when it keeps pointers to these three texts.
  static const std::string sql = fmt::format(kCorrectionsSql, people::current_identity_predicate("x"));
  return sql;
}
const std::string& waiting_overtime_sql() {
  static const std::string sql = fmt::format(kOvertimeSql, people::current_identity_predicate("x"));
  return sql;
}
const std::string& waiting_leave_sql() {
  static const std::string sql = fmt::format(kLeaveSql, people::current_identity_predicate("x"));
  return sql;
}

// The late punches' rows, each checked as the view reads it.
base::Outcome<std::vector<db::Row>> late_punch_rows(db::Db& db, std::string_view month) {
  auto rows = db.query_rows(kLatePunchSql, month);
  if (!rows) return db::refused(rows.error());
  // The view later reads the number and the count as plain integers without looking at their type,
  // so both are checked here. Only the number may be null. The counts go through the same check
  // and so refuse the same rows.
  for (const db::Row& r : *rows)
    if ((!r.at(0).is_null() && r.at(0).type != db::Value::Type::Integer) || r.at(3).type != db::Value::Type::Integer)
      return db::refused(db::Error{db::ErrorKind::Sqlite, 0, "column type mismatch"});
  return std::move(*rows);
}

// Starts each kind at 0, so a kind without exceptions still appears in the answer.
Object zero_counts() {
  Object counts;
  for (const ExceptionKind& k : kExceptionKinds) counts.emplace(std::string(k.kind), Value(0));
  return counts;
}

// A kind that zero_counts did not enter is ignored, not added.
void add_count(Object& counts, std::string_view kind, long long n) {
  if (auto c = counts.find(std::string(kind)); c != counts.end())
    c->second = Value(static_cast<long long>(c->second.as_int64().value_or(0) + n));
}

}  // namespace

// Reaches the totals from the same sources and the same filter as month_exceptions_view, but
// builds no records. A change to what one of them lists has to be made in the other too, or the
// totals and the list drift apart.
base::Outcome<Value> month_exception_counts(db::Db& db, std::string_view month,
                                            const std::vector<std::vector<EvaluatedDay>>* evaluated) {
  auto m = month_days(month);
  if (!m) return std::unexpected(m.error());
  auto acks = load_range_acks(db, base::format_date(m->first), base::format_date(m->last));
  if (!acks) return std::unexpected(acks.error());
  Object counts = zero_counts();
  CurrentPeople people;
  auto days = for_each_day_rows(db, *m, evaluated, [&](const auto& rows) -> base::Outcome<void> {
    auto open = count_open_exceptions(db, rows, &*acks, listed, &people);
    if (!open) return std::unexpected(open.error());
    for (const auto& [kind, n] : *open) add_count(counts, kind, n);
    return {};
  });
  if (!days) return std::unexpected(days.error());
  // Only the number of rows matters here, so the person lookup that add_pending makes for each
  // request is left out.
  for (const std::string* sql : {&waiting_corrections_sql(), &waiting_overtime_sql(), &waiting_leave_sql()}) {
    auto st = bound_requests(db, *sql, *m);
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto more = st->step();
      if (!more) return db::refused(more.error());
      if (!*more) break;
      add_count(counts, kKindPending, 1);
    }
  }
  auto late = late_punch_rows(db, month);
  if (!late) return std::unexpected(late.error());
  // Adds one per number and date, as the list does, however many punches the row covers.
  add_count(counts, kKindLatePunch, static_cast<long long>(late->size()));
  return Value(std::move(counts));
}

base::Outcome<base::Document> month_exceptions_view(db::Db& db, std::string_view month,
                                                    const std::vector<std::vector<EvaluatedDay>>* evaluated,
                                                    const db::Connect& connect) {
  auto m = month_days(month);
  if (!m) return std::unexpected(m.error());
  std::vector<DayException> items;
  auto acks = load_range_acks(db, base::format_date(m->first), base::format_date(m->last));
  if (!acks) return std::unexpected(acks.error());
  CurrentPeople people;
  // Days the caller has already evaluated only need classifying, one date after another; otherwise
  // the dates are evaluated here, side by side where connections allow.
  if (evaluated) {
    auto days = for_each_day_rows(db, *m, evaluated, [&](const auto& rows) -> base::Outcome<void> {
      auto records = classify_month_exceptions(db, rows, &*acks, &people);
      if (!records) return std::unexpected(records.error());
      for (DayException& r : *records)
        if (listed(r.kind, r.status)) items.push_back(std::move(r));
      return {};
    });
    if (!days) return std::unexpected(days.error());
  } else {
    // The dates up to the first that cannot be formed, whose refusal comes after their records.
    std::vector<std::string> dates;
    // The result is held back until the dates formed so far have been handled, so that an earlier
    // date's own refusal comes first.
    auto formed = for_each_day(*m, [&](const std::string& day, std::size_t) -> base::Outcome<void> {
      dates.push_back(day);
      return {};
    });
    std::vector<DateRecords> ahead = month_records(db, dates, *acks, people, connect);
    for (std::size_t i = 0; i < dates.size(); ++i) {
      // A date left unread is read now. Going in date order keeps the items in that order and
      // returns the refusal of the earliest failing date, whichever block finished first.
      auto records = ahead[i] ? std::move(*ahead[i]) : listed_records(db, dates[i], *acks, people);
      if (!records) return std::unexpected(records.error());
      std::move(records->begin(), records->end(), std::back_inserter(items));
    }
    if (!formed) return std::unexpected(formed.error());
  }

  // From here on the items are appended by source: corrections, overtime, leave, then late
  // punches. The list as a whole is therefore not sorted by date.
  auto corrections = add_pending(db, waiting_corrections_sql(), *m, items, [](db::Stmt& st, std::uint32_t user_no, auto person) {
    // Anything other than "in" is labelled as the out punch.
    const std::string label(st.text(5) == "in" ? kInPunchLabel : kOutPunchLabel);
    return pending_record(fmt::format(kPendingFingerprint, "correction", st.int64(0)), user_no, st.text(2), st.text(3),
                          person, fmt::format(kCorrectionReason, st.text(4), label));
  });
  if (!corrections) return std::unexpected(corrections.error());
  auto overtime = add_pending(db, waiting_overtime_sql(), *m, items, [](db::Stmt& st, std::uint32_t user_no, auto person) {
    return pending_record(fmt::format(kPendingFingerprint, "overtime", st.int64(0)), user_no, st.text(2), st.text(3),
                          person, fmt::format(kOvertimeReason, st.text(4), st.text(5)));
  });
  if (!overtime) return std::unexpected(overtime.error());
  const std::string first = base::format_date(m->first);
  auto leave = add_pending(db, waiting_leave_sql(), *m, items, [&](db::Stmt& st, std::uint32_t user_no, auto person) {
    const std::string start = st.text(3);
    // A leave that began before the month is dated to the month's first day, while its reason
    // keeps the true start. For June, a start of 2024-05-30 gives the date 2024-06-01. Comparing
    // as text works because year-month-day text sorts by date.
    return pending_record(fmt::format(kPendingFingerprint, "leave", st.int64(0)), user_no, st.text(2),
                          std::max(start, first), person,
                          fmt::format(kLeaveReason, leave_type_label(st.text(5)), start, st.text(4)));
  });
  if (!leave) return std::unexpected(leave.error());

  {
    auto rows = late_punch_rows(db, month);
    if (!rows) return std::unexpected(rows.error());
    for (const db::Row& r : *rows) {
      const auto user_no = r.at(0).is_null() ? std::nullopt : std::optional<std::int64_t>(r.at(0).i);
      // Has no status, person or fingerprint, and stays open and not ackable by default. The
      // number is absent when the row's is null.
      items.push_back(DayException{.kind = std::string(kKindLatePunch),
                                   .reason = fmt::format(kLatePunchReason, r.at(3).i, r.at(4).s),
                                   .date = r.at(2).s,
                                   .name = r.at(1).s,
                                   .user_no = user_no});
    }
  }

  Object counts = zero_counts();
  long long acked = 0;
  for (const DayException& item : items) {
    // Only records judged from day rows can be closed here, as requests and late punches are built
    // open. A closed record stays in the items but adds to acked instead of its kind's count.
    if (!item.open) {
      ++acked;
      continue;
    }
    add_count(counts, item.kind, 1);
  }
  auto closed = month_closed(db, month);
  if (!closed) return std::unexpected(closed.error());
  // The records written as they stand, without a value of each first.
  std::string written;
  // The writer appends to written, so the text may only be moved into the answer after the array
  // is closed.
  base::json::Writer w(written);
  w.open_array();
  for (const DayException& item : items) write_day_exception(w, item);
  w.close_array();
  Array kinds;
  for (const ExceptionKind& k : kExceptionKinds) kinds.push_back(base::json::ordered({{"kind", k.kind}, {"label", k.label}}));
  return base::answer_with_ok(true, Object{{"acked", acked},
                                           {"closed", *closed},
                                           {"counts", Value(std::move(counts))},
                                           {"items", base::json::written(std::move(written))},
                                           {"kinds", std::move(kinds)},
                                           {"month", month},
                                           {"through", base::format_date(m->through)}});
}

// Lists the days on which this person still has something open. It reads only day rows, not the
// request tables or late punches, and a day counts toward either need or in_review, never both.
base::Outcome<base::Document> own_exceptions_view(db::Db& db, std::uint32_t user_no, std::string_view month) {
  auto m = month_days(month);
  if (!m) return std::unexpected(m.error());
  auto closed = month_closed(db, month);
  if (!closed) return std::unexpected(closed.error());
  Array days;
  long long need = 0, in_review = 0;
  const std::string search = fmt::format("#{}", user_no);
  auto looped = for_each_day(*m, [&](const std::string& day, std::size_t) -> base::Outcome<void> {
    auto evaluated = load_exception_days(db, day, search);
    if (!evaluated) return std::unexpected(evaluated.error());
    std::vector<ExceptionDay> own;
    // Keeps only rows with exactly this number, whatever else the search returned; a row without a
    // number never matches.
    for (ExceptionDay& d : *evaluated)
      if (d.user_no == user_no) own.push_back(std::move(d));
    auto records = classify_month_exceptions(db, own);
    if (!records) return std::unexpected(records.error());
    // leave and overtime tell which kinds of request fit the day: absence, lateness or a missing
    // punch set leave, and punches without a schedule set overtime. Both can be true on one day.
    bool reviewing = false, leave = false, overtime = false;
    std::vector<const DayException*> shown;
    for (const DayException& r : *records) {
      if (!r.open) continue;
      const std::string& kind = r.kind;
      if (kind == kKindPending) {
        // A waiting request marks the day as under review but is not shown itself. When the row's
        // status is an unconfirmed shift, the pending record does not count as a request under
        // review.
        if (r.status != kStatusShiftUnconfirmed) reviewing = true;
        continue;
      }
      shown.push_back(&r);
      leave = leave || kind == kKindAbsent || kind == kKindLateEarly || kind == kKindMissing;
      overtime = overtime || kind == kKindUnscheduled;
    }
    // A day whose only open record is pending gives no entry and adds to neither total.
    if (shown.empty()) return {};
    const std::string status = shown.front()->status;
    std::string correction;
    // Picks the punch to suggest for a correction: a missing out punch gives "out", and the
    // statuses below, such as no punches at all, give "in". Any other status, such as plain
    // lateness, leaves the text empty.
    if (status == "缺下班卡")
      correction = "out";
    else if (status == "缺上班卡" || status == "未打卡" || status == "部分請假" || status == "部分未打卡" ||
             status == "多段打卡待覆核")
      correction = "in";
    Array kinds, reasons;
    for (const DayException* r : shown) {
      kinds.push_back(Value(r->kind));
      reasons.push_back(Value(r->reason));
    }
    (reviewing ? in_review : need) += 1;
    // first, last and status come from the first shown record, while kinds and reasons hold one
    // entry per shown record in the same order, so equal positions belong together.
    days.push_back(Value(base::json::ordered({{"correction_kind", correction},
                                              {"date", day},
                                              {"first", shown.front()->first},
                                              {"in_review", reviewing},
                                              {"kinds", std::move(kinds)},
                                              {"last", shown.front()->last},
                                              {"leave", leave},
                                              {"overtime", overtime},
                                              {"reasons", std::move(reasons)},
                                              {"status", status}})));
    return {};
  });
  if (!looped) return std::unexpected(looped.error());
  // need and in_review add up to the number of days listed, since each listed day raised exactly
  // one of them.
  return base::answer_with_ok(true, Object{{"closed", *closed},
                                           {"days", std::move(days)},
                                           {"in_review", in_review},
                                           {"month", month},
                                           {"need", need},
                                           {"through", base::format_date(m->through)}});
}

}  // namespace attendance
