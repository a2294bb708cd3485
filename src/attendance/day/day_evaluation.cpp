/*
 * Evaluates one person's one date into a DayRecord, in three stages run by evaluate_day_record.
 * `gather` answers with the stored row of a closed month, with nothing, or with Inputs;
 * `attribute` settles which shifts are evaluated and which punches belong to each; `build_record`
 * adds up the minutes, words and flags. Times inside are minutes from midnight of the evaluated
 * date, so the day before is negative and the next day starts at 1440. Evaluations over a range of
 * dates can share punches and arrangements through DayReads::Held. A read that fails ends the
 * evaluation with its refusal instead of a partial record.
 */
#include "attendance/day/day_evaluation.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "attendance/day/close_rows.h"
#include "attendance/day/day_texts.h"
#include "attendance/day_values.h"
#include "attendance/evaluation_depth.h"
#include "attendance/roster/roster_day.h"
#include "attendance/workbench/workbench_day.h"
#include "attendance/workbench/workbench_intervals.h"
#include "attendance/workbench/workbench_records.h"
#include "attendance/workbench/workbench_rows.h"
#include "attendance/workbench/workbench_shift_day.h"
#include "people/identity.h"
#include "platform/clock.h"

namespace attendance {

namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

constexpr std::int64_t kDay = 1440;
// A punch stamped slightly ahead of the clock still counts as made: at 600 (10:00) one at 605 is
// taken and one at 606 is left out.
constexpr std::int64_t kFutureSlack = 5;
// Minutes past the end of an overtime span in which a punch is still taken for the day.
constexpr std::int64_t kOvertimeTail = 60;
constexpr std::int64_t kDefaultDayChangeLimit = 1740;  // 05:00 of the next day
// Starting value for searches of a minimum, and the distance to an empty list of bounds.
constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();

constexpr std::string_view kWorkbenchInUseSql =
    "SELECT EXISTS(SELECT 1 FROM attendance_wb_published) OR EXISTS(SELECT 1 FROM attendance_wb_assignments)";
constexpr std::string_view kEmploymentSql = "SELECT employment_start,employment_end FROM users WHERE user_no=?1";
// The braces take the identity predicate for alias `c`, put in once by make_up_sql. Rows are found
// by work_date, so the punch's own date may be another day, as with an out-punch after midnight.
constexpr std::string_view kMakeUpSql =
    "SELECT c.id,c.punch_date,c.punch_time,c.punch_kind FROM attendance_corrections c WHERE c.user_no=?1 AND "
    "c.work_date=?2 AND c.status='approved' AND {}";
// The newest confirmation wins. It is tied to the revision of the arrangement, so one given for
// another revision is not found and the shift is judged afresh.
constexpr std::string_view kConfirmationSql =
    "SELECT shift_index FROM attendance_wb_confirmations WHERE person_id=?1 AND work_date=?2 AND source_revision=?3 "
    "ORDER BY id DESC LIMIT 1";
constexpr std::string_view kPendingCorrectionsSql =
    "SELECT COUNT(*) FROM attendance_corrections c WHERE c.user_no=?1 AND c.work_date=?2 AND c.status='pending' AND "
    "{}";
constexpr std::string_view kOfflineDevicesSql =
    "SELECT h.source_device FROM event_transport_health h JOIN configured_devices d ON d.device_key=h.source_device "
    "WHERE d.retired_at IS NULL AND h.state='transport_error'";
constexpr std::string_view kNameSql = "SELECT COALESCE(name,'') FROM users WHERE user_no=?1";
constexpr std::string_view kCalendarSql = "SELECT kind,name FROM attendance_calendar WHERE date=?1";
constexpr std::string_view kHolidaySql = "SELECT name FROM holiday_dates WHERE date=?1";

constexpr std::string_view kKeyFormat = "{}T{}";
constexpr std::string_view kMakeUpKeyFormat = "correction:{}";
constexpr std::string_view kMakeUpSourceFormat = "核准補登 #{}";
constexpr std::string_view kShiftFlagFormat = "{}：{}";
constexpr std::string_view kSegmentFormat = "{}-{}";
constexpr std::string_view kShiftNameJoin = "＋";

constexpr std::string_view kFlagAutoPending = "自動判班待確認";
constexpr std::string_view kFlagAutoUnknown = "應出勤但無法辨識班別";
constexpr std::string_view kFlagDeviceOffline = "考勤卡機離線，打卡資料可能尚未收齊";


// Goes through sys_days so that month and year ends roll over: 31 January plus 1 is 1 February.
base::Date add_days(base::Date d, std::int64_t n) { return base::Date{std::chrono::sys_days{d} + std::chrono::days{n}}; }
// Positive when `to` is the later date, negative when it is the earlier.
std::int64_t days_between(base::Date from, base::Date to) {
  return (std::chrono::sys_days{to} - std::chrono::sys_days{from}).count();
}

std::int64_t first_start(const Shift& s) { return s.segments.empty() ? 0 : s.segments.front().start; }
// Reads the last segment as the latest, so segments must be in time order. The flex minutes count
// as part of the shift's end.
std::int64_t latest_end(const Shift& s) { return s.segments.empty() ? 0 : s.segments.back().end + s.flex; }
// The span in which a punch can belong to the shift. For 08:00-17:00 with flex 30 and window 120
// it is 480-120 = 360 to 1020+30+120 = 1170, so 06:00 to 19:30.
Span punch_window(const Shift& s) { return {first_start(s) - s.window, latest_end(s) + s.window}; }

// Smallest first start to greatest latest end; none without shifts.
std::optional<Span> window_of(std::span<const Shift> shifts) {
  if (shifts.empty()) return std::nullopt;
  Span w{kUnbounded, std::numeric_limits<std::int64_t>::min()};
  for (const Shift& s : shifts) w.start = std::min(w.start, first_start(s)), w.end = std::max(w.end, latest_end(s));
  return w;
}

// Minutes to the nearest bound on either side. Without bounds the answer is kUnbounded, so a day
// or shift that has none loses to one that has.
std::int64_t distance(std::int64_t minute, std::span<const std::int64_t> bounds) {
  std::int64_t best = kUnbounded;
  for (std::int64_t b : bounds) best = std::min(best, minute > b ? minute - b : b - minute);
  return best;
}

bool has_key(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}
// Looks for a part of the text, because with several shifts a flag carries the shift's name in
// front of the note.
bool has_flag_containing(const std::vector<std::string>& flags, std::string_view text) {
  return std::any_of(flags.begin(), flags.end(), [&](const std::string& f) { return f.find(text) != std::string::npos; });
}

// One overtime request of the day. A request with an unreadable time is kept here and counted, but
// place_overtime gives it no span.
struct Request {
  bool approved = false;
  std::optional<std::int64_t> start, end;  // none: the stored time does not read
};

// What the later stages judge the day from, filled by `gather`. They take it as const, and
// day_punches hands out pointers into `punches`, so it must outlive them.
struct Inputs {
  std::int64_t person_id = 0;
  Arrangement arrangement;
  std::string source;
  // Stays 0 when the arrangement comes from the weekly roster instead of the workbench.
  std::int64_t source_revision = 0;
  std::vector<ShiftPunch> punches;
  std::string day_change;
  std::vector<Request> overtime;
  std::int64_t overtime_pending = 0, overtime_approved = 0;
  bool bad_overtime = false;
  std::vector<LeaveSlot> leave;
  bool full_day_leave = false;
  // The clock in minutes from midnight of the evaluated date, not of today: yesterday evaluated at
  // 09:00 has 1440+540 = 1980, tomorrow has 540-1440 = -900.
  std::int64_t now = 0;
  base::Date today;
};

// Outcome of the first stages: a frozen row, nothing for the roster engine, or the inputs.
struct Start {
  // When both members are empty there is nothing for this evaluation to judge, and
  // evaluate_day_record answers with no record. At most one of them is set.
  std::optional<DayRecord> frozen;
  std::optional<Inputs> inputs;
};

// Takes a cached statement and binds `args` to its parameters in order, ready for the first
// step(). Either failure comes back as a refusal, so callers can pass the error on as it is.
template <class... A>
base::Outcome<db::CachedStmt> bound(db::Db& db, std::string_view sql, const A&... args) {
  auto st = db.prepare_cached(sql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(args...); !b) return db::refused(b.error());
  return std::move(*st);
}

// Formatted at the first call and kept for the life of the process; the predicate does not depend
// on the person or date, which are bound as parameters.
const std::string& make_up_sql() {
  static const std::string sql = fmt::format(kMakeUpSql, people::current_identity_predicate("c"));
  return sql;
}
const std::string& pending_corrections_sql() {
  static const std::string sql = fmt::format(kPendingCorrectionsSql, people::current_identity_predicate("c"));
  return sql;
}

// A person-day's arrangement as the workbench gives it, and as the weekly roster does.
using ArrangedDay = base::Outcome<std::optional<WorkbenchDay>>;
using RosterArrangement = base::Outcome<std::optional<Arrangement>>;

}  // namespace

// Reads shared by the evaluations of dates `first` to `last` on one database. The arrangements are
// kept as whole outcomes, so a failed read is kept as well and is answered again without another
// query.
struct DayReads::Held {
  const db::Db* db = nullptr;
  base::Date first, last;
  std::string from, to;  // the punches read: the day before `first` to two days after `last`
  // One person's punches of from..to, read at the first evaluation that needs them; none when a
  // row of them does not read (each date then reads its own, as without these reads).
  struct Punches {
    // Says that the wide read was tried, not that it succeeded; `rows` tells that.
    bool read = false;
    std::optional<std::vector<DayPunchRow>> rows;
  };
  std::unordered_map<std::uint32_t, Punches> punches;
  // Keyed by date too, since a date's arrangement is wanted for its own evaluation and again as
  // the neighbour of the dates beside it. Neighbours of `first` and `last` are kept here as well,
  // though they lie outside the range.
  std::map<std::pair<std::int64_t, base::Date>, std::shared_ptr<const ArrangedDay>> workbench_days;
  std::map<std::pair<std::uint32_t, base::Date>, std::shared_ptr<const RosterArrangement>> roster_days;
};

// Widens the range by what a single date needs on each side: for 1 to 31 May the punches run from
// 30 April to 2 June.
DayReads::DayReads(const db::Db& db, base::Date first, base::Date last)
    : held(std::make_unique<Held>(Held{&db, first, last, base::format_date(add_days(first, -1)),
                                       base::format_date(add_days(last, 2)), {}, {}, {}})) {}
// Defined here because the owning pointer can delete a Held only where that type is complete.
DayReads::~DayReads() = default;

namespace {

// What `reads` hold for an evaluation of `date` on `db`, none when they are not for it.
DayReads::Held* held_for(DayReads* reads, const db::Db& db, base::Date date) {
  // Reads made for another Db object or for other dates are passed over, and the caller then
  // queries for itself, so a null answer costs time but changes no result.
  if (!reads || !reads->held || reads->held->db != &db) return nullptr;
  DayReads::Held* held = reads->held.get();
  return date >= held->first && date <= held->last ? held : nullptr;
}

// The person-day's arrangement by the workbench, from `held` when given (read there the first
// time it is asked for).
std::shared_ptr<const ArrangedDay> arranged_day(db::Db& db, DayReads::Held* held, std::int64_t person_id,
                                                base::Date date) {
  // Without shared reads the result is still wrapped in a shared_ptr, so callers hold it the same
  // way in both cases.
  if (!held) return std::make_shared<const ArrangedDay>(workbench_day_of_person(db, person_id, date));
  // A missing key gets an empty pointer here, filled just below. A reference into a std::map stays
  // valid when other entries are added.
  std::shared_ptr<const ArrangedDay>& kept = held->workbench_days[{person_id, date}];
  if (!kept) kept = std::make_shared<const ArrangedDay>(workbench_day_of_person(db, person_id, date));
  return kept;
}

// The same by the weekly roster.
std::shared_ptr<const RosterArrangement> roster_day_arrangement(db::Db& db, DayReads::Held* held,
                                                                std::uint32_t user_no, base::Date date) {
  // Kept by user number, where the workbench days are kept by person id.
  if (!held) return std::make_shared<const RosterArrangement>(legacy_day_arrangement(db, user_no, date));
  std::shared_ptr<const RosterArrangement>& kept = held->roster_days[{user_no, date}];
  if (!kept) kept = std::make_shared<const RosterArrangement>(legacy_day_arrangement(db, user_no, date));
  return kept;
}

// The person's punches from `from` to `to` (dates as text), as the day's query gives them.
db::Result<std::vector<DayPunchRow>> punch_rows(db::Db& db, std::uint32_t user_no, const std::string& from,
                                                const std::string& to) {
  // Returns the plain database error, not a refusal, because punches_around may drop it and try a
  // narrower read.
  auto st = db.prepare_cached(kDayPunchRowsSql);
  if (!st) return std::unexpected(st.error());
  if (auto b = (*st)->bind_all(user_no, from, to); !b) return std::unexpected(b.error());
  return day_punch_rows(**st);
}

// The punches of the days around `date`, from what `held` read of the person when it could.
db::Result<std::vector<DayPunchRow>> punches_around(db::Db& db, DayReads::Held* held, std::uint32_t user_no,
                                                    base::Date date) {
  // Two days after, because an extended punch window can reach minute 2880, which is 00:00 of the
  // second day after `date`.
  const std::string from = base::format_date(add_days(date, -1)), to = base::format_date(add_days(date, 2));
  if (!held) return punch_rows(db, user_no, from, to);
  DayReads::Held::Punches& read = held->punches[user_no];
  if (!read.read) {
    // Set before the query, so that a wide read that fails is not tried again for each further
    // date of this person.
    read.read = true;
    auto rows = punch_rows(db, user_no, held->from, held->to);
    if (rows) read.rows = std::move(*rows);
  }
  // The wide read failed, perhaps on a row far from `date`. Reading just the days around it lets
  // the other dates be evaluated and reports the error where it matters.
  if (!read.rows) return punch_rows(db, user_no, from, to);
  // The rows are in date order, compared as the query compares them: byte by byte.
  const auto& rows = *read.rows;
  // The binary search relies on rows sorted by date text. `lo` is the first row not before `from`,
  // and `hi` the first row after `to`, so both end dates are included.
  const auto lo = std::lower_bound(rows.begin(), rows.end(), from,
                                   [](const DayPunchRow& r, const std::string& d) { return r.date < d; });
  const auto hi = std::upper_bound(lo, rows.end(), to,
                                   [](const std::string& d, const DayPunchRow& r) { return d < r.date; });
  // A copy, since load_punches moves strings out of what it gets and the kept rows serve the
  // neighbouring dates too.
  return std::vector<DayPunchRow>(lo, hi);
}

// The stored row of a closed month, none when the month is open or holds no row of the person.
base::Outcome<std::optional<DayRecord>> frozen_row(db::Db& db, std::int64_t person_id, base::Date date) {
  // The first seven characters of the date text name the month: 2024-05 for 2024-05-17.
  const std::string day = base::format_date(date);
  const std::string month = day.substr(0, 7);
  auto head = latest_close_head(db, month);
  if (!head) return std::unexpected(head.error());
  if (!*head) return std::optional<DayRecord>{};
  auto rows = checked_close_rows(db, month, **head);
  if (!rows) return std::unexpected(rows.error());
  auto row = stored_close_row(**rows, person_id, day);
  // The first test is for a read that succeeded, the second for a row that exists. The row then
  // carries the version of the close it was taken from.
  if (row && *row) (*row)->close_version = (*head)->version;
  return row;
}

// Fills in.punches with the device punches and then the approved make-up punches, all on the
// minute scale of `date`. A row whose date or time does not parse is skipped and the rest still
// count.
base::Outcome<void> load_punches(db::Db& db, DayReads::Held* held, std::uint32_t user_no, base::Date date,
                                 Inputs& in) {
  auto rows = punches_around(db, held, user_no, date);
  if (!rows) return db::refused(rows.error());
  for (DayPunchRow& r : *rows) {
    const auto time = parse_punch_time(r.time);
    const auto day = parse_ymd(r.date);
    if (!time || !day) continue;
    // Shifts the time by whole days: 00:30 of the next day becomes 30+1440 = 1470, 23:50 of the
    // day before 1430-1440 = -10. The key is date and time alone, so two punches with the same
    // stamp share it, and are claimed or marked used together.
    in.punches.push_back(ShiftPunch{fmt::format(kKeyFormat, r.date, r.time), std::move(r.direction), std::move(r.source),
                                    std::move(r.device), *time + kDay * days_between(date, *day), false});
  }
  auto mk = bound(db, make_up_sql(), user_no, base::format_date(date));
  if (!mk) return std::unexpected(mk.error());
  for (;;) {
    auto row = (*mk)->step();
    if (!row) return db::refused(row.error());
    if (!*row) break;
    const auto time = parse_punch_time((*mk)->text(2));
    const auto day = parse_ymd((*mk)->text(1));
    if (!time || !day) continue;
    const std::int64_t id = (*mk)->int64(0);
    // The last value pins the punch: neighbour_claims passes over it and day_punches lists it
    // whatever its minute. Its key is made from the correction's id, so it cannot coincide with a
    // device punch of the same time.
    in.punches.push_back(ShiftPunch{fmt::format(kMakeUpKeyFormat, id), (*mk)->text(3), fmt::format(kMakeUpSourceFormat, id),
                                    {}, *time + kDay * days_between(date, *day), true});
  }
  return {};
}

// Adds the day's overtime and leave requests to `in`. Overtime is kept as stored times and placed
// later, because the place depends on the shifts that are evaluated.
base::Outcome<void> load_requests(db::Db& db, std::uint32_t user_no, base::Date date, Inputs& in) {
  const std::string day = base::format_date(date);
  {
    auto st = bound(db, overtime_slot_rows_sql(), user_no, day);
    if (!st) return std::unexpected(st.error());
    auto rows = overtime_slot_rows(**st);
    if (!rows) return db::refused(rows.error());
    for (const OvertimeSlotRow& r : *rows) {
      // Any status other than "pending" that the query lets through is taken as approved.
      Request q{r.status != "pending", parse_punch_time(r.start_time), parse_punch_time(r.end_time)};
      ++(q.approved ? in.overtime_approved : in.overtime_pending);
      // One request whose stored time does not read must not take the whole board down: it
      // is left out of the spans and the day is flagged for review instead.
      if (!q.start || !q.end) in.bad_overtime = true;
      in.overtime.push_back(q);
    }
  }
  auto st = bound(db, leave_slot_rows_sql(), user_no, day);
  if (!st) return std::unexpected(st.error());
  auto rows = leave_slot_rows(**st);
  if (!rows) return db::refused(rows.error());
  in.leave = std::move(*rows);
  // One full-day leave among several is enough; it silences the auto-shift flags in `attribute`
  // and opens the leave words in working_status.
  in.full_day_leave =
      std::any_of(in.leave.begin(), in.leave.end(), [](const LeaveSlot& s) { return s.duration_kind == "full_day"; });
  return {};
}

// The order matters: the closed month is asked before anything live, and the arrangement must be
// final, employment dates included, before it is validated and the punches are judged by it.
base::Outcome<Start> gather(db::Db& db, DayReads::Held* held, std::uint32_t user_no, base::Date date,
                            bool workbench_in_use) {
  auto person = people::require_current_person_id(db, user_no);
  if (!person) {
    // A user number without a current person is no error; it has nothing to evaluate. Other
    // failures are refused.
    if (person.error().kind == db::ErrorKind::NoRows) return Start{};
    return db::refused(person.error());
  }
  // Asked before the workbench_in_use test, so a closed month answers with its stored row even
  // when the workbench holds nothing now.
  auto frozen = frozen_row(db, *person, date);
  if (!frozen) return std::unexpected(frozen.error());
  if (*frozen) return Start{std::move(*frozen), std::nullopt};
  if (!workbench_in_use) return Start{};  // no arrangement on the date or beside it

  Inputs in;
  in.person_id = *person;
  // This pointer has to stay in scope, as `own` refers into what it holds.
  const auto own_read = arranged_day(db, held, *person, date);
  const ArrangedDay& own = *own_read;
  if (!own) return std::unexpected(own.error());
  if (*own) {
    in.arrangement = (*own)->arrangement;
    in.source = (*own)->source;
    in.source_revision = (*own)->source_revision;
  } else {
    // A date without its own workbench arrangement is still evaluated here when the day before or
    // after has one, because that neighbour's shift may take punches of this date.
    const auto before = arranged_day(db, held, *person, add_days(date, -1));
    if (!*before) return std::unexpected(before->error());
    const auto after = arranged_day(db, held, *person, add_days(date, 1));
    if (!*after) return std::unexpected(after->error());
    if (!**before && !**after) return Start{};
    const auto legacy = roster_day_arrangement(db, held, user_no, date);
    if (!*legacy) return std::unexpected(legacy->error());
    // The stars go through the pointer, the outcome and the optional in turn. Without a roster
    // entry the date is unassigned and has no shifts.
    in.arrangement = **legacy ? ***legacy : Arrangement{std::string(kDayUnassigned), {}, ""};
    in.source = std::string(kNeighbourCheckSource);
  }
  {
    auto st = bound(db, kEmploymentSql, user_no);
    if (!st) return std::unexpected(st.error());
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    const std::string day = base::format_date(date);
    if (*row) {
      const std::string start = (*st)->text(0), end = (*st)->text(1);
      // The dates are compared as text, which is date order for year-month-day. An empty text sets
      // no limit, and the first and last day of employment themselves count as employed.
      if ((!start.empty() && start > day) || (!end.empty() && end < day)) {
        // Replaces the arrangement, so shifts planned outside the employment demand nothing and
        // punches are judged as on an unassigned day.
        in.arrangement = Arrangement{std::string(kDayUnassigned), {}, std::string(kOutsideEmploymentNote)};
        in.source += kOutsideEmploymentSuffix;
      }
    }
  }
  // Roster arrangements and the replacement above pass the same check as workbench ones, so the
  // later stages work on an arrangement that meets its rules.
  if (auto ok = validate_day_edit(in.arrangement); !ok) return std::unexpected(ok.error());
  if (auto ok = load_punches(db, held, user_no, date, in); !ok) return std::unexpected(ok.error());
  auto cutoff = attendance_day_cutoff(db);
  if (!cutoff) return std::unexpected(cutoff.error());
  in.day_change = std::move(*cutoff);
  if (auto ok = load_requests(db, user_no, date, in); !ok) return std::unexpected(ok.error());
  const platform::LocalTime now = platform::local_now();
  const base::Date today{std::chrono::year{now.year}, std::chrono::month{static_cast<unsigned>(now.month)},
                         std::chrono::day{static_cast<unsigned>(now.day)}};
  in.today = today;
  const std::int64_t minute_of_day = now.hour * 60 + now.minute;
  in.now = days_between(date, today) * kDay + minute_of_day;
  // This reading is in minutes since the epoch, unlike in.now, so it means the same for every
  // evaluated date.
  note_clock_reading(std::chrono::sys_days{today}.time_since_epoch().count() * kDay + minute_of_day);
  (void)clock_before(minute_of_day, kDay);  // the day of `today` ends at midnight
  return Start{std::nullopt, std::move(in)};
}

// Keeps the order of the requests and leaves out those with an unreadable time. Pending requests
// are included unless `approved_only` is set.
std::vector<Span> place_overtime(const std::vector<Request>& requests, std::optional<Span> window, bool approved_only) {
  std::vector<Span> out;
  for (const Request& q : requests)
    if (q.start && q.end && (!approved_only || q.approved)) out.push_back(align_span_to_window(*q.start, *q.end, window));
  return out;
}

// Joins spans that overlap or touch: 1080-1140 and 1120-1200 become 1080-1200. Without this, two
// requests for the same evening would count their shared minutes twice in the approved total and
// in overlap_with.
std::vector<Span> merge_spans(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<Span> out;
  for (const Span& s : spans)
    if (!out.empty() && s.start <= out.back().end) out.back().end = std::max(out.back().end, s.end);
    else out.push_back(s);
  return out;
}

// Minutes of `a` to `b` covered by the intervals, which must not overlap each other. For 1080-1200
// against 1020 to 1150 it is 1150-1080 = 70; intervals apart from the range add 0 instead of a
// negative number.
std::int64_t overlap_with(std::span<const Span> intervals, std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  for (const Span& s : intervals) sum += std::max<std::int64_t>(0, std::min(s.end, b) - std::max(s.start, a));
  return sum;
}

// Both ends of a window belong to it. `limit` can lengthen a window but not shorten it, and
// applies to each shift given.
bool in_shift_windows(std::span<const Shift> shifts, std::int64_t minute, std::optional<std::int64_t> limit) {
  for (const Shift& s : shifts) {
    Span w = punch_window(s);
    if (limit && *limit > w.end) w.end = *limit;
    if (minute >= w.start && minute <= w.end) return true;
  }
  return false;
}

// The keys that the day before or after is nearer to.
base::Outcome<std::vector<std::string>> neighbour_claims(db::Db& db, DayReads::Held* held, std::uint32_t user_no,
                                                         base::Date date, const Inputs& in,
                                                         std::span<const Span> arrangement_spans) {
  // This day's bounds: the edges of its shifts and of its overtime spans. With neither, the list
  // is empty and any punch near a neighbour's shift goes to that neighbour.
  std::vector<std::int64_t> own;
  for (const Shift& s : in.arrangement.shifts) {
    auto b = shift_boundaries(s);
    own.insert(own.end(), b.begin(), b.end());
  }
  for (const Span& s : arrangement_spans) own.push_back(s.start), own.push_back(s.end);
  std::vector<std::string> claimed;
  for (const std::int64_t d : {std::int64_t{-1}, std::int64_t{1}}) {
    const base::Date day = add_days(date, d);
    const auto wb_read = arranged_day(db, held, in.person_id, day);
    const ArrangedDay& wb = *wb_read;
    if (!wb) return std::unexpected(wb.error());
    const auto legacy_read = roster_day_arrangement(db, held, user_no, day);
    const RosterArrangement& legacy = *legacy_read;
    if (!legacy) return std::unexpected(legacy.error());
    // The workbench's arrangement of the neighbour goes before the roster's; a neighbour with
    // neither claims nothing.
    const Arrangement* a = *wb ? &(*wb)->arrangement : *legacy ? &**legacy : nullptr;
    // Days off and unassigned days have no shift to claim punches for.
    if (!a || (a->day_type != kDayWork && a->day_type != kDayAuto)) continue;
    std::vector<std::int64_t> theirs;
    for (const Shift& s : a->shifts) {
      // The neighbour's bounds are moved by `d` days onto this date's minute scale, so both
      // distances can be compared.
      auto b = shift_boundaries_shifted(s, d);
      theirs.insert(theirs.end(), b.begin(), b.end());
    }
    for (const ShiftPunch& p : in.punches) {
      if (p.pinned || has_key(claimed, p.key)) continue;
      // Being nearer is not enough: the punch must also lie in the punch window of one of the
      // neighbour's shifts.
      const bool near = std::any_of(a->shifts.begin(), a->shifts.end(), [&](const Shift& s) {
        const Span w = punch_window(s);
        return p.minute >= w.start + d * kDay && p.minute <= w.end + d * kDay;
      });
      if (!near) continue;
      const std::int64_t mine = distance(p.minute, own), other = distance(p.minute, theirs);
      // On a tie the earlier day gets the punch. With yesterday's nearest bound at 360 and today's
      // at 480, a punch at 420 is 60 from both and goes to yesterday. Evaluating yesterday, the
      // same tie is met with d = 1 and not claimed, so the punch stays there.
      if (other < mine || (other == mine && d < 0)) claimed.push_back(p.key);
    }
  }
  return claimed;
}

// The outcome of `attribute`. `results` runs parallel to `evaluated`, while `candidates` are
// positions in the arrangement's own list of shifts.
struct Attribution {
  std::vector<Shift> evaluated;
  std::vector<ShiftDayResult> results;
  std::vector<std::string> flags;
  std::vector<std::int64_t> candidates;
  std::vector<std::string> claimed;  // neighbours' claims only
  // Set on an automatic day whose shift could not be settled although punches are there, on
  // full-day leave as well.
  bool unresolved_punches = false;
  // Every placed request, pending ones too, since they extend the time in which punches are taken;
  // `approved` holds the merged approved ones for counting minutes.
  std::vector<Span> evaluation_spans;
  std::vector<Span> approved;
};

std::vector<std::int64_t> segment_bounds(const Shift& s) {
  std::vector<std::int64_t> b;
  for (const Span& seg : s.segments) b.push_back(seg.start), b.push_back(seg.end);
  return b;
}

// Sets aside the punches the neighbouring days claim, settles the shifts to evaluate, places the
// overtime against them and then evaluates the shifts in order. Days off and unassigned days leave
// with no results, only claims and overtime spans.
base::Outcome<Attribution> attribute(db::Db& db, DayReads::Held* held, std::uint32_t user_no, base::Date date,
                                     const Inputs& in) {
  Attribution at;
  const std::span<const Shift> arrangement_shifts = in.arrangement.shifts;
  // Placed against all the arranged shifts, as on an automatic day the shift is not chosen yet;
  // the spans are placed again once it is.
  const std::vector<Span> arrangement_spans = place_overtime(in.overtime, window_of(arrangement_shifts), false);
  auto claims = neighbour_claims(db, held, user_no, date, in, arrangement_spans);
  if (!claims) return std::unexpected(claims.error());
  at.claimed = std::move(*claims);

  if (in.arrangement.day_type == kDayWork) {
    at.evaluated = in.arrangement.shifts;
  } else if (in.arrangement.day_type == kDayAuto) {
    std::optional<std::int64_t> confirmed;
    {
      auto st = bound(db, kConfirmationSql, in.person_id, base::format_date(date), in.source_revision);
      if (!st) return std::unexpected(st.error());
      auto row = (*st)->step();
      if (!row) return db::refused(row.error());
      if (*row) confirmed = (*st)->int64(0);
    }
    std::vector<std::size_t> complete;
    for (std::size_t i = 0; i < arrangement_shifts.size(); ++i) {
      const std::span<const Shift> one(&arrangement_shifts[i], 1);
      const auto leave = leave_intervals_for_day(one, in.leave);
      const auto limit = window_end_limit(one, arrangement_spans, in.day_change);
      // Each possible shift is tried alone against the same punches, as if it were the only one of
      // the day. The trial serves the choice and is then dropped.
      const ShiftDayResult trial =
          evaluate_shift_day(one[0], in.punches, leave, in.now, at.claimed, limit.has_value(), limit.value_or(0));
      // An in-punch for the first segment makes a shift a candidate.
      if (!trial.pairs.empty() && trial.pairs.front().in_key) at.candidates.push_back(static_cast<std::int64_t>(i));
      // Complete means two or more segments, each with both its punches. A shift of one segment
      // does not qualify, so it cannot win by this rule.
      if (trial.pairs.size() >= 2 && std::all_of(trial.pairs.begin(), trial.pairs.end(), [](const SegmentPair& p) {
            return p.in_key && p.out_key;
          }))
        complete.push_back(i);
    }
    const auto count = static_cast<std::int64_t>(arrangement_shifts.size());
    std::optional<std::size_t> chosen;
    // A confirmed shift goes first, then a sole candidate, then a sole complete shift. With
    // candidates 0 and 2 and only shift 2 complete, 2 is chosen. A confirmed position outside the
    // list is passed over.
    if (confirmed && *confirmed >= 0 && *confirmed < count) chosen = static_cast<std::size_t>(*confirmed);
    else if (at.candidates.size() == 1) chosen = static_cast<std::size_t>(at.candidates.front());
    else if (complete.size() == 1) chosen = complete.front();
    if (chosen) {
      at.evaluated = {arrangement_shifts[*chosen]};
    } else {
      const auto limit = window_end_limit(arrangement_shifts, arrangement_spans, in.day_change);
      std::int64_t waiting = 0;
      // Counts the punches that await a shift: not claimed by a neighbour, already made, and
      // pinned or within a possible shift's window.
      for (const ShiftPunch& p : in.punches)
        if (!has_key(at.claimed, p.key) && !clock_before(in.now, p.minute - kFutureSlack) &&
            (p.pinned || in_shift_windows(arrangement_shifts, p.minute, limit)))
          ++waiting;
      std::int64_t latest = std::numeric_limits<std::int64_t>::min();
      for (const Shift& s : arrangement_shifts) latest = std::max(latest, latest_end(s));
      // Without punches the day is flagged once the latest possible shift has ended; before that
      // the person may still come, and no flag is raised.
      if (!in.full_day_leave && (waiting > 0 || !clock_before(in.now, latest)))
        at.flags.emplace_back(waiting > 0 ? kFlagAutoPending : kFlagAutoUnknown);
      at.unresolved_punches = waiting > 0;
    }
  }

  // With a shift chosen, overtime is fitted to that shift instead of the span of all possible
  // ones.
  const std::optional<Span> evaluation_window = at.evaluated.empty() ? window_of(arrangement_shifts)
                                                                     : window_of(at.evaluated);
  at.evaluation_spans = place_overtime(in.overtime, evaluation_window, false);
  at.approved = merge_spans(place_overtime(in.overtime, evaluation_window, true));

  // A working copy that also collects what each evaluated shift uses; at.claimed must keep the
  // neighbours' claims alone, as day_punches reads it.
  std::vector<std::string> claimed = at.claimed;
  const auto leave = leave_intervals_for_day(at.evaluated, in.leave);
  const std::size_t n = at.evaluated.size();
  for (std::size_t i = 0; i < n; ++i) {
    // What this shift may not use: neighbours' claims, punches of shifts already evaluated, and
    // punches nearer to another shift.
    std::vector<std::string> mine = claimed;
    const auto own = segment_bounds(at.evaluated[i]);
    for (const ShiftPunch& p : in.punches) {
      const std::int64_t d = distance(p.minute, own);
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const std::int64_t other = distance(p.minute, segment_bounds(at.evaluated[j]));
        // A tie goes to the earlier shift. With 08:00-12:00 and 13:00-17:00, a punch at 750
        // (12:30) is 30 from 720 and 30 from 780: it is barred from the second shift and left to
        // the first.
        if (other < d || (other == d && j < i)) {
          mine.push_back(p.key);
          break;
        }
      }
    }
    std::optional<std::int64_t> limit;
    // Overtime lengthens the window of the last shift alone; on an earlier one it would reach into
    // the shifts that follow.
    if (i + 1 == n) limit = window_end_limit(at.evaluated, at.evaluation_spans, in.day_change);
    ShiftDayResult r = evaluate_shift_day(at.evaluated[i], in.punches, leave, in.now, mine, limit.has_value(),
                                          limit.value_or(0));
    // Keeps one punch from serving two shifts, which is why the shifts are evaluated in order.
    claimed.insert(claimed.end(), r.used_keys.begin(), r.used_keys.end());
    for (const std::string& note : r.notes)
      at.flags.push_back(n >= 2 ? fmt::format(kShiftFlagFormat, at.evaluated[i].name, note) : note);
    at.results.push_back(std::move(r));
  }
  return at;
}

// The punches the record lists, in punch-list order.
std::vector<const ShiftPunch*> day_punches(const Inputs& in, const Attribution& at) {
  // The pointers refer into in.punches and are valid as long as `in` is.
  std::vector<const ShiftPunch*> out;
  const bool working = in.arrangement.day_type == kDayWork || in.arrangement.day_type == kDayAuto;
  if (!working) {
    // Without shifts the list covers the calendar day, 0 to 1439, or further for overtime: a span
    // ending at 1500 (01:00) extends it to 1560.
    std::int64_t tail = kDay - 1;
    for (const Span& s : at.evaluation_spans) tail = std::max(tail, s.end + kOvertimeTail);
    for (const ShiftPunch& p : in.punches)
      if (p.pinned || (!has_key(at.claimed, p.key) && p.minute >= 0 && p.minute <= tail)) out.push_back(&p);
    return out;
  }
  // Goes by the windows of all arranged shifts, not just the evaluated ones, and does not ask for
  // the neighbours' claims, so a punch claimed by the next day can still be listed.
  const auto limit = window_end_limit(in.arrangement.shifts, at.evaluation_spans, in.day_change);
  for (const ShiftPunch& p : in.punches)
    if (p.pinned || in_shift_windows(in.arrangement.shifts, p.minute, limit)) out.push_back(&p);
  return out;
}

std::string minute_text(std::optional<std::int64_t> m) { return m ? minutes_to_hhmm(*m) : std::string(); }

// Filled by position: a change in the order of DayRecordPair's members must be repeated here, as
// neighbours of one type, such as late and early, would swap without a compile error.
DayRecordPair record_pair(const SegmentPair& p) {
  return DayRecordPair{p.shift_name, p.segment,   p.expected, p.scheduled_minutes, p.required_minutes,
                       p.in_key,     p.out_key,   p.in_minute, p.out_minute,       p.observed,
                       p.late,       p.early,     std::string(p.status)};
}

// Sums up several shifts as one: names joined, segments listed in turn, start of the first and end
// of the last. The first and last shift must each have a segment.
std::optional<DayRecordShift> shift_summary(std::span<const Shift> shifts) {
  if (shifts.empty()) return std::nullopt;
  DayRecordShift out;
  for (const Shift& s : shifts) {
    if (!out.name.empty()) out.name += kShiftNameJoin;
    out.name += s.name;
    for (const Span& seg : s.segments)
      out.segments.push_back(fmt::format(kSegmentFormat, minutes_to_hhmm(seg.start), minutes_to_hhmm(seg.end)));
    out.rules.push_back(s);
  }
  const std::int64_t end = shifts.back().segments.back().end;
  out.start = minutes_to_hhmm(shifts.front().segments.front().start);
  out.end = minutes_to_hhmm(end);
  // An end at exactly 1440, midnight, already counts as crossing.
  out.cross_midnight = end >= kDay;
  return out;
}

// Zero minutes late or early are recorded as no value.
std::optional<std::int64_t> nullable(std::int64_t v) { return v ? std::optional<std::int64_t>(v) : std::nullopt; }

// What the minutes, status and pairing of a day yield, before the common last stage.
struct Totals {
  // `expected` is what is required of the person, `scheduled` what the shift plans, and `absent`
  // the required minutes of segments without a punch.
  std::int64_t observed = 0, expected = 0, scheduled = 0, absent = 0, late = 0, early = 0;
  std::int64_t overtime_observed = 0, overlap = 0;
  std::optional<std::int64_t> first, last;
  std::string_view status;
  std::vector<DayRecordPair> pairs;
  std::set<std::string> used;
  // Punch key to the reason an evaluated shift ignored it; stays empty on days off.
  std::map<std::string, std::string_view> exclusion;
};

// Days off and unassigned days, judged from the punches alone.
Totals day_off_totals(const Inputs& in, const Attribution& at, const std::vector<const ShiftPunch*>& listed,
                      std::vector<std::string>& flags) {
  Totals t;
  std::vector<const ShiftPunch*> sorted;
  for (const ShiftPunch* p : listed)
    if (!clock_before(in.now, p->minute - kFutureSlack)) sorted.push_back(p);
  const auto by_minute = [](const ShiftPunch* a, const ShiftPunch* b) { return a->minute < b->minute; };
  std::stable_sort(sorted.begin(), sorted.end(), by_minute);
  std::vector<const ShiftPunch*> kept, made_up, group;
  // Of a burst of repeated punches one is kept: the last for "out", else the first, so the burst
  // itself counts as time present.
  const auto close_group = [&] {
    if (!group.empty()) kept.push_back(group.front()->direction == "out" ? group.back() : group.front());
    group.clear();
  };
  for (const ShiftPunch* p : sorted) {
    // Made-up punches are not thinned out as repeats; they join the kept ones after the loop,
    // which is why those are sorted again.
    if (p->pinned) {
      made_up.push_back(p);
      continue;
    }
    // Measured from the first punch of the group, not the latest: 480, 481 and 482 form one group,
    // and 483 starts another.
    if (!group.empty() && p->minute - group.front()->minute < 3 && p->direction == group.front()->direction) {
      group.push_back(p);
      continue;
    }
    close_group();
    group.push_back(p);
  }
  close_group();
  kept.insert(kept.end(), made_up.begin(), made_up.end());
  std::stable_sort(kept.begin(), kept.end(), by_minute);

  std::vector<std::pair<const ShiftPunch*, const ShiftPunch*>> pairs;
  // A single punch that names its direction switches the whole day to pairing by direction.
  const bool directed =
      std::any_of(kept.begin(), kept.end(), [](const ShiftPunch* p) { return p->direction == "in" || p->direction == "out"; });
  if (!directed) {
    // With an odd number it is unclear which punch is missing, so the first and last make one
    // pair: 480, 720, 1020 give 540 minutes. An even number pairs in turn: 480, 720, 780, 1020
    // give 240+240. A lone punch gives no pair.
    if (kept.size() > 1 && kept.size() % 2 == 1) {
      if (kept.front()->minute < kept.back()->minute) pairs.emplace_back(kept.front(), kept.back());
    } else {
      for (std::size_t i = 0; i + 1 < kept.size(); i += 2)
        if (kept[i]->minute < kept[i + 1]->minute) pairs.emplace_back(kept[i], kept[i + 1]);
    }
  } else {
    const ShiftPunch* open = nullptr;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const ShiftPunch* p = kept[i];
      if (!open) {
        // A punch without direction can open a pair; an "out" with nothing open is passed over.
        if (p->direction != "out") open = p;
        continue;
      }
      if (p->minute <= open->minute) continue;
      if (p->direction == "out") {
        pairs.emplace_back(open, p), open = nullptr;
      } else if (p->direction.empty()) {
        // A punch without direction closes the pair unless an "out" still comes before the next
        // "in". In at 480, unnamed at 720, out at 1020 give one pair of 540 minutes. A further
        // "in" while a pair is open changes nothing.
        bool out_ahead = false;
        for (std::size_t j = i + 1; j < kept.size(); ++j) {
          if (kept[j]->direction == "in") break;
          if (kept[j]->direction == "out") {
            out_ahead = true;
            break;
          }
        }
        if (!out_ahead) pairs.emplace_back(open, p), open = nullptr;
      }
    }
  }
  for (const auto& [a, b] : pairs) {
    t.first = t.first ? std::min(*t.first, a->minute) : a->minute;
    t.last = t.last ? std::max(*t.last, b->minute) : b->minute;
    t.observed += b->minute - a->minute;
    t.overlap += overlap_with(at.approved, a->minute, b->minute);
    t.used.insert(a->key), t.used.insert(b->key);
  }
  // With no pair, first and last still show what is known: the earliest punch that is not "out"
  // and the latest that is not "in". One punch without direction fills both, and the observed
  // minutes stay 0.
  if (pairs.empty()) {
    for (const ShiftPunch* p : kept)
      if (p->direction != "out") {
        t.first = p->minute;
        break;
      }
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
      if ((*it)->direction != "in") {
        t.last = (*it)->minute;
        break;
      }
  }
  // Nothing was scheduled, so all the time present counts as observed overtime.
  t.overtime_observed = t.observed;
  const bool unassigned = in.arrangement.day_type == kDayUnassigned;
  if (!listed.empty()) {
    if (unassigned) flags.emplace_back(kWordUnassignedWorked);
    else if (in.overtime_approved < 1 || t.overlap < 1) flags.emplace_back(kWordRestWorked);
  }
  t.status = unassigned ? kWordUnassigned : kWordRest;
  return t;
}

// The first word that fits wins, so the order of the tests is part of the result. `flags` must
// already hold the notes of the shifts and the leave flag, which two of the tests read.
std::string_view working_status(const Inputs& in, const Attribution& at, const Totals& t,
                                const std::vector<std::string>& flags) {
  // No shift settled: without a flag the person is simply not due yet, with one the shift awaits
  // confirmation.
  if (at.evaluated.empty() && !in.full_day_leave) return flags.empty() ? kWordNotStarted : kWordShiftUnconfirmed;
  // No shift under full-day leave, or leave that covers all that was required.
  if (at.evaluated.empty() || t.expected == 0)
    return has_flag_containing(flags, kLeavePunchedFlag) ? kWordLeaveWorked : kWordLeave;
  std::vector<const SegmentPair*> all;
  for (const ShiftDayResult& r : at.results)
    for (const SegmentPair& p : r.pairs) all.push_back(&p);
  const auto any = [&](std::string_view s) {
    return std::any_of(all.begin(), all.end(), [&](const SegmentPair* p) { return p->status == s; });
  };
  // Goes before the missing-punch words, so a segment still running is not reported as a gap.
  if (any(kSegmentWorking) || any(kSegmentNoInYet)) return kWordInProgress;
  if (any(kSegmentNotStarted) && std::all_of(all.begin(), all.end(), [](const SegmentPair* p) {
        return p->status == kSegmentNotStarted || p->status == kSegmentOnLeave;
      }))
    return kWordNotStarted;
  // Segments on leave are not counted. With two required segments, one without a punch and one
  // done, `unpunched` is 1 of 2 and the day is partly missing; 2 of 2 means no punch at all, or
  // part leave when a leave slot exists.
  std::size_t required = 0, unpunched = 0;
  for (const SegmentPair* p : all)
    if (p->status != kSegmentOnLeave) ++required, unpunched += p->status == kSegmentNoPunch;
  if (required > 0 && unpunched == required) return in.leave.empty() ? kWordNoPunch : kWordPartLeave;
  if (unpunched > 0) return kWordPartMissing;
  if (any(kSegmentMissingIn)) return kWordMissingIn;
  return any(kSegmentMissingOut) ? kWordMissingOut : kWordDone;
}

Totals working_totals(const Inputs& in, const Attribution& at, std::vector<std::string>& flags) {
  Totals t;
  // On leave without a settled shift no evaluation raised this flag, so it is added here, before
  // the status is chosen from the flags.
  if (at.evaluated.empty() && in.full_day_leave && at.unresolved_punches &&
      !has_flag_containing(flags, kLeavePunchedFlag))
    flags.emplace_back(kLeavePunchedFlag);
  for (const ShiftDayResult& r : at.results) {
    t.observed += r.observed_total, t.expected += r.required_total, t.late += r.late_total, t.early += r.early_total;
    t.scheduled += r.scheduled_total;
    for (const SegmentPair& p : r.pairs) {
      t.pairs.push_back(record_pair(p));
      if (p.status == kSegmentNoPunch) t.absent += p.required_minutes;
      // Minutes past the segment's expected end: out at 1095 against 1020 adds 75, out at 1000
      // adds 0. Coming early adds nothing.
      if (p.out_minute) t.overtime_observed += std::max<std::int64_t>(0, *p.out_minute - p.expected.end);
      if (p.in_minute && p.out_minute) t.overlap += overlap_with(at.approved, *p.in_minute, *p.out_minute);
      if (p.in_minute) t.first = t.first ? std::min(*t.first, *p.in_minute) : *p.in_minute;
      if (p.out_minute) t.last = t.last ? std::max(*t.last, *p.out_minute) : *p.out_minute;
    }
    t.used.insert(r.used_keys.begin(), r.used_keys.end());
    // When several shifts ignored the same punch, the first one's reason stays.
    for (const IgnoredPunch& x : r.ignored) t.exclusion.try_emplace(x.key, x.reason);
  }
  if (at.evaluated.empty() && in.arrangement.day_type == kDayAuto && in.full_day_leave &&
      !in.arrangement.shifts.empty()) {
    // On full-day leave with the shift unsettled, the shortest possible shift is what was
    // scheduled. Breaks are taken off first: 08:00-17:00 with an hour's break is 480, 09:00-13:00
    // is 240, so 240.
    std::int64_t least = kUnbounded;
    for (const Shift& s : in.arrangement.shifts) {
      std::int64_t total = 0;
      for (const Span& piece : subtract_intervals(s.segments, s.breaks)) total += piece.end - piece.start;
      least = std::min(least, total);
    }
    t.scheduled = least;
  }
  t.status = working_status(in, at, t, flags);
  return t;
}

// An entry in the calendar decides before the holiday list: any kind other than "holiday" makes a
// workday even of a listed holiday. Days other than work and automatic ones are their own kind.
base::Outcome<std::string> day_kind_of(db::Db& db, const Inputs& in, const std::string& day) {
  const std::string& type = in.arrangement.day_type;
  if (type != kDayWork && type != kDayAuto) return type;
  {
    auto st = bound(db, kCalendarSql, day);
    if (!st) return std::unexpected(st.error());
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (*row) return std::string((*st)->text(0) == "holiday" ? "holiday" : "workday");
  }
  auto st = bound(db, kHolidaySql, day);
  if (!st) return std::unexpected(st.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  return std::string(*row ? "holiday" : "workday");
}

// Just the devices named by the evaluated shifts matter. When none is named, or no shift is
// settled, any offline device in use could hold the person's punches, so each one counts.
base::Outcome<bool> devices_offline(db::Db& db, const Attribution& at) {
  std::set<std::string> feeding;
  for (const Shift& s : at.evaluated) feeding.insert(s.devices.begin(), s.devices.end());
  auto st = bound(db, kOfflineDevicesSql);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (!*row) return false;
    if (feeding.empty() || feeding.contains((*st)->text(0))) return true;
  }
}

// Puts the record together from the settled punches. All flags must be added before segment_review
// and needs_review are worked out near the end, as both are read from the list.
base::Outcome<DayRecord> build_record(db::Db& db, std::uint32_t user_no, base::Date date,
                                      const Inputs& in, const Attribution& at) {
  const std::string day = base::format_date(date);
  const bool working = in.arrangement.day_type == kDayWork || in.arrangement.day_type == kDayAuto;
  const std::vector<const ShiftPunch*> listed = day_punches(in, at);
  DayRecord r;
  // Refers to the record's own list, so what the totals functions add lands in the record
  // directly.
  std::vector<std::string>& flags = r.flags;
  flags = at.flags;
  Totals t = working ? working_totals(in, at, flags) : day_off_totals(in, at, listed, flags);
  // The approved spans are merged, so minutes requested twice count once.
  for (const Span& s : at.approved) r.overtime_approved_minutes += s.end - s.start;

  if (in.bad_overtime) flags.emplace_back(kBadOvertimeTimeFlag);
  auto pending = db.query_int_cached(pending_corrections_sql(), user_no, day);
  if (!pending) return db::refused(pending.error());
  r.pending_corrections = pending->value_or(0);
  if (r.pending_corrections >= 1) flags.emplace_back(kCorrectionPendingText);
  // An offline device is looked at for today's working date alone; other dates keep
  // data_incomplete as it was.
  if (working && date == in.today) {
    auto offline = devices_offline(db, at);
    if (!offline) return std::unexpected(offline.error());
    r.data_incomplete = *offline;
    if (r.data_incomplete) flags.emplace_back(kFlagDeviceOffline);
  }
  {
    auto st = bound(db, kNameSql, user_no);
    if (!st) return std::unexpected(st.error());
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (*row) r.name = (*st)->text(0);
  }
  auto kind = day_kind_of(db, in, day);
  if (!kind) return std::unexpected(kind.error());

  for (const ShiftPunch* p : listed) {
    const auto found = t.exclusion.find(p->key);
    // Rounds down to whole days, where plain division would round toward zero: minute -10 gives
    // -(1449/1440) = -1, the day before, and -1440 gives -1 as well.
    const base::Date on = add_days(date, p->minute >= 0 ? p->minute / kDay : -((-p->minute + kDay - 1) / kDay));
    r.punches.push_back(DayRecordPunch{
        p->key, base::format_date(on), minutes_to_hhmm(p->minute), p->source, p->direction, p->device,
        t.used.contains(p->key),
        working && found != t.exclusion.end() ? std::optional<std::string>(found->second) : std::nullopt});
  }
  // Goes by the wording of the flags, so a change to a flag's text can change which days ask for a
  // review of their segments.
  r.segment_review = std::any_of(flags.begin(), flags.end(), [](const std::string& f) {
    return f.find("缺") != std::string::npos || f.find(kWordNoPunch) != std::string::npos;
  });
  r.engine = kWorkbenchEngine;
  r.date = day;
  r.user_no = user_no;
  r.person_id = in.person_id;
  r.day_type = in.arrangement.day_type;
  r.day_kind = std::move(*kind);
  r.source = in.source;
  r.source_revision = in.source_revision;
  r.arrangement = in.arrangement;
  r.shift = shift_summary(at.evaluated);
  r.status = t.status;
  r.first = minute_text(t.first);
  r.last = minute_text(t.last);
  r.observed_minutes = t.observed;
  r.expected_minutes = t.expected;
  r.scheduled_minutes = t.scheduled;
  r.absent_minutes = t.absent;
  r.late_minutes = nullable(t.late);
  r.early_minutes = nullable(t.early);
  r.record_mode = "segment_window";
  r.punch_count = static_cast<std::int64_t>(r.punches.size());
  r.pairs = std::move(t.pairs);
  r.candidates = at.candidates;
  r.needs_review = !flags.empty();
  r.overtime_observed_minutes = t.overtime_observed;
  r.overtime_approved_observed_overlap_minutes = t.overlap;
  r.overtime_pending = in.overtime_pending;
  r.overtime_approved = in.overtime_approved;
  // The number of leave slots, not the time they cover.
  r.leave_approved = in.leave.size();
  r.leave_pending_units = 0;
  r.leave_approved_units = 0;
  return r;
}

}  // namespace

// Reads HH:MM, or HH:MM:SS with the seconds dropped: 08:30:45 is 510. The seconds need just be two
// digits. Anything else gives none, and callers skip the punch or flag the request.
std::optional<std::int64_t> parse_punch_time(std::string_view text) {
  if (auto m = parse_hhmm_minutes(text)) return m;
  if (text.size() == 8 && text[5] == ':' && std::isdigit(static_cast<unsigned char>(text[6])) &&
      std::isdigit(static_cast<unsigned char>(text[7])))
    return parse_hhmm_minutes(text.substr(0, 5));
  return std::nullopt;
}

// How late a punch may still belong to shifts that have overtime. None without shifts or overtime,
// and the plain punch window then stands.
std::optional<std::int64_t> window_end_limit(std::span<const Shift> shifts, std::span<const Span> overtime,
                                             std::string_view day_change) {
  if (shifts.empty() || overtime.empty()) return std::nullopt;
  std::int64_t span_end = std::numeric_limits<std::int64_t>::min();
  for (const Span& s : overtime) span_end = std::max(span_end, s.end);
  std::int64_t latest = std::numeric_limits<std::int64_t>::min(), earliest = kUnbounded;
  for (const Shift& s : shifts) latest = std::max(latest, latest_end(s)), earliest = std::min(earliest, first_start(s));
  std::int64_t bound = 0;
  // A shift past midnight may reach to 24 hours after its start, 2880 at most; other shifts stop
  // at the day change. For 22:00-06:00 the bound is 1320+1440 = 2760; overtime until 1920 then
  // limits it to 1980, 09:00 of the next day.
  if (latest > kDay) bound = std::min<std::int64_t>(earliest + kDay, 2 * kDay);
  else if (auto m = parse_punch_time(day_change)) bound = *m + kDay;
  else bound = kDefaultDayChangeLimit;
  return std::min(bound, span_end + kOvertimeTail);
}

// An empty answer is no failure: the person or date has nothing for this evaluation. A stored row
// of a closed month is returned as it is, without reading punches or requests.
base::Outcome<std::optional<DayRecord>> evaluate_day_record(db::Db& db, std::uint32_t user_no,
                                                            base::Date date, bool workbench_in_use, DayReads* reads) {
  DayReads::Held* held = held_for(reads, db, date);
  auto start = gather(db, held, user_no, date, workbench_in_use);
  if (!start) return std::unexpected(start.error());
  if (start->frozen) return std::move(start->frozen);
  if (!start->inputs) return std::optional<DayRecord>{};
  auto at = attribute(db, held, user_no, date, *start->inputs);
  if (!at) return std::unexpected(at.error());
  auto record = build_record(db, user_no, date, *start->inputs, *at);
  if (!record) return std::unexpected(record.error());
  return std::optional<DayRecord>{std::move(*record)};
}

base::Outcome<std::optional<base::json::Value>> evaluate_day(db::Db& db, std::uint32_t user_no,
                                                             base::Date date, bool workbench_in_use) {
  // Passes no shared reads, so each call queries for itself.
  auto record = evaluate_day_record(db, user_no, date, workbench_in_use);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return std::optional<Value>{};
  return std::optional<Value>{day_record_value(**record)};
}

// One published or assigned row is enough. The answer does not depend on person or date, so a
// caller can ask once and hand it to every evaluation.
base::Outcome<bool> workbench_in_use(db::Db& db) {
  auto any = db.query_int(kWorkbenchInUseSql);
  if (!any) return db::refused(any.error());
  return any->value_or(0) != 0;
}

}  // namespace attendance

