/*
 * Builds the report of one month: punches counted per person by attendance day, one page of those
 * people, and the requests still pending in the month. Both serve functions go through
 * attendance_month_report. There tally_month takes the counts from counted_month, which reuses
 * kept ones or has count_month read them, then applies the search and the order; the pending
 * requests are read by SQL under the same search and scope. month_report_people gives the month
 * grid the same people in the same order. Counts without a scope are shared between calls under
 * g_kept_mutex. tally_month has to run before the pending statements, which name the approval team
 * it builds.
 */
#include "attendance/day/month_report.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "attendance/requests/approval.h"
#include "attendance/requests/approval_settings.h"
#include "attendance/day_values.h"
#include "attendance/day/day_board.h"
#include "attendance/day/evaluation_cache.h"
#include "attendance/leave_lists.h"
#include "timezones/dates.h"
#include "attendance/requests/request_rows.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/unicode_case.h"
#include "people/identity.h"

namespace attendance {
namespace {

namespace json = base::json;

// ?3 the scoping account or NULL; `column` must be our own text.
std::string scoped(std::string_view column) {
  // With an account bound, a row whose position is NULL matches no team row, so punches of nobody
  // drop out of a scoped read.
  return "(?3 IS NULL OR EXISTS(SELECT 1 FROM temp.approval_team t WHERE t.account_id=?3 AND t.user_no=" +
         std::string(column) + "))";
}

// The month's punches counted per person and stored date, those up to the cutoff (?4, which
// belong to the day before) apart from the later ones, with the count of rows whose values are
// not of the stored types; the groups come from the punches' own index, then in date order.
const std::string& punch_counts_sql() {
  // A punch exactly at the cutoff is early, as the test is NOT time>?4. A NULL time adds to
  // neither sum but is counted in bad. A position without a users row passes the staff test
  // through the COALESCE and comes out with an empty name and status.
  static const std::string sql =
      "SELECT g.user_no,COALESCE(u.name,''),COALESCE(u.employment_status,''),g.date,g.early,g.late,g.bad FROM "
      "(SELECT user_no,date,SUM(NOT time>?4) AS early,SUM(time>?4) AS late,"
      "SUM(typeof(time)<>'text' OR typeof(user_no) NOT IN ('integer','null')) AS bad FROM punches "
      "WHERE date>=?1 AND date<=?2 GROUP BY user_no,date) g LEFT JOIN users u ON u.user_no=g.user_no WHERE "
      "COALESCE(u.person_kind,'staff')='staff' AND " + scoped("g.user_no") + " ORDER BY g.date";
  return sql;
}

// ?4 the positions a search keeps, a JSON array, or NULL without a search.
std::string pending_where(std::string_view alias, std::string_view dates) {
  const std::string a(alias);
  // ?4 is the search here but the day cutoff in punch_counts_sql, so the two kinds of statement
  // can't share one list of bound values.
  return " WHERE " + a + ".status='pending' AND " + std::string(dates) + " AND " +
         people::current_identity_predicate(alias) + " AND " + scoped(a + ".user_no") + " AND (?4 IS NULL OR " + a +
         ".user_no IN (SELECT value FROM json_each(?4)))";
}

constexpr std::string_view kSearchedPeopleSql = "SELECT user_no,COALESCE(name,'') FROM users";

// Three scalar subqueries make one row, which is there with zeros even when nothing is pending. No
// cap applies, so these counts can exceed the number of entries listed.
const std::string& pending_counts_sql() {
  static const std::string sql =
      "SELECT (SELECT COUNT(*) FROM attendance_corrections x" +
      pending_where("x", "x.work_date>=?1 AND x.work_date<=?2") +
      "),(SELECT COUNT(*) FROM attendance_overtime_requests x" +
      pending_where("x", "x.work_date>=?1 AND x.work_date<=?2") +
      "),(SELECT COUNT(*) FROM attendance_leave_requests x" +
      pending_where("x", "x.start_date<=?2 AND x.end_date>=?1") + ")";
  return sql;
}

// Each gives id, user_no, stage, name, date, work_date and the kind's detail parts.
const std::string& pending_corrections_sql() {
  // The empty columns fill the row up to the twelve that add_pending_entries reads for each kind.
  // ORDER BY with LIMIT decides which requests are kept, the earliest ones; the order shown comes
  // from the later sort of the entries' texts.
  static const std::string sql =
      "SELECT c.id,c.user_no,c.stage,COALESCE(u.name,''),c.work_date,c.work_date,c.reason,c.punch_time,"
      "c.punch_kind,'','','' FROM attendance_corrections c LEFT JOIN users u ON u.user_no=c.user_no" +
      pending_where("c", "c.work_date>=?1 AND c.work_date<=?2") + " ORDER BY c.work_date,c.id LIMIT " +
      std::to_string(kMonthReportPendingCap);
  return sql;
}
// Same columns as the corrections, with the start and end time in the places of the punch time and
// kind.
const std::string& pending_overtime_sql() {
  static const std::string sql =
      "SELECT o.id,o.user_no,o.stage,COALESCE(u.name,''),o.work_date,o.work_date,o.reason,o.start_time,"
      "o.end_time,'','','' FROM attendance_overtime_requests o LEFT JOIN users u ON u.user_no=o.user_no" +
      pending_where("o", "o.work_date>=?1 AND o.work_date<=?2") + " ORDER BY o.work_date,o.id LIMIT " +
      std::to_string(kMonthReportPendingCap);
  return sql;
}
// A leave belongs to the month when its span touches it: one from 30 March to 2 April is listed in
// March and in April.
const std::string& pending_leave_sql() {
  static const std::string sql =
      "SELECT l.id,l.user_no,l.stage,COALESCE(u.name,''),l.start_date,l.end_date,l.reason,l.leave_type,"
      "l.duration_kind,l.part,l.start_time,l.end_time FROM attendance_leave_requests l "
      "LEFT JOIN users u ON u.user_no=l.user_no" +
      pending_where("l", "l.start_date<=?2 AND l.end_date>=?1") + " ORDER BY l.start_date,l.id LIMIT " +
      std::to_string(kMonthReportPendingCap);
  return sql;
}

// One person's counts, filled by count_month and only read afterwards, since several reports may
// share them.
struct Tally {
  std::string name;
  long long punches = 0;
  std::set<std::string> days;  // attendance days
  // The dates the first and last punch were taken on: a night's closing punch after midnight
  // shows its own date, not its attendance day's.
  std::string first_date, last_date;
};

// An empty scope is bound as NULL, which switches off the team test in scoped().
db::Value scope_value(std::optional<std::int64_t> scope) {
  return scope ? db::Value(static_cast<long long>(*scope)) : db::Value();
}

// Picks the label and wording in add_pending_entries. It must be passed with the statement of the
// same kind, because the detail columns mean something else in each.
enum class PendingKind { correction, overtime, leave };

// Appends each request to `out` as dumped JSON text. An unreadable value or a failed lookup of
// approvers refuses the call instead of skipping the row, and `out` may then already hold earlier
// rows.
base::Outcome<void> add_pending_entries(db::Db& db, PendingKind kind, const std::string& sql,
                                        std::string_view from, std::string_view to,
                                        const db::Value& scope, const db::Value& searched,
                                        ApproverNames& approvers, std::vector<std::string>& out) {
  auto rows = db.query_rows(sql, from, to, scope, searched);
  if (!rows) return db::refused(rows.error());
  for (const db::Row& row : *rows) {
    std::array<std::string, 9> t;  // name, date, end or work date, reason, parts
    // Columns 3 to 11 land in t[0] to t[8]. t[4] is thus column 7, the first detail part: punch
    // time, start time or leave type.
    for (std::size_t col = 3; col < 12; ++col) {
      auto text = row_text(row, col, "pending");
      if (!text) return db::refused(text.error());
      t[col - 3] = std::move(*text);
    }
    auto id = row_int(row, 0, "id");
    auto user_no = row_int(row, 1, "user_no");
    auto stage = row_int(row, 2, "stage");
    if (!id || !user_no || !stage)
      return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "pending"});
    // Worded as the inbox words it.
    auto names = approvers.of(static_cast<std::uint32_t>(*user_no));
    if (!names) return std::unexpected(names.error());
    std::string_view label, code;
    // For a leave, `date` becomes the span from start to end, while work_date below stays t[1],
    // its first day.
    std::string date = t[1], detail;
    switch (kind) {
      case PendingKind::correction:
        label = kCorrectionLabel, code = "correction", detail = correction_detail_text(t[4], t[5]);
        break;
      case PendingKind::overtime:
        label = kOvertimeLabel, code = "overtime", detail = span_text(t[4], t[5]);
        break;
      case PendingKind::leave:
        label = kLeaveLabel, code = "leave", date = span_text(t[1], t[2]);
        detail = leave_duration_text(t[4], t[5], t[6], t[7], t[8]);
        break;
    }
    // The order of the keys matters, as the entries are later sorted as texts: first by label and
    // code, then by the digits of the id, so that id 10 comes before id 9.
    out.push_back(json::dump(json::ordered({{"kind", label},
                                            {"kind_code", code},
                                            {"id", static_cast<long long>(*id)},
                                            {"user_no", static_cast<long long>(*user_no)},
                                            {"name", t[0]},
                                            {"date", date},
                                            {"work_date", t[1]},
                                            {"stage", static_cast<long long>(*stage)},
                                            {"detail", detail},
                                            {"reason", t[3]},
                                            {"waiting", stage_waiting_text(*stage, **names)}})));
  }
  return {};
}

// The month's punches counted per person, over everybody the read may list.
struct CountedMonth {
  std::string from, to;
  // `raw` counts all listed punches whose attendance day is in the month, also those of nobody and
  // of people who get no tally, so it can exceed the sum of the tallies. `orphans` are the ones
  // without a position.
  long long raw = 0, orphans = 0;
  std::map<std::uint32_t, Tally> tallies;  // ordered by user position, the default order
};

// What the search field keeps: "#<number>" that position, as the grid and the day board below
// the same field read it; any other text the people whose "<position> <lower-cased name>"
// contains it; an empty text everybody.
struct PersonSearch {
  // When set, it decides alone and the needle is not looked at.
  std::optional<std::uint32_t> position;
  std::string needle;
  explicit PersonSearch(std::string_view filter) {
    const std::string_view trimmed = base::trim_space(filter);
    position = searched_position(trimmed);
    needle = base::lower_full(trimmed);
  }
  bool everybody() const { return !position && needle.empty(); }
  // Position 12 named "Ann Lee" is searched as "12 ann lee", so "ann", "12" and "2 an" all keep
  // it. "12" also keeps position 112, which "#12" does not.
  bool keeps(std::uint32_t user_no, std::string_view name) const {
    if (position) return user_no == *position;
    return needle.empty() || (std::to_string(user_no) + " " + base::lower_full(name)).find(needle) != std::string::npos;
  }
};

// The positions a search keeps as a JSON array, which the pending reads take as ?4; NULL for
// everybody.
base::Outcome<db::Value> searched_positions(db::Db& db, const PersonSearch& search) {
  if (search.everybody()) return db::Value();
  json::Array kept;
  if (search.position) {
    // Taken without a look into users; a position nobody has just matches no request.
    kept.emplace_back(*search.position);
  } else {
    // Names are matched here, not in SQL, so that requests and punches go by the same keeps().
    // Reading users instead of the tallies also finds the requests of people without a punch in
    // the month.
    auto st = db.prepare_cached(kSearchedPeopleSql);
    if (!st) return db::refused(st.error());
    for (;;) {
      auto row = (*st)->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      const auto user_no = static_cast<std::uint32_t>((*st)->int64(0));
      if (search.keeps(user_no, (*st)->text(1))) kept.emplace_back(user_no);
    }
  }
  // A search that keeps nobody gives an empty array, not NULL. The difference matters: the empty
  // array matches no request, NULL matches everybody's.
  return db::Value(json::dump(json::Value(std::move(kept))));
}

// The counts, and the people the filter keeps in the asked order.
struct MonthTallies {
  // Owns the tallies that `kept` points into. While it is held, those pointers stay valid even if
  // another call replaces or clears the kept month.
  std::shared_ptr<const CountedMonth> counted;
  std::vector<std::pair<std::uint32_t, const Tally*>> kept;
};

// The counts of everybody's month kept per database file while the kept day rows' watch stands
// where they were read: it counts every change of punches, people and the settings they read
// (the day cutoff among them), and new punches.
struct KeptMonth {
  EvaluationWatch watch;
  std::shared_ptr<const CountedMonth> counted;
};
constexpr std::size_t kKeptMonths = 64;
// Guards the map alone; the counts it hands out are const and are read without the lock.
std::mutex g_kept_mutex;
// Search, order and page are not in the key, as they are applied to the shared counts after the
// lookup.
std::map<std::pair<std::string, std::string>, KeptMonth> g_kept;  // (file, month)

MonthReportFigures figures_of(const Tally& t) {
  return MonthReportFigures{t.name, t.punches, t.days.size(), t.first_date, t.last_date};
}

SortValue tally_value(std::uint32_t user_no, const Tally& t, std::string_view key) {
  return month_report_value(user_no, figures_of(t), key);
}

// Each row read holds one person's punches of one stored date and may feed two attendance days,
// its early punches the day before and its late ones the date itself.
base::Outcome<CountedMonth> count_month(db::Db& db, const timezones::MonthRange& range,
                                        std::optional<std::int64_t> scope) {
  // The day after the month is read for its early punches. With a cutoff of 05:00, a punch on 1
  // April at 02:00 counts for 31 March, and one on 1 March at 02:00 for the last day of February,
  // which the range test below drops.
  const base::Date next{std::chrono::sys_days{range.last} + std::chrono::days{1}};
  const base::Date before{std::chrono::sys_days{range.first} - std::chrono::days{1}};
  if (!before.ok() || !next.ok()) return base::refuse(base::RefusalKind::invalid_input, timezones::kMonthOutOfRangeText);
  CountedMonth out;
  out.from = base::format_date(range.first);
  out.to = base::format_date(range.last);
  auto cutoff = attendance_day_cutoff(db);
  if (!cutoff) return std::unexpected(cutoff.error());

  auto st = db.prepare(punch_counts_sql());
  if (!st) return db::refused(st.error());
  if (auto b = st->bind_all(base::format_date(before), base::format_date(next), scope_value(scope), *cutoff); !b)
    return db::refused(b.error());
  for (;;) {
    auto row = st->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    // One value of a wrong type refuses the whole month, so that no total is shown with punches
    // silently left out.
    if (st->int64(6) != 0 || st->value(3).type != db::Value::Type::Text)
      return db::refused(db::Error{db::ErrorKind::InvalidColumnType, 0, "punches"});
    const std::string date = st->text(3);
    auto parsed = timezones::parse_attendance_date(date);
    if (!parsed) return base::refuse(base::RefusalKind::stored_invalid, parsed.error());
    const bool person = !st->is_null(0);
    const std::string status = st->text(2);
    // The punches up to the cutoff belong to the day before, the later ones to the date.
    for (const auto& [count, early] : {std::pair{st->int64(4), true}, std::pair{st->int64(5), false}}) {
      if (count <= 0) continue;
      const base::Date before{std::chrono::sys_days{*parsed} - std::chrono::days{1}};
      // Matters only at the very start of the calendar, and only if the date has early punches to
      // move back.
      if (early && !before.ok()) return base::refuse(base::RefusalKind::invalid_input, kDateOutOfRangeText);
      const std::string day = early ? base::format_date(before) : date;
      // Compared as texts, which relies on dates being written year first with fixed widths.
      if (day < out.from || day > out.to) continue;
      out.raw += count;
      if (!person) {
        if (!scope) out.orphans += count;
        continue;
      }
      // Punches of people with another status stay in `raw` but give no row. A position without a
      // users row has an empty status and also stops here.
      if (status != "active" && status != "leave_pending") continue;
      auto [it, fresh] = out.tallies.try_emplace(static_cast<std::uint32_t>(st->int64(0)));
      Tally& t = it->second;
      // Both dates start at this row's date; an empty first_date would stay the smallest in every
      // later comparison.
      if (fresh) t = Tally{st->text(1), 0, {}, date, date};
      t.punches += count;
      // A set, because one attendance day can come from two rows: punches on the 10th at 23:00 and
      // on the 11th at 01:00 are both the 10th and make one active day.
      t.days.insert(day);
      t.first_date = std::min(t.first_date, date);
      t.last_date = std::max(t.last_date, date);
    }
  }
  return out;
}

// Everybody's counts of the month: kept when nobody's scope narrows them.
base::Outcome<std::shared_ptr<const CountedMonth>> counted_month(db::Db& db, std::string_view month,
                                                                 const timezones::MonthRange& range,
                                                                 std::optional<std::int64_t> scope) {
  // Stays empty for a scoped read, so that counts narrowed to one team are neither taken from the
  // kept ones nor stored for everybody.
  std::optional<EvaluationWatch> watch;
  if (!scope) {
    auto w = read_evaluation_watch(db);
    if (!w) return std::unexpected(std::move(w.error()));
    watch = std::move(*w);
  }
  std::pair<std::string, std::string> key{watch ? watch->file : std::string(), std::string(month)};
  if (watch) {
    std::lock_guard lock(g_kept_mutex);
    // A kept month with a different watch is out of date; it is counted again below and replaced.
    if (auto it = g_kept.find(key); it != g_kept.end() && it->second.watch == *watch) return it->second.counted;
  }
  // Counted without holding the mutex, so a long read does not block other months. Two calls may
  // count the same month at once; the one that stores last is kept.
  auto counted = count_month(db, range, scope);
  if (!counted) return std::unexpected(std::move(counted.error()));
  auto shared = std::make_shared<const CountedMonth>(std::move(*counted));
  if (watch) {
    std::lock_guard lock(g_kept_mutex);
    // A new month on a full map empties it completely, while one already there is replaced in its
    // place. Reports still using dropped counts hold them through their own shared pointer.
    if (g_kept.size() >= kKeptMonths && !g_kept.contains(key)) g_kept.clear();
    g_kept.insert_or_assign(std::move(key), KeptMonth{*watch, shared});
  }
  return shared;
}

base::Outcome<void> tally_month(db::Db& db, std::string_view month, std::string_view filter,
                                const ListOrder& order, std::optional<std::int64_t> scope,
                                MonthTallies& out) {
  // Comes before the punches are read, because their statement names temp.approval_team even when
  // ?3 is NULL, and SQLite resolves table names when it prepares a statement.
  if (auto team = build_approval_team(db, scope.has_value()); !team) return db::refused(team.error());
  auto range = timezones::parse_month_range(month);
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  // The counts and the watch they are kept by from one snapshot.
  std::optional<db::Tx> read;
  // If the caller already has a transaction open, as the month grid does, its snapshot is used and
  // no second one is begun.
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return db::refused(tx.error());
    read.emplace(std::move(*tx));
  }
  auto counted = counted_month(db, month, *range, scope);
  if (!counted) return std::unexpected(std::move(counted.error()));
  out.counted = std::move(*counted);

  const PersonSearch search(filter);
  // The map is walked by position, so without a sort word `kept` stays in that order.
  for (const auto& [user_no, t] : out.counted->tallies)
    if (search.keeps(user_no, t.name)) out.kept.emplace_back(user_no, &t);
  if (!order.key.empty()) {
    // values[i] belongs to kept[i], so both must be built in the same order before order_rows
    // takes them.
    std::vector<SortValue> values;
    values.reserve(out.kept.size());
    for (const auto& [user_no, t] : out.kept) values.push_back(tally_value(user_no, *t, order.key));
    order_rows(out.kept, values, order.desc);
  }
  return {};
}

}  // namespace

// `scope` narrows punches and requests to one account's team, and an empty one means everybody. A
// page outside the range is moved to the nearest one, and the answer gives the page shown, not the
// one asked for.
base::Outcome<base::Document> attendance_month_report(db::Db& db, std::string_view month, std::string_view filter,
                                                      std::uint64_t page, std::optional<std::int64_t> scope,
                                                      const ListOrder& order) {
  MonthTallies month_tallies;
  if (auto counted = tally_month(db, month, filter, order, scope, month_tallies); !counted)
    return std::unexpected(counted.error());
  const std::string& from = month_tallies.counted->from;
  const std::string& to = month_tallies.counted->to;
  const auto& kept = month_tallies.kept;
  const db::Value scope_bound = scope_value(scope);
  // A search narrows every count to the people it keeps: their punches, and no punch of nobody.
  const PersonSearch search(filter);
  long long raw = month_tallies.counted->raw, orphans = month_tallies.counted->orphans;
  std::uint64_t with_punches = month_tallies.counted->tallies.size();
  if (!search.everybody()) {
    // `raw` now covers tallied people alone, so punches of people with another status leave it
    // too.
    raw = 0, orphans = 0, with_punches = kept.size();
    for (const auto& [user_no, t] : kept) raw += t->punches;
  }
  auto searched = searched_positions(db, search);
  if (!searched) return std::unexpected(std::move(searched.error()));

  // Requests are matched to the month by their own stored dates; the day cutoff that moves early
  // punches plays no part.
  auto counts = db.query_rows(pending_counts_sql(), from, to, scope_bound, *searched);
  if (!counts) return db::refused(counts.error());
  const db::Row& c = counts->at(0);
  const long long pending_corrections = c[0].i, pending_overtime = c[1].i, pending_leave = c[2].i;

  const std::uint64_t total = kept.size();
  // Rounded up, and at least 1 so that the clamp has a valid range when nobody is kept. If a page
  // held 100, 250 people would make 3 pages, and page 9 would show page 3 with indexes 200 to 249.
  const std::uint64_t pages = std::max<std::uint64_t>(1, (total + kMonthReportPageSize - 1) / kMonthReportPageSize);
  const std::uint64_t shown = std::clamp<std::uint64_t>(page, 1, pages);
  json::Array rows;
  for (std::uint64_t i = (shown - 1) * kMonthReportPageSize; i < std::min(total, shown * kMonthReportPageSize); ++i) {
    const Tally& t = *kept[i].second;
    rows.push_back(json::ordered({{"user_no", static_cast<unsigned long long>(kept[i].first)},
                                  {"name", t.name},
                                  {"punch_count", t.punches},
                                  {"active_days", static_cast<unsigned long long>(t.days.size())},
                                  {"first_punch_date", t.first_date},
                                  {"last_punch_date", t.last_date}}));
  }

  auto approver_map = build_approver_map(db);
  if (!approver_map) return db::refused(approver_map.error());
  ApproverNames approvers(db, *approver_map);
  std::vector<std::string> entries;
  // The addresses are of static strings inside the functions, so they stay valid for the whole
  // loop.
  for (const auto& [kind, sql] : {std::pair{PendingKind::correction, &pending_corrections_sql()},
                                  std::pair{PendingKind::overtime, &pending_overtime_sql()},
                                  std::pair{PendingKind::leave, &pending_leave_sql()}})
    if (auto added = add_pending_entries(db, kind, *sql, from, to, scope_bound, *searched, approvers, entries); !added)
      return std::unexpected(added.error());
  // Sorted as texts: every entry starts with its kind's label, so the kinds stay together.
  std::ranges::sort(entries);

  // The entries are JSON text already, so they are passed on as written instead of being built a
  // second time.
  json::Array pending;
  pending.reserve(entries.size());
  for (std::string& entry : entries) pending.push_back(json::written(std::move(entry)));
  return base::answer_with_ok(true, json::ordered(
      {{"month", month},
       {"from", from},
       {"to", to},
       {"summary", json::ordered({{"raw_punches", raw},
                                  {"people_with_punches", static_cast<unsigned long long>(with_punches)},
                                  {"orphan_punches", orphans},
                                  {"pending_corrections", pending_corrections},
                                  {"pending_overtime", pending_overtime},
                                  {"pending_leave", pending_leave},
                                  {"pending_total", pending_corrections + pending_overtime + pending_leave}})},
       {"total", static_cast<unsigned long long>(total)},
       {"page", static_cast<unsigned long long>(shown)},
       {"page_size", static_cast<unsigned long long>(kMonthReportPageSize)},
       {"rows", std::move(rows)},
       {"pending", std::move(pending)}}));
}

// The month grid calls this as well for people outside the report, with only the name filled in,
// so for them the other sort words work on default figures.
SortValue month_report_value(std::uint32_t user_no, const MonthReportFigures& row, std::string_view key) {
  // The position after the name gives namesakes different values, such as "Ann 12" and "Ann 40". A
  // person without a name gets an empty text, without the position.
  if (key == "name") return sort_text(row.name.empty() ? std::string() : row.name + " " + std::to_string(user_no));
  if (key == "punch_count") return sort_number(static_cast<double>(row.punch_count));
  if (key == "active_days") return sort_number(static_cast<double>(row.active_days));
  if (key == "first_punch_date") return sort_text(row.first_punch_date);
  if (key == "last_punch_date") return sort_text(row.last_punch_date);
  // An unknown sort word gives everybody the same default value instead of failing.
  return {};
}

// A person's index in the result is the rank the month grid sorts by, so the order must stay that
// of the report's rows. All pages are returned at once, and figures are given instead of Tally
// pointers, which are tied to counts released on return.
base::Outcome<std::vector<std::pair<std::uint32_t, MonthReportFigures>>> month_report_people(
    db::Db& db, std::string_view month, std::string_view filter, const ListOrder& order) {
  MonthTallies month_tallies;
  if (auto counted = tally_month(db, month, filter, order, std::nullopt, month_tallies); !counted)
    return std::unexpected(counted.error());
  std::vector<std::pair<std::uint32_t, MonthReportFigures>> out;
  out.reserve(month_tallies.kept.size());
  for (const auto& [user_no, t] : month_tallies.kept) out.emplace_back(user_no, figures_of(*t));
  return out;
}

// Without a scope the kept counts can be used, and punches of nobody are reported as orphans.
base::Outcome<base::Document> serve_attendance_month(db::Db& db, std::string_view month, std::string_view filter,
                                                     std::uint64_t page, const ListOrder& order) {
  return attendance_month_report(db, month, filter, page, std::nullopt, order);
}

// The account is the scope, so the punches are counted afresh on each call and orphans are always
// 0.
base::Outcome<base::Document> serve_manager_month(db::Db& db, std::int64_t account_id, std::string_view month,
                                                  std::string_view filter, std::uint64_t page, const ListOrder& order) {
  return attendance_month_report(db, month, filter, page, account_id, order);
}

}  // namespace attendance
