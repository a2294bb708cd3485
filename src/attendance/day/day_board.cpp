/*
 * Builds the attendance board of one date: the people listed, one evaluated row for each, the
 * day's summary and the asked page, as a struct or as JSON. Entry points that return a board fill
 * a BoardRequest and hand it to evaluate_roster_range. There each person's outcome is taken from
 * the kept days or made by RowMaker, and BoardTally counts it before the filter and the paging cut
 * the rows down. Rows hold raw pointers into outcomes that the board's `held` list owns, so a row
 * must not outlive its board.
 */
#include "attendance/day/day_board.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "attendance/day/day_texts.h"
#include "attendance/leave/leave_guards.h"
#include "attendance/requests/approval.h"
#include "attendance/roster/cutoff_note.h"
#include "attendance/day/day_evaluation.h"
#include "attendance/day_values.h"
#include "attendance/day/evaluation_cache.h"
#include "attendance/evaluation_depth.h"
#include "attendance/leave_lists.h"
#include "timezones/dates.h"
#include "attendance/roster/roster_day.h"
#include "attendance/workbench/workbench_compliance.h"
#include "base/json_writer.h"
#include "base/parse.h"
#include "base/strings.h"
#include "db/settings.h"
#include "people/identity.h"
#include "platform/clock.h"

namespace attendance {
namespace {

// Minutes, so 11 hours. Used when the setting is missing or is no whole number from 0 to 1440.
constexpr std::int64_t kDefaultMinRest = 660;
// Days in a row, used when the setting is missing or is no whole number from 0 to 31.
constexpr std::int64_t kDefaultMaxConsecutive = 6;
// The left joins keep a person who has no assignment or whose department is gone, and COALESCE
// gives them the word for "no department". Asking the board for that word therefore lists exactly
// those people, together with any department that really bears the name.
constexpr std::string_view kDepartmentSql =
    "SELECT p.user_no FROM person_identity p LEFT JOIN hr_person_assignments a ON a.person_id=p.id LEFT JOIN "
    "hr_departments d ON d.id=a.department_id WHERE p.retired_at IS NULL AND COALESCE(d.name,'未分部門')=?1";
// Ends in an open AND: leave_figures_sql appends the identity predicate for `l`. A request that
// spans the date but has no attendance_leave_days entry for it still comes back, with 0 units, so
// it is counted as a request without adding any time.
constexpr std::string_view kLeaveFiguresHead =
    "SELECT l.user_no,l.leave_type,l.status,COALESCE(d.units,0) FROM attendance_leave_requests l LEFT JOIN "
    "attendance_leave_days d ON d.request_id=l.id AND d.work_date=?1 WHERE l.start_date<=?1 AND l.end_date>=?1 AND "
    "l.status IN ('pending','approved') AND ";
// ?1 is the approver's account or null, ?2 whether former employees are wanted, ?3 the date, ?4
// the cutoff and ?5 the next date. Punches follow the attendance day, not the calendar day: with a
// cutoff of 05:00, a punch at 05:00 on ?5 belongs to ?3, while one at 05:00 on ?3 belongs to the
// day before. The text stops inside an EXISTS that the pieces below finish, so the pieces fit
// together in one order only.
constexpr std::string_view kPeopleHead =
    "SELECT u.user_no,COALESCE(u.name,''),u.employment_status FROM users u WHERE u.person_kind='staff' AND "
    "(u.employment_status IN ('active','leave_pending') OR (?2=1 AND ("
    "EXISTS(SELECT 1 FROM attendance_wb_assignments w JOIN person_identity i ON i.id=w.person_id WHERE "
    "i.user_no=u.user_no AND i.retired_at IS NULL AND w.starts_on<=?3 AND (w.ends_on IS NULL OR w.ends_on>=?3)) OR "
    "EXISTS(SELECT 1 FROM attendance_wb_published w JOIN person_identity i ON i.id=w.person_id WHERE "
    "i.user_no=u.user_no AND i.retired_at IS NULL AND w.work_date=?3) OR "
    "EXISTS(SELECT 1 FROM punches p WHERE p.user_no=u.user_no AND ((p.date=?3 AND p.time>?4) OR (p.date=?5 AND "
    "p.time<=?4))) OR "
    "EXISTS(SELECT 1 FROM attendance_assignments a JOIN person_identity i ON i.id=a.person_id WHERE "
    "i.user_no=u.user_no AND i.retired_at IS NULL AND a.starts_on<=?3 AND (a.ends_on IS NULL OR a.ends_on>=?3)) OR "
    "EXISTS(SELECT 1 FROM attendance_corrections x WHERE x.user_no=u.user_no AND x.work_date=?3 AND ";
// The leading parenthesis closes the corrections EXISTS of the piece before, whose last condition
// is the identity predicate that people_sql puts between the two.
constexpr std::string_view kPeopleOvertime =
    ") OR EXISTS(SELECT 1 FROM attendance_overtime_requests x WHERE x.user_no=u.user_no AND x.work_date=?3 AND ";
// Closes the overtime EXISTS in the same way. Leave is matched by its whole span, start and end
// dates included, and whatever its status is.
constexpr std::string_view kPeopleLeave =
    ") OR EXISTS(SELECT 1 FROM attendance_leave_requests x WHERE x.user_no=u.user_no AND x.start_date<=?3 AND "
    "x.end_date>=?3 AND ";
// The four parentheses close the leave EXISTS and the three groups opened in kPeopleHead, so the
// team condition applies to the employed and the former alike. SQLite resolves table names when it
// prepares a statement, so temp.approval_team has to exist even when ?1 is null; this is why
// build_approval_team runs first even for a board without a scope.
constexpr std::string_view kPeopleTail =
    ")))) AND (?1 IS NULL OR EXISTS(SELECT 1 FROM temp.approval_team t WHERE t.account_id=?1 AND "
    "t.user_no=u.user_no))";
// The position number settles equal names, so people who share a name keep their places from one
// page read to the next.
constexpr std::string_view kPeopleOrder = " ORDER BY u.name,u.user_no";
constexpr std::string_view kEmployedSql =
    "SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status IN ('active','leave_pending'))";


// Tags, counted beside the words.
constexpr std::string_view kTagLate = "遲到";
constexpr std::string_view kTagEarly = "早退";
constexpr std::string_view kTagOvertimePending = "加班待覆核";
constexpr std::string_view kTagOvertimeApproved = "加班已核准";
// Tags share one map with the status words in BoardTally, and summarize subtracts the words listed
// here to get back to the number of rows. A new tag that is counted but not added here would be
// taken for extra people.
constexpr std::string_view kTags[] = {kTagLate,           kTagEarly,         kCorrectionPendingText,  kTagOvertimePending,
                                      kTagOvertimeApproved, kLeavePendingText, kLeaveApprovedText};

// Which of the board's people a read lists: all of them, or only the employed (whom every date
// lists) or only the former employees (whom a date lists for what they have on it).
enum class PeopleKind { all, employed, former };

// The board's people in name order, or in any order when only the counts are wanted (sorting
// the whole staff is most of the read's cost).
const std::string& people_sql(bool ordered, PeopleKind kind = PeopleKind::all) {
  // Built once, on first use. The three request tables all use the alias `x`, each inside its own
  // EXISTS, so one predicate text serves all three.
  static const std::string unordered = [] {
    const std::string x = people::current_identity_predicate("x");
    return std::string(kPeopleHead) + x + std::string(kPeopleOvertime) + x + std::string(kPeopleLeave) + x +
           std::string(kPeopleTail);
  }();
  // The suffixes can simply be appended, because kPeopleTail has closed every group and the text
  // stands at the top level of the WHERE clause.
  static const std::string sorted = unordered + std::string(kPeopleOrder);
  static const std::string employed = unordered + " AND u.employment_status<>'inactive'" + std::string(kPeopleOrder);
  static const std::string former = unordered + " AND u.employment_status='inactive'" + std::string(kPeopleOrder);
  // A kind other than `all` wins over `ordered`: the employed and the former come in name order
  // whatever was asked.
  if (kind == PeopleKind::employed) return employed;
  if (kind == PeopleKind::former) return former;
  return ordered ? sorted : unordered;
}

const std::string& leave_figures_sql() {
  static const std::string sql = std::string(kLeaveFiguresHead) + people::current_identity_predicate("l");
  return sql;
}


// Refuses only when the read itself fails. A missing, non-numeric, negative or too large value
// gives the fallback, so a bad setting cannot stop the board. With a fallback of 6 and a max of
// 31, "45" gives 6, while "0" is in range and stays 0.
db::Result<std::int64_t> setting_in_range(db::Db& db, std::string_view key, std::int64_t fallback, std::int64_t max) {
  auto value = db::read_app_setting(db, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return fallback;
  const std::string_view t = **value;
  auto n = base::parse_i64(t);
  if (!n || *n < 0 || *n > max) return fallback;
  return *n;
}

// Minutes from 1970-01-01 00:00 counted on the local wall clock, with no conversion to UTC. For
// example 1970-01-02 08:30 gives 1 * 1440 + 8 * 60 + 30 = 1950. not_arrived builds its midnight on
// the same scale, which is what makes the two comparable.
std::int64_t local_minutes_now() {
  const platform::LocalTime now = platform::local_now();
  const base::Date today{std::chrono::year{now.year}, std::chrono::month{static_cast<unsigned>(now.month)},
                         std::chrono::day{static_cast<unsigned>(now.day)}};
  return static_cast<std::int64_t>(std::chrono::sys_days{today}.time_since_epoch().count()) * 1440 + now.hour * 60 +
         now.minute;
}


bool in(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// A negative number becomes 0; a bare cast to unsigned would turn it into a huge count.
std::uint64_t counted(std::int64_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }

// Filters the roster model's rows; workbench_row_kept is its counterpart for the other engine. An
// unassigned row passes "review" as soon as it has a punch, since work without a roster needs a
// look. The request filters (correction, overtime, leave) apply to assigned and unassigned rows
// alike.
bool roster_kept(DayRowKind kind, const RosterDayRecord& r, std::string_view filter) {
  const bool roster = kind == DayRowKind::roster;
  const bool has_punches = r.punch_count > 0;
  if (filter.empty() || filter == "all") return true;
  if (filter == "completed") return roster && (r.status == kWordDone || r.status == kWordLeave);
  if (filter == "in_progress") return roster && r.status == kWordInProgress;
  if (filter == "break") return roster && r.status == kWordOnBreak;
  if (filter == "review")
    return roster ? in(r.status, {kWordNoPunch, kWordMissingIn, kWordMissingOut, kWordLeaveWorked, kWordSegmentReview})
                  : has_punches;
  if (filter == "late") return roster && r.late_minutes;
  if (filter == "early") return roster && r.early_minutes;
  if (filter == "unassigned") return !roster;
  if (filter == "unassigned_punches") return !roster && has_punches;
  if (filter == "rest_worked") return roster && r.status == kWordRestWorked;
  if (filter == "correction_pending") return r.pending_corrections >= 1;
  if (filter == "overtime_pending") return r.overtime_pending >= 1;
  if (filter == "leave_pending") return r.leave_pending != 0;
  if (filter == "leave_conflict") return roster && r.status == kWordLeaveWorked;
  // A word not known here keeps the assigned rows and drops the unassigned ones, unlike
  // workbench_row_kept, which keeps every row for such a word.
  return roster;
}

// Appends the name unless the label already holds it as a whole part. Parts are compared between
// joiners, not by a substring search: when the label holds "AB", adding "A" still appends it,
// while adding "AB" again changes nothing.
void add_label(std::string& label, std::string_view name) {
  for (std::string_view rest = label; !rest.empty();) {
    const std::size_t at = rest.find(base::kListJoin);
    if (rest.substr(0, at) == name) return;
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + base::kListJoin.size());
  }
  if (!label.empty()) label += base::kListJoin;
  label += name;
}

// A served row whose shift is under way while its person has no in-punch, though the shift's
// start and late grace (with a workbench shift's flexible arrival) have passed: someone who has
// not arrived. The shift's start is on the board's date.
bool not_arrived(const DayBoardRow& served, const DayContext& day) {
  // Needs an outcome with its full record or workbench row. serve_page does not call this for
  // boards read for figures, whose outcomes may hold neither.
  const DayOutcome& outcome = *served.outcome;
  if (outcome.kind == DayRowKind::unassigned) return false;
  const DayRowFigures figures = day_board_row_figures(served);
  // An in-progress row with no first punch is the only case that goes on; once an in-punch is
  // there, lateness is a matter for the row's own minutes.
  if (figures.status != kWordInProgress || !figures.first.empty()) return false;
  std::optional<std::int64_t> start;
  std::int64_t allowed = 0;
  if (outcome.workbench) {
    const std::optional<DayRecordShift>& shift = outcome.workbench->shift;
    if (!shift) return false;
    start = parse_hhmm_minutes(shift->start);
    // The allowance comes from the first rule of the shift, and a shift without rules allows
    // nothing. A late grace of 10 and a flex of 30 give 40 minutes.
    if (!shift->rules.empty()) allowed = shift->rules.front().late_grace + shift->rules.front().flex;
  } else {
    if (!outcome.roster || !outcome.roster->record.shift) return false;
    const ShiftObject& shift = *outcome.roster->record.shift;
    start = parse_hhmm_minutes(shift.start);
    allowed = shift.late_grace;
  }
  if (!start) return false;
  const std::int64_t midnight = static_cast<std::int64_t>(std::chrono::sys_days{day.d}.time_since_epoch().count()) * 1440;
  // Strictly later: with a start of 09:00 (540) and 10 minutes allowed, a person is not named at
  // 09:10 but is at 09:11.
  return day.now > midnight + *start + allowed;
}

// Where a shown punch time lies on the timeline of the row's date, in minutes from its midnight:
// of the row's punches at that time the earliest (the in-punch) or the latest (the out-punch).
// One taken after midnight for the day is thus later than every time of the day, as the day's
// evaluation places it; a time no listed punch holds is taken as a time of the day.
template <class Record>
SortValue punch_sort_value(const Record& r, const std::string& shown, bool latest) {
  // An empty value, as opposed to minute 0, so that a row without a punch is not sorted as if it
  // had one at midnight.
  if (shown.empty()) return {};
  constexpr std::int64_t kMinutesPerDay = 1440;
  const auto day = base::parse_iso_date(r.date);
  std::optional<std::int64_t> placed;
  for (const auto& p : r.punches) {
    if (p.time != shown || !day) continue;
    const auto on = base::parse_iso_date(p.date);
    const auto minute = parse_hhmm_minutes(p.time);
    if (!on || !minute) continue;
    // For a row of 1 June, 00:30 on 2 June lies at 30 + 1 * 1440 = 1470 and so comes after 23:50
    // on 1 June, which is 1430. Sorting by the shown text would put it first.
    const std::int64_t at =
        *minute + (std::chrono::sys_days{*on} - std::chrono::sys_days{*day}).count() * kMinutesPerDay;
    // The same clock time can occur on both dates the attendance day touches, so the two
    // candidates differ by 1440 and `latest` picks between them.
    if (!placed || (latest ? at > *placed : at < *placed)) placed = at;
  }
  if (!placed) placed = parse_hhmm_minutes(shown);
  // A shown time that cannot be read as a clock time still gets a place, by its text.
  return placed ? sort_number(static_cast<double>(*placed)) : sort_text(shown);
}

// A row's value under one of the board's sort words, read from either engine's record (their
// members share the names); nothing for any other word.
template <class Record>
SortValue record_sort_value(const Record& r, std::string_view key) {
  // Missing minutes become an empty value and not 0, which keeps "no figure" apart from "zero
  // minutes".
  const auto minutes = [](const std::optional<std::int64_t>& m) {
    return m ? sort_number(static_cast<double>(*m)) : SortValue{};
  };
  if (key == "name") return sort_text(r.name);
  if (key == "day_type") return sort_text(r.day_type);
  // Sorted by when the shift starts, not by its name.
  if (key == "shift") return r.shift ? sort_text(r.shift->start) : SortValue{};
  if (key == "first") return punch_sort_value(r, r.first, false);
  if (key == "last") return punch_sort_value(r, r.last, true);
  if (key == "status") return sort_text(r.status);
  if (key == "late_minutes") return minutes(r.late_minutes);
  if (key == "early_minutes") return minutes(r.early_minutes);
  return {};
}

// The kept rows in the asked order; the default order (name, position) stays for equal values.
base::Outcome<void> order_day_rows(std::vector<DayBoardRow>& kept, const ListOrder& order) {
  // Besides saving the work, this return covers boards read for figures: their requests carry no
  // sort key, and their rows may have no record for the loop below to read.
  if (order.key.empty()) return {};
  // One value per row, at the same index. The two vectors must stay in step until order_rows has
  // used them.
  std::vector<SortValue> values;
  values.reserve(kept.size());
  for (const DayBoardRow& kept_row : kept)
    values.push_back(kept_row.outcome->kind == DayRowKind::workbench
                         ? record_sort_value(*kept_row.outcome->workbench, order.key)
                         : record_sort_value(kept_row.outcome->roster->record, order.key));
  order_rows(kept, values, order.desc);
  return {};
}

// The people of a board in its default order (any order when `ordered` is false), with the
// department and the search applied: a search "#<number>" keeps that position, any other text
// the people whose "<position> <name>" contains it.
base::Outcome<std::vector<PersonOfDay>> board_people(db::Db& db, const DayContext& day,
                                                                   std::optional<std::int64_t> scope,
                                                                   bool include_inactive, bool ordered,
                                                                   std::string_view search_in,
                                                                   std::string_view department,
                                                                   PeopleKind kind = PeopleKind::all) {
  // A failed read refuses the whole list instead of returning part of it. Trimming comes first, so
  // a search made of blanks counts as no search.
  const std::string_view search = base::trim_ascii(search_in);
  const std::optional<std::uint32_t> position = searched_position(search);
  // An empty optional means no department was asked for, whereas an empty set means the department
  // has nobody and keeps no one. Folding the two together would list the whole staff for an
  // unknown department.
  std::optional<std::set<std::uint32_t>> in_department;
  if (!department.empty()) {
    auto rows = db.query_rows(kDepartmentSql, department);
    if (!rows) return db::refused(rows.error());
    in_department.emplace();
    for (const db::Row& r : *rows) in_department->insert(static_cast<std::uint32_t>(r[0].i));
  }
  std::vector<PersonOfDay> people;
  auto st = db.prepare_cached(people_sql(ordered, kind));
  if (!st) return db::refused(st.error());
  // Bound in the order ?1 to ?5 of kPeopleHead. An empty scope is meant for the null that switches
  // the team condition off.
  if (auto b = (*st)->bind_all(scope, include_inactive ? 1 : 0, day.d_text, day.cutoff, day.d1_text); !b)
    return db::refused(b.error());
  for (;;) {
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    const auto user_no = static_cast<std::uint32_t>((*st)->int64(0));
    if (in_department && !in_department->contains(user_no)) continue;
    // An exact match, so "#12" does not bring up position 112.
    if (position && *position != user_no) continue;
    std::string name = (*st)->text(1);
    // The number and the name are searched as one text, so "2 A" finds "12 Ann". A search such as
    // "#x" gives no position and is looked for here as plain text. The comparison is by bytes, so
    // upper and lower case differ.
    if (!position && !search.empty() && fmt::format("{} {}", user_no, name).find(search) == std::string::npos)
      continue;
    // The leave figures stay empty here; evaluate_roster_range fills them from one read for the
    // whole date.
    people.push_back(PersonOfDay{user_no, std::move(name), {}});
  }
  return people;
}

// What a board reads of the date before anyone's row: the day's context and whether former
// employees are listed.
base::Outcome<DayContext> board_day(db::Db& db, std::string_view date, bool& include_inactive) {
  // Runs before any row is read, and everything the people query binds about the date comes from
  // the context it returns.
  auto parsed = timezones::parse_attendance_date(date);
  if (!parsed) return base::refuse(base::RefusalKind::invalid_input, parsed.error());
  // A past date lists former employees whatever the caller asked. The flag is only ever raised
  // here: for today or later the caller's choice stands. Callers must use the changed flag from
  // here on, since the people query and the kept counts both depend on it.
  if (base::format_date(*parsed) < today_text()) include_inactive = true;
  const base::Date next{std::chrono::sys_days{*parsed} + std::chrono::days{1}};
  // The attendance day reaches past midnight up to the cutoff, so a date with no valid successor
  // cannot be evaluated.
  if (!next.ok()) return base::refuse(base::RefusalKind::invalid_input, kDateOutOfRangeText);
  DayContext day;
  day.d = *parsed;
  day.d_text = base::format_date(*parsed);
  day.d1_text = base::format_date(next);
  auto cutoff = attendance_day_cutoff(db);
  if (!cutoff) return std::unexpected(cutoff.error());
  day.cutoff = *cutoff;
  return day;
}

// How much of each row a board reads: the rows it serves (with their texts), every row's record
// without its text (what the exceptions and the close judge), the day's counts alone (the home
// page's), or the rows of people listed by the caller (the month grid's cells), for their figures
// alone or whole.
enum class BoardMode { rows, records, counts, listed_figures, listed_rows };

// One page that holds every row.
constexpr std::size_t kWholeDay = std::numeric_limits<std::size_t>::max() / 2;

// The views point at the caller's text, so a request is good only while that text lives.
// evaluate_roster_range takes it by value and changes its own copy: it may raise include_inactive,
// and it fills `listed` for the modes whose caller gave no people.
struct BoardRequest {
  std::string_view date;
  std::string_view search;
  std::string_view filter = "all";
  std::uint64_t page = 1;
  std::optional<std::int64_t> scope;  // the approver whose team is read
  bool include_inactive = false;
  std::string_view department;
  ListOrder order;
  std::size_t page_size = kDayBoardPageSize;
  BoardMode mode = BoardMode::rows;
  std::vector<PersonOfDay> listed;  // the people of a listed mode, in their order
  DayReads* reads = nullptr;        // what the evaluations of several dates read alike
};

bool counts_only(const BoardRequest& req) { return req.mode == BoardMode::counts; }
// In these modes board_people is not run, so the search, the department and the scope do not
// narrow the people; the caller's list is taken as it is.
bool listed(const BoardRequest& req) {
  return req.mode == BoardMode::listed_figures || req.mode == BoardMode::listed_rows;
}

// The day's counts and a listed board's figures read the rows for their figures alone, so a
// roster model's row is kept without its text: a large staff's texts would be most of what is
// kept. A board that serves texts takes such a row as not kept.
bool figures_only(const BoardRequest& req) {
  return req.mode == BoardMode::counts || req.mode == BoardMode::listed_figures;
}

// The date's context with the rest and consecutive-day settings and the minute it is read at,
// and whether its month is closed.
base::Outcome<DayContext> read_board_context(db::Db& db, std::string_view date, bool& include_inactive,
                                             bool& period_closed) {
  // Comes first because it validates the date; the month below is cut from the raw text, for
  // example "2024-05" from "2024-05-17".
  auto day_read = board_day(db, date, include_inactive);
  if (!day_read) return std::unexpected(std::move(day_read.error()));
  DayContext& day = *day_read;
  auto closed = db.query_int(kMonthClosedSql, date.substr(0, std::min<std::size_t>(7, date.size())));
  if (!closed) return db::refused(closed.error());
  auto min_rest = setting_in_range(db, kMinRestKey, kDefaultMinRest, 1440);
  if (!min_rest) return db::refused(min_rest.error());
  auto max_days = setting_in_range(db, kMaxConsecutiveKey, kDefaultMaxConsecutive, 31);
  if (!max_days) return db::refused(max_days.error());
  day.min_rest_minutes = *min_rest;
  day.max_consecutive_days = *max_days;
  // The minute is read once and shared by all rows, so two people on one board are not judged at
  // different times.
  day.now = local_minutes_now();
  // No value from the query counts as an open month.
  period_closed = closed->value_or(0) != 0;
  // `day` refers into day_read, so without the move the context and its strings would be copied.
  return std::move(day);
}

// Each person's pending and approved leave of the date, with the leave types' words.
base::Outcome<std::map<std::uint32_t, LeaveDayFigures>> read_leave_figures(db::Db& db, const DayContext& day) {
  // Only people with leave on the date get an entry; the caller leaves the others' figures as they
  // are.
  std::map<std::uint32_t, LeaveDayFigures> leave;
  auto rows = db.query_rows(leave_figures_sql(), day.d_text);
  if (!rows) return db::refused(rows.error());
  for (const db::Row& r : *rows) {
    LeaveDayFigures& f = leave[static_cast<std::uint32_t>(r[0].i)];
    // SQLite types each value by itself, so units may arrive as an integer (the COALESCE zero, for
    // one) or as a real, and the member that holds the number has to be picked per row.
    const double units = r[3].type == db::Value::Type::Real ? r[3].r : static_cast<double>(r[3].i);
    // The query lets through just 'pending' and 'approved', so the else branch means approved.
    // Another status added to the SQL would be counted as approved here.
    if (r[2].s == "pending") ++f.pending, f.pending_units += units;
    else ++f.approved, f.approved_units += units;
    add_label(f.label, leave_type_label(r[1].s));
  }
  return leave;
}

// Evaluates the rows that are not kept: a workbench row where one can be, else the roster
// model's, whose reads are made only when the first such row is asked for.
class RowMaker {
 public:
  // Keeps references to the context and the request, so both must outlive it, and req.listed must
  // be filled before the first make(), which may read it.
  RowMaker(db::Db& db, const DayContext& day, const BoardRequest& req) : db_(db), day_(day), req_(req), roster_(db, day) {}

  // Must succeed before make() is used. Without it workbench_rows_possible_ stays false and
  // everyone would be sent to the roster model, those with a workbench row included.
  base::Outcome<void> open() {
    auto workbench = workbench_in_use(db_);
    if (!workbench) return std::unexpected(workbench.error());
    workbench_ = *workbench;
    // A workbench row comes from a closed month's stored rows or from the workbench's own days:
    // with neither, nobody has one, and that is known here once instead of read for each person.
    auto month_closed = db_.query_int(kMonthClosedSql, day_.d_text.substr(0, 7));
    if (!month_closed) return db::refused(month_closed.error());
    workbench_rows_possible_ = workbench_ || month_closed->value_or(0) != 0;
    return {};
  }

  // Tries the workbench first and falls back to the roster model when the evaluation has no record
  // for the person. How much is then built depends on the mode: bare figures, a record without
  // text, or the full row.
  base::Outcome<std::shared_ptr<const DayOutcome>> make(const PersonOfDay& person) {
    DayOutcome out;
    // When no workbench row is possible this yields a successful but empty result, which goes down
    // the same path as a person for whom none was found.
    auto evaluated = workbench_rows_possible_ ? evaluate_day_record(db_, person.user_no, day_.d, workbench_, req_.reads)
                                              : base::Outcome<std::optional<DayRecord>>{};
    if (!evaluated) return std::unexpected(evaluated.error());
    if (*evaluated) return workbench_outcome(std::move(**evaluated), person);
    // Loaded at most once per board. On a day where everybody has a workbench row, the roster
    // reads are not made at all. A listed board loads for its own people; any other passes null
    // instead of a list.
    if (!roster_loaded_) {
      std::vector<std::uint32_t> positions;
      if (listed(req_))
        for (const PersonOfDay& p : req_.listed) positions.push_back(p.user_no);
      if (auto loaded = roster_.load(listed(req_) ? &positions : nullptr); !loaded)
        return std::unexpected(loaded.error());
      roster_loaded_ = true;
    }
    const std::optional<std::int64_t> roster = roster_.roster_on(person.user_no, day_.d_text);
    out.kind = roster ? DayRowKind::roster : DayRowKind::unassigned;
    if (figures_only(req_) || req_.mode == BoardMode::records) {
      auto record = roster ? roster_.roster_record(person, *roster) : roster_.unassigned_record(person);
      if (!record) return std::unexpected(std::move(record.error()));
      // Nothing but the figures leaves this branch; the record is dropped here, and the outcome
      // has neither `roster` nor `workbench` set.
      if (figures_only(req_)) return figures_outcome(out.kind, roster_row_figures(*record));
      out.roster = std::make_unique<const RosterDayResult>(RosterDayResult{{}, std::move(*record)});
      // The row text in the result above is empty, and this mark says so. The outcome is kept for
      // later reads, where a board that serves texts must make it again instead of showing an
      // empty row.
      out.roster_text = false;
      return std::make_shared<const DayOutcome>(std::move(out));
    }
    auto result = roster ? roster_.roster_row(person, *roster) : roster_.unassigned_row(person);
    if (!result) return std::unexpected(result.error());
    out.roster = std::make_unique<const RosterDayResult>(std::move(*result));
    return std::make_shared<const DayOutcome>(std::move(out));
  }

 private:
  // The leave members are overwritten with the figures read for this board, also on a row that
  // came from a closed month's stored snapshot. The other members stay as evaluated.
  static std::shared_ptr<const DayOutcome> workbench_outcome(DayRecord row, const PersonOfDay& person) {
    row.leave_pending = person.leave.pending;
    row.leave_approved = person.leave.approved;
    row.leave_pending_units = person.leave.pending_units;
    row.leave_approved_units = person.leave.approved_units;
    row.leave_label = person.leave.label;
    DayOutcome out;
    out.kind = DayRowKind::workbench;
    out.workbench = std::make_unique<const DayRecord>(std::move(row));
    return std::make_shared<const DayOutcome>(std::move(out));
  }

  db::Db& db_;
  const DayContext& day_;
  const BoardRequest& req_;
  RosterDayEvaluator roster_;
  bool roster_loaded_ = false;
  bool workbench_ = false;
  // Set by open(); false lets make() skip the workbench evaluation for every person.
  bool workbench_rows_possible_ = false;
};

// The board's counts by status word and tag, as the rows come.
struct BoardTally {
  // The transparent comparison lets of() look up a string_view without building a string.
  std::map<std::string, std::uint64_t, std::less<>> counts;
  // Rows that need review though their status word does not say so; summarize adds them to
  // needs_review.
  std::uint64_t extra_review = 0;

  void count(std::string_view key, std::uint64_t n) {
    // A zero leaves no entry behind, so the map holds just the words that occurred.
    if (n) counts[std::string(key)] += n;
  }
  std::uint64_t of(std::string_view key) const {
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
  }
  // The whole record and the figures kept alone name what is counted alike.
  template <class Row>
  void count_roster_row(const Row& row) {
    // Exactly one status word per row. summarize relies on this to get the number of rows from the
    // sum of the words.
    count(row.status, 1);
    if (row.late_minutes) count(kTagLate, 1);
    if (row.early_minutes) count(kTagEarly, 1);
    // Counts requests, not rows: a person with two pending corrections adds 2.
    count(kCorrectionPendingText, static_cast<std::uint64_t>(row.pending_corrections));
    count(kTagOvertimePending, static_cast<std::uint64_t>(row.overtime_pending));
    count(kTagOvertimeApproved, static_cast<std::uint64_t>(row.overtime_approved));
  }
  void count_workbench_row(const DayRecord& row) {
    // The four words excluded here are the ones summarize already adds to needs_review. A row with
    // the status kWordNoPunch is counted through its word alone, while a finished row marked for
    // review adds 1 here; without the test the first would count twice.
    if (row.needs_review && !in(row.status, {kWordNoPunch, kWordMissingIn, kWordMissingOut, kWordLeaveWorked}))
      ++extra_review;
    // Counts the board's word and not the raw status, so workbench rows and roster rows fall under
    // the same keys.
    count(workbench_word(row), 1);
    if (row.late_minutes.value_or(0) > 0) count(kTagLate, 1);
    if (row.early_minutes.value_or(0) > 0) count(kTagEarly, 1);
    count(kCorrectionPendingText, counted(row.pending_corrections));
    count(kTagOvertimePending, counted(row.overtime_pending));
    count(kTagOvertimeApproved, counted(row.overtime_approved));
  }
};

// Counts one row and keeps it when the board serves rows and its filter lets it through.
void take_row(const std::shared_ptr<const DayOutcome>& outcome, const BoardRequest& req, std::string_view filter,
              BoardTally& tally, std::vector<DayBoardRow>& kept) {
  // Every row is counted, whatever the filter says, so the summary describes the day and not the
  // filtered list.
  if (outcome->kind == DayRowKind::workbench) {
    const DayRecord& row = *outcome->workbench;
    tally.count_workbench_row(row);
    // No text pointer: day_board_row_text writes a workbench row's text when it is asked for.
    if (!counts_only(req) && workbench_row_kept(row, filter)) kept.push_back({nullptr, outcome.get()});
  } else if (const RosterDayResult* result = outcome->roster.get()) {
    // Chosen by what the outcome holds, not by the mode: a read for counts may be handed a fuller
    // outcome that another board left in the kept days.
    tally.count_roster_row(result->record);
    if (!counts_only(req) && roster_kept(outcome->kind, result->record, filter))
      kept.push_back({&result->row, outcome.get()});
  } else {
    tally.count_roster_row(*outcome->figures);
    // Only a board read for its figures finds such a row, and it lists all of them.
    if (!counts_only(req)) kept.push_back({nullptr, outcome.get()});
  }
}

// The summary of the counted rows, and how many rows were evaluated.
std::pair<DaySummary, std::uint64_t> summarize(const BoardTally& tally) {
  const auto c = [&](std::string_view key) { return tally.of(key); };
  // The sum of all counts less the tags is the number of rows. Three rows of which one is late and
  // one has a pending leave give 3 + 2 = 5, less the 2 tags, which is 3.
  std::uint64_t evaluated = 0;
  for (const auto& [key, n] : tally.counts) evaluated += n;
  for (std::string_view tag : kTags) evaluated -= c(tag);
  const std::uint64_t off = c(kWordUnassigned) + c(kWordUnassignedWorked) + c(kWordRest) + c(kWordRestWorked);
  // Those due to work: all rows without the unassigned and the resting, then without those on
  // leave. 10 rows with 2 resting, 1 unassigned and 1 on leave give 10 - 3 - 1 = 6. Both steps
  // stop at 0, because the numbers are unsigned and would wrap.
  std::uint64_t expected = evaluated > off ? evaluated - off : 0;
  expected = expected > c(kWordLeave) ? expected - c(kWordLeave) : 0;
  return {DaySummary{
              .expected = expected,
              .completed = c(kWordDone),
              .in_progress = c(kWordInProgress),
              .on_break = c(kWordOnBreak),
              .needs_review = c(kWordNoPunch) + c(kWordMissingIn) + c(kWordMissingOut) + c(kWordLeaveWorked) +
                              tally.extra_review,
              .unassigned = c(kWordUnassigned) + c(kWordUnassignedWorked),
              .unassigned_worked = c(kWordUnassignedWorked),
              .late = c(kTagLate),
              .early = c(kTagEarly),
              .not_started = c(kWordNotStarted),
              .rest = c(kWordRest),
              .rest_worked = c(kWordRestWorked),
              .pending_corrections = c(kCorrectionPendingText),
              .overtime_pending = c(kTagOvertimePending),
              .overtime_approved = c(kTagOvertimeApproved),
              .leave_pending = c(kLeavePendingText),
              .leave_approved = c(kLeaveApprovedText),
              .leave_conflict = c(kWordLeaveWorked),
          },
          evaluated};
}

// Orders the kept rows, cuts out the asked page (the last when it is past the end) and names the
// page's people who have not arrived.
base::Outcome<void> serve_page(DayBoard& board, const BoardRequest& req, const DayContext& day) {
  // Works in place on board.rows, which still holds every row the filter let through.
  std::vector<DayBoardRow>& kept = board.rows;
  if (auto ordered = order_day_rows(kept, req.order); !ordered) return std::unexpected(ordered.error());
  const std::uint64_t page = req.page == 0 ? 1 : req.page;
  const std::size_t page_size = req.page_size;
  const std::uint64_t total = kept.size();
  // Rounds up and gives at least one page, so an empty board answers page 1. With 101 rows and 50
  // a page, (101 + 49) / 50 = 3 pages; asking for page 9 serves page 3, rows 100 to 101. page_size
  // must not be 0. kWholeDay is half the largest size so that this sum cannot overflow.
  const std::uint64_t pages = std::max<std::uint64_t>(1, (total + page_size - 1) / page_size);
  const std::uint64_t served = std::min(page, pages);
  const std::size_t from = static_cast<std::size_t>((served - 1) * page_size);
  const std::size_t to = std::min<std::size_t>(kept.size(), from + page_size);
  // The tail goes first: erasing the front would shift the rows and make `to` point at the wrong
  // place.
  kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(to), kept.end());
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(from));
  // A board read for its rows' figures serves no rows, so it names nobody as not yet arrived.
  for (const DayBoardRow& row : kept)
    if (!figures_only(req) && not_arrived(row, day))
      if (const std::optional<std::uint32_t> user_no = day_board_row_figures(row).user_no)
        board.not_arrived.push_back(*user_no);
  // The number of rows after the filter and before paging; matched_total, set by the caller, is
  // the number before the filter.
  board.total = total;
  // The page really served, which differs from the asked one when that was 0 or past the end.
  board.page = served;
  return {};
}

// The order matters: team table, read transaction, date context, kept counts, people, leave, rows,
// summary, page. Any failed step refuses the whole board, so a caller does not get one with people
// missing.
base::Outcome<DayBoard> evaluate_roster_range(db::Db& db, BoardRequest req) {
  if (auto team = build_approval_team(db, req.scope.has_value()); !team) return db::refused(team.error());
  // One read snapshot for the whole board: every person read at the same state, and the file
  // locked once rather than for each of the many small reads.
  std::optional<db::Tx> read;
  // A caller already in a transaction keeps its own state and control of it; otherwise the
  // transaction opened here lasts until this function returns.
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return db::refused(tx.error());
    read.emplace(std::move(*tx));
  }
  DayBoard board;
  // May raise req.include_inactive, so the people query and the lookup of kept counts must come
  // after it.
  auto day_read = read_board_context(db, req.date, req.include_inactive, board.period_closed);
  if (!day_read) return std::unexpected(std::move(day_read.error()));
  const DayContext& day = *day_read;
  const std::string_view filter = base::trim_ascii(req.filter);

  auto kept_days = open_kept_days(db);
  if (!kept_days) return std::unexpected(kept_days.error());
  // The whole staff's counts of the date, kept while every row they count holds.
  const bool whole_counts =
      counts_only(req) && !req.scope && req.department.empty() && base::trim_ascii(req.search).empty();
  // Filled before the early return below, so a board answered from kept counts carries the same
  // head as one that is evaluated.
  board.date = day.d_text;
  board.page = 1;
  board.page_size = req.page_size;
  if (whole_counts)
    if (auto counts = kept_days->find_counts(day.d, req.include_inactive, day.now)) {
      // Such a board has its summary and matched_total but no rows and no held outcomes.
      board.summary = counts->summary;
      board.matched_total = counts->evaluated;
      return board;
    }
  // Starts without bounds and is narrowed by the window of each row, so the day's counts are not
  // kept for longer than the shortest-lived row they include.
  KeptWindow counted_window{std::numeric_limits<std::int64_t>::min(), std::nullopt, true};

  if (!listed(req)) {
    auto people = board_people(db, day, req.scope, req.include_inactive, !counts_only(req), req.search,
                               req.department);
    if (!people) return std::unexpected(std::move(people.error()));
    req.listed = std::move(*people);
  }
  auto leave = read_leave_figures(db, day);
  if (!leave) return std::unexpected(std::move(leave.error()));
  RowMaker maker(db, day, req);
  if (auto opened = maker.open(); !opened) return std::unexpected(opened.error());

  BoardTally tally;
  // The served rows point into the outcomes, held by the board for its life.
  board.held.reserve(req.listed.size());
  for (PersonOfDay& person : req.listed) {
    if (auto f = leave->find(person.user_no); f != leave->end()) person.leave = f->second;
    // Leave is counted from this board's own read and not from the outcome, so kept and fresh rows
    // and both engines are counted alike. The row counting in BoardTally leaves these two tags
    // out; adding them there would count them twice.
    tally.count(kLeavePendingText, person.leave.pending);
    tally.count(kLeaveApprovedText, person.leave.approved);

    KeptWindow row_window;
    // The lookup also fills row_window, which the counts need even when nothing has to be
    // evaluated. Kept days that were empty when opened are not searched.
    std::shared_ptr<const DayOutcome> outcome =
        kept_days->opened_empty() ? nullptr : kept_days->find(person.user_no, day.d, day.now, &row_window);
    // A kept outcome may hold less than this mode needs: a records board wants the record, a board
    // of rows wants the text. One that falls short is dropped and made again, and the fuller one
    // is then kept. A board read for figures takes whatever it finds.
    if (outcome && !figures_only(req) &&
        !(req.mode == BoardMode::records ? has_row_record(*outcome) : has_row_text(*outcome)))
      outcome = nullptr;
    if (!outcome) {
      begin_clock_watch();
      // The minute was read before this watch began, so it is noted by hand; otherwise a row that
      // depends on the time of day would look as if it did not.
      note_clock_reading(day.now);
      auto made = maker.make(person);
      // Ended before the error check, so a failed evaluation does not leave a watch running.
      const ClockWatch watch = end_clock_watch();
      if (!made) return std::unexpected(made.error());
      outcome = std::move(*made);
      kept_days->keep(person.user_no, day.d, outcome, watch);
      row_window = window_of(watch);
    }
    counted_window.narrow(row_window);
    // Must come before the move below. The row stores a plain pointer to the outcome, which stays
    // good because moving the shared_ptr does not move the object.
    take_row(outcome, req, filter, tally, board.rows);
    board.held.push_back(std::move(outcome));
  }

  const auto [summary, evaluated] = summarize(tally);
  board.summary = summary;
  if (whole_counts)
    kept_days->keep_counts(day.d, req.include_inactive,
                           std::make_shared<const KeptDayCounts>(KeptDayCounts{board.summary, evaluated}),
                           counted_window);
  // Last, because it throws away the rows outside the page; the tally has already seen them all.
  if (auto served = serve_page(board, req, day); !served) return std::unexpected(served.error());
  board.matched_total = evaluated;
  return board;
}

// Passes a refusal on and writes the text only for a board that was made.
base::Outcome<base::Document> board_text(base::Outcome<DayBoard> board) {
  if (!board) return std::unexpected(std::move(board.error()));
  return day_board_text(*board);
}

}  // namespace

std::optional<std::uint32_t> searched_position(std::string_view search) {
  // "#12" gives 12. "12", "#" and "#-3" give none, and board_people then searches for them as
  // ordinary text.
  if (!search.starts_with('#')) return std::nullopt;
  const std::string_view digits = search.substr(1);
  if (digits.empty() || digits.front() == '-') return std::nullopt;
  return base::parse_u32(digits);
}

base::Document day_board_text(const DayBoard& board) {
  namespace json = base::json;
  json::Array rows;
  rows.reserve(board.rows.size());
  // Each row is put in as text that is already JSON, so it is not parsed and written a second
  // time.
  for (const DayBoardRow& row : board.rows) rows.push_back(json::written(day_board_row_text(row)));
  json::Members members{{"date", board.date},
                        {"period_closed", board.period_closed},
                        {"total", board.total},
                        {"matched_total", board.matched_total},
                        {"page", board.page},
                        {"page_size", board.page_size},
                        {"summary", day_summary_json(board.summary)},
                        {"rows", std::move(rows)}};
  // The two optional members are left out when empty, so a reader must take a missing one as
  // "nothing to say".
  if (!board.cutoff_note.empty()) members.emplace_back("cutoff_note", board.cutoff_note);
  if (!board.not_arrived.empty())
    members.emplace_back("not_arrived", json::Array(board.not_arrived.begin(), board.not_arrived.end()));
  return base::answer_with_ok(true, json::ordered(std::move(members)));
}

// The same content as day_board_text with members in byte order at each level. Rows are built from
// their records and not from the stored text, so a board of records, whose texts are empty, can be
// written too.
base::Document day_board_in_name_order(const DayBoard& board) {
  namespace json = base::json;
  const auto in_name_order = [](const json::Value& v) {
    // The map behind json::Object orders the outer members; nested values need this dump to be put
    // in byte order.
    return json::written(json::dump(v, json::TextEscape::answer, json::MemberOrder::byte_order));
  };
  json::Array rows;
  rows.reserve(board.rows.size());
  for (const DayBoardRow& row : board.rows) {
    const DayOutcome& outcome = *row.outcome;
    if (outcome.kind == DayRowKind::workbench) rows.push_back(day_record_value(*outcome.workbench));
    else if (outcome.roster) rows.push_back(roster_day_value(outcome.roster->record));
    else rows.emplace_back();  // a row kept for its figures has no text
  }
  json::Object members{{"date", board.date},
                       {"period_closed", board.period_closed},
                       {"total", board.total},
                       {"matched_total", board.matched_total},
                       {"page", board.page},
                       {"page_size", board.page_size},
                       {"summary", in_name_order(day_summary_json(board.summary))},
                       {"rows", in_name_order(json::Value(std::move(rows)))}};
  if (!board.cutoff_note.empty()) members.emplace("cutoff_note", board.cutoff_note);
  if (!board.not_arrived.empty())
    members.emplace("not_arrived", json::Array(board.not_arrived.begin(), board.not_arrived.end()));
  return base::answer_with_ok(true, std::move(members));
}

std::string day_board_row_text(const DayBoardRow& row) {
  if (row.text) return *row.text;
  if (!row.outcome->workbench) return std::string();  // a row kept for its figures has no text
  return day_record_json(*row.outcome->workbench);
}

DayRowFigures day_board_row_figures(const DayBoardRow& row) {
  // The three kinds of outcome in turn: a workbench row, figures kept alone, or a roster record.
  // The last line dereferences `roster`, so an outcome must hold one of the three.
  if (row.outcome->kind == DayRowKind::workbench) return day_record_figures(*row.outcome->workbench);
  if (row.outcome->figures) return roster_day_figures(*row.outcome->figures);
  return roster_day_figures(row.outcome->roster->record);
}

std::string day_board_row_shift_name(const DayBoardRow& row) {
  if (row.outcome->kind == DayRowKind::workbench) {
    // Both engines answer an empty string for a day without a shift.
    const std::optional<DayRecordShift>& shift = row.outcome->workbench->shift;
    return shift ? shift->name : std::string();
  }
  if (!row.outcome->roster) return std::string();  // not asked of a row kept for its figures
  const std::shared_ptr<const ShiftObject>& shift = row.outcome->roster->record.shift;
  return shift ? shift->name : std::string();
}

DayRowFigures day_record_figures(const DayRecord& row) {
  return record_figures(row, row.leave_approved_units.value_or(0));
}

bool workbench_row_kept(const DayRecord& row, std::string_view filter) {
  const std::string& status = row.status;
  const std::string& day_type = row.day_type;
  if (filter == "completed") return status == kWordDone || status == kWordLeave;
  if (filter == "in_progress") return status == kWordInProgress;
  if (filter == "review") return row.needs_review;
  if (filter == "late") return row.late_minutes.value_or(0) > 0;
  if (filter == "early") return row.early_minutes.value_or(0) > 0;
  if (filter == "unassigned") return day_type == "unassigned";
  if (filter == "unassigned_punches") return day_type == "unassigned" && row.punch_count > 0;
  // Told by the day type and the punches, not by the status: any of the four kinds of day off
  // counts once there is a punch.
  if (filter == "rest_worked") return in(day_type, {"rest", "regular_off", "rest_day", "holiday"}) && row.punch_count > 0;
  if (filter == "correction_pending") return row.pending_corrections > 0;
  if (filter == "overtime_pending") return row.overtime_pending > 0;
  if (filter == "leave_pending") return row.leave_pending > 0;
  // The flag catches a row whose status says something else though there were punches during
  // leave.
  if (filter == "leave_conflict")
    return status == kWordLeaveWorked ||
           std::find(row.flags.begin(), row.flags.end(), kLeavePunchedFlag) != row.flags.end();
  return true;  // "all", empty, "break" and any other word
}

// Turns a workbench status into the word the board counts by. Unassigned and rest days split by
// punches: a rest day with 2 punches gives kWordRestWorked. A status that is not listed counts as
// done, so every row gets exactly one word. The result refers to the word constants and not to the
// row, so it may outlive the row.
std::string_view workbench_word(const DayRecord& row) {
  const std::string& status = row.status;
  const bool worked = row.punch_count > 0;
  if (status == kWordUnassigned) return worked ? kWordUnassignedWorked : kWordUnassigned;
  if (status == kWordRest) return worked ? kWordRestWorked : kWordRest;
  for (std::string_view kept : {kWordShiftUnconfirmed, kWordLeave, kWordLeaveWorked, kWordPartLeave, kWordPartMissing,
                                kWordInProgress, kWordNotStarted, kWordNoPunch, kWordMissingIn, kWordMissingOut})
    if (status == kept) return kept;
  return kWordDone;
}

base::Outcome<base::Document> evaluate_attendance_range_filtered(db::Db& db, std::string_view date,
                                                                 std::string_view search, std::string_view filter,
                                                                 std::uint64_t page, std::optional<std::int64_t> scope,
                                                                 bool include_inactive, std::string_view department,
                                                                 const ListOrder& order) {
  // Has to live for the whole call: while evaluation_depth() is above zero, checked_close_rows
  // finds a closed month's rows again without reading the evaluation watch for each person.
  EvaluationDepth depth;
  return board_text(evaluate_roster_range(db, {.date = date,
                                                .search = search,
                                                .filter = filter,
                                                .page = page,
                                                .scope = scope,
                                                .include_inactive = include_inactive,
                                                .department = department,
                                                .order = order}));
}

base::Outcome<base::Document> evaluate_attendance_range(db::Db& db, std::string_view date, std::string_view search,
                                                        std::string_view filter, std::uint64_t page,
                                                        std::optional<std::int64_t> scope, bool include_inactive,
                                                        const ListOrder& order) {
  // The empty department means no department filter.
  return evaluate_attendance_range_filtered(db, date, search, filter, page, scope, include_inactive, {}, order);
}

base::Outcome<DayBoard> attendance_range_board(db::Db& db, std::string_view date, std::string_view search,
                                               std::string_view filter, std::uint64_t page,
                                               std::optional<std::int64_t> scope, bool include_inactive,
                                               const ListOrder& order, std::string_view department) {
  EvaluationDepth depth;
  return evaluate_roster_range(db, {.date = date,
                                    .search = search,
                                    .filter = filter,
                                    .page = page,
                                    .scope = scope,
                                    .include_inactive = include_inactive,
                                    .department = department,
                                    .order = order});
}

base::Outcome<DayBoard> whole_day_board(db::Db& db, std::string_view date, std::string_view search) {
  EvaluationDepth depth;
  // Former employees are included for any date, and the page size puts all rows on page 1.
  return evaluate_roster_range(db, {.date = date, .search = search, .include_inactive = true, .page_size = kWholeDay});
}

// Rows come with records but without roster texts, so take figures or values from them, not
// day_board_row_text. `reads` may be null; a caller going through several dates passes the same
// one each time to share what they read alike.
base::Outcome<DayBoard> whole_day_records(db::Db& db, std::string_view date, std::string_view search,
                                          DayReads* reads) {
  EvaluationDepth depth;
  return evaluate_roster_range(db, {.date = date,
                                    .search = search,
                                    .include_inactive = true,
                                    .page_size = kWholeDay,
                                    .mode = BoardMode::records,
                                    .reads = reads});
}

// Takes the people as given, in their order, and looks nobody up. With `whole_rows` false the
// outcomes may hold figures alone, and day_board_row_text then has nothing to return for them.
base::Outcome<DayBoard> whole_day_board(db::Db& db, std::string_view date,
                                        std::vector<PersonOfDay> people, bool whole_rows) {
  EvaluationDepth depth;
  return evaluate_roster_range(db, {.date = date,
                                    .include_inactive = true,
                                    .page_size = kWholeDay,
                                    .mode = whole_rows ? BoardMode::listed_rows : BoardMode::listed_figures,
                                    .listed = std::move(people)});
}

// Lists people without evaluating anyone: the employed once, and the former per date, with
// former_on[i] belonging to dates[i]. All dates are read in one transaction, so the lists agree
// with each other. One bad date refuses the whole call.
base::Outcome<DatesPeople> dates_people(db::Db& db, const std::vector<std::string>& dates,
                                        std::string_view search) {
  DatesPeople out;
  if (dates.empty()) return out;
  // No approver is involved, but the people query names the team table and cannot be prepared
  // without it.
  if (auto team = build_approval_team(db, false); !team) return db::refused(team.error());
  std::optional<db::Tx> read;
  if (!db.in_transaction()) {
    auto tx = db::Tx::deferred(db);
    if (!tx) return db::refused(tx.error());
    read.emplace(std::move(*tx));
  }
  // The employed are listed whatever the date holds, so one date's read lists them for all.
  for (std::size_t i = 0; i < dates.size(); ++i) {
    bool include_inactive = true;
    auto day = board_day(db, dates[i], include_inactive);
    if (!day) return std::unexpected(std::move(day.error()));
    if (i == 0) {
      auto employed = board_people(db, *day, std::nullopt, true, true, search, {}, PeopleKind::employed);
      if (!employed) return std::unexpected(std::move(employed.error()));
      out.employed = std::move(*employed);
    }
    auto former = board_people(db, *day, std::nullopt, true, true, search, {}, PeopleKind::former);
    if (!former) return std::unexpected(std::move(former.error()));
    out.former_on.push_back(std::move(*former));
  }
  return out;
}

base::Outcome<base::Document> evaluate_attendance_whole_day(db::Db& db, std::string_view date,
                                                            std::string_view search) {
  return board_text(whole_day_board(db, date, search));
}

base::Outcome<base::Document> attendance_day_counts(db::Db& db, std::string_view date) {
  return board_text(attendance_day_counts_board(db, date));
}

base::Outcome<DayBoard> attendance_day_counts_board(db::Db& db, std::string_view date) {
  EvaluationDepth depth;
  // No scope, search or department, so this is the read that can be answered from the kept counts
  // and that stores them when it had to evaluate.
  return evaluate_roster_range(db, {.date = date, .mode = BoardMode::counts});
}

base::Outcome<base::Document> evaluate_attendance_days(db::Db& db, std::string_view date, std::string_view search,
                                                       std::string_view filter, std::uint64_t page) {
  return evaluate_attendance_range(db, date, search, filter, page, std::nullopt, false);
}

base::Outcome<DayBoard> attendance_days_board(db::Db& db, std::string_view date, std::string_view search,
                                              std::string_view filter, std::uint64_t page) {
  EvaluationDepth depth;
  return evaluate_roster_range(db, {.date = date, .search = search, .filter = filter, .page = page});
}

base::Outcome<base::Document> attendance_day_view(db::Db& db, std::string_view date, std::string_view search,
                                                  std::string_view filter, std::uint64_t page, const ListOrder& order) {
  EvaluationDepth depth;
  auto board =
      evaluate_roster_range(db, {.date = date, .search = search, .filter = filter, .page = page, .order = order});
  if (board) {
    // Every person of the board, not only the page's: the note is about the day.
    std::set<std::int64_t> shifts;
    for (const auto& outcome : board->held)
      if (outcome->kind == DayRowKind::roster && outcome->roster->record.shift)
        shifts.insert(outcome->roster->record.shift->id);
    // A day with only workbench rows or unassigned people has no roster shift; the note is then
    // not read, and the answer goes without it.
    if (!shifts.empty()) {
      auto note = stored_cutoff_note(db, &shifts);
      if (!note) return std::unexpected(std::move(note.error()));
      board->cutoff_note = std::move(*note);
    }
    return day_board_text(*board);
  }
  return std::unexpected(std::move(board.error()));
}

base::Outcome<base::Document> employee_day_view(db::Db& db, std::uint32_t user_no, std::string_view date) {
  // Checked first, so that a former or unknown employee is refused with a clear text instead of
  // getting an empty board.
  auto employed = db.query_int(kEmployedSql, user_no);
  if (!employed) return db::refused(employed.error());
  if (employed->value_or(0) == 0) return base::refuse(base::RefusalKind::invalid_input, kEmployeeUnavailableText);
  // The "#" form keeps exactly one position: 42 becomes "#42", which board_people matches as a
  // number, while a bare "42" would also find 142.
  return evaluate_attendance_days(db, date, fmt::format("#{}", user_no), "all", 1);
}

}  // namespace attendance
