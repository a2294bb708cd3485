/*
 * Turns evaluated attendance days into exceptions and decides which of them are still open.
 * Records of either engine are first reduced to one ExceptionDay, from which the flags are
 * derived. Each flag is tied to a fingerprint of its kind and the day's facts, and a stored
 * acknowledgement closes it only while both fingerprints are equal, so a later change to those
 * facts opens it again. Listing, counting and the acknowledged kinds share this rule. Callers that
 * judge many days can pass preloaded acknowledgements and a cache of people, which spares a query
 * per flag or day.
 */
#include "attendance/close/day_exceptions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "attendance/day/day_board.h"
#include "attendance/day/day_evaluation.h"
#include "attendance/day/day_record.h"
#include "attendance/day/day_texts.h"
#include "attendance/day/evaluation_cache.h"
#include "attendance/leave/leave_usage.h"
#include "attendance/roster/roster_day.h"
#include "attendance/roster/roster_record.h"
#include "base/strings.h"
#include "timezones/dates.h"
#include "auth/accounts.h"
#include "base/parse.h"
#include "crypto/sha256.h"
#include "people/identity.h"

namespace attendance {
namespace {

using base::json::Object;
using base::json::Value;

constexpr std::string_view kPendingDetail = "{} 件申請待覆核";
constexpr std::string_view kLatePiece = "遲到 {} 分";
constexpr std::string_view kEarlyPiece = "早退 {} 分";
constexpr std::string_view kRestOvertimeDetail = "休息日有核准加班，但打卡不完整或未落在加班時段";
constexpr std::string_view kUnscheduledDetail = "沒有排班，卻有打卡";
constexpr std::string_view kLeaveWorkedDetail = "已請整天假，卻有打卡";

// The LEFT JOIN keeps the acknowledgement when its account no longer exists; the name then falls
// back to the id, so account 12 reads "#12". The column order is the order in which
// load_exception_acks fills ExceptionAck.
constexpr std::string_view kAckSql =
    "SELECT a.fingerprint,a.reason,COALESCE(u.username,'#'||a.acked_by),a.acked_at FROM attendance_exception_acks a "
    "LEFT JOIN auth_accounts u ON u.id=a.acked_by WHERE a.person_id=?1 AND a.work_date=?2 AND a.kind=?3";
// The first three columns form the map key in load_range_acks, the other four the acknowledgement.
// BETWEEN includes both ends, as the range test in find_exception_ack does.
constexpr std::string_view kRangeAcksSql =
    "SELECT a.person_id,a.work_date,a.kind,a.fingerprint,a.reason,COALESCE(u.username,'#'||a.acked_by),a.acked_at "
    "FROM attendance_exception_acks a LEFT JOIN auth_accounts u ON u.id=a.acked_by WHERE a.work_date BETWEEN ?1 AND ?2";

// Status words that give their flag whatever else the row holds.
struct StatusFlag {
  std::string_view status;
  std::string_view kind;
  std::string_view detail;
};
// The array size must equal the number of entries: a spare slot would hold an empty status and so
// match a day whose status is empty.
constexpr std::array<StatusFlag, 9> kPlainStatusFlags{{
    {kStatusShiftUnconfirmed, kKindPending, "班別待確認，要選實際班別"},
    {"未打卡", kKindAbsent, "排班日整天沒有打卡"},
    {"部分請假", kKindAbsent, "部分請假，其餘時段沒有打卡"},
    {"部分未打卡", kKindAbsent, "多段班部分時段未打卡"},
    {"缺上班卡", kKindMissing, "缺上班卡"},
    {"缺下班卡", kKindMissing, "缺下班卡"},
    {"多段打卡待覆核", kKindMissing, "多段班打卡筆數不符"},
    {"請假日有打卡", kKindUnscheduled, kLeaveWorkedDetail},
    {"未排班有打卡", kKindUnscheduled, kUnscheduledDetail},
}};

bool has_text(const std::vector<std::string>& items, std::string_view text) {
  return std::find(items.begin(), items.end(), text) != items.end();
}

// Gives at most one flag. The table is tried first, and the statuses handled below it also need
// the punches, the overtime or the day's flags to decide.
std::optional<ExceptionFlag> status_flag(const ExceptionDay& row) {
  const std::string& status = row.status;
  for (const StatusFlag& f : kPlainStatusFlags)
    if (status == f.status) return ExceptionFlag{std::string(f.kind), std::string(f.detail)};
  const std::int64_t approved = row.overtime_approved;
  // Overtime counts as uncovered only when none of it overlaps the observed time: approved 120
  // with overlap 0 is uncovered, with overlap 30 it is not.
  const bool uncovered_overtime = approved > 0 && row.overtime_approved_observed_overlap_minutes == 0;
  const bool punched = row.punch_count != 0;
  // Days made from a RosterDayRecord carry no flags, so this branch can only apply to a DayRecord.
  if (status == "請假" && has_text(row.flags, kLeavePunchedFlag))
    return ExceptionFlag{std::string(kKindUnscheduled), std::string(kLeaveWorkedDetail)};
  // On a rest day approved overtime decides: uncovered, it is a missing punch; covered, the
  // punches are expected and nothing is flagged. Without approval, punches make the day
  // unscheduled work, and a rest day without punches gives nothing.
  if (status == "休息日有打卡" || status == "休息日") {
    if (uncovered_overtime) return ExceptionFlag{std::string(kKindMissing), std::string(kRestOvertimeDetail)};
    if (approved == 0 && (status == "休息日有打卡" || punched))
      return ExceptionFlag{std::string(kKindUnscheduled), std::string(kWordRestWorked)};
    return std::nullopt;
  }
  if (status == "未排班" && punched) return ExceptionFlag{std::string(kKindUnscheduled), std::string(kUnscheduledDetail)};
  return std::nullopt;
}

// Sums the waiting requests of all three sorts: 2 corrections, 1 overtime and 1 leave give 4, the
// number shown in the pending detail.
std::int64_t waiting_requests(const ExceptionDay& row) {
  return row.pending_corrections + row.overtime_pending + static_cast<std::int64_t>(row.leave_pending);
}

// A day may give up to three flags, in a fixed order: waiting requests, the status, then late or
// early. Two of them can share the pending kind, when requests wait on a day whose shift is also
// unconfirmed.
std::vector<ExceptionFlag> flags_of(const ExceptionDay& row) {
  std::vector<ExceptionFlag> flags;
  if (const std::int64_t waiting = waiting_requests(row); waiting > 0)
    flags.push_back({std::string(kKindPending), fmt::format(kPendingDetail, waiting)});
  if (auto f = status_flag(row)) flags.push_back(std::move(*f));
  // Late and early are joined into one flag, so a day 12 minutes late and 5 minutes early gives a
  // single exception with two pieces, and one acknowledgement covers both.
  std::string pieces;
  if (const std::int64_t late = row.late_minutes; late > 0) pieces = fmt::format(kLatePiece, late);
  if (const std::int64_t early = row.early_minutes; early > 0) {
    if (!pieces.empty()) pieces += base::kListJoin;
    pieces += fmt::format(kEarlyPiece, early);
  }
  if (!pieces.empty()) flags.push_back({std::string(kKindLateEarly), std::move(pieces)});
  return flags;
}

// The text behind the fingerprint. Stored acknowledgements are compared with its hash, so changing
// a separator, the field order or the set of fields would open the existing ones again. The
// person's name and the first and last times are not part of it, so a renamed person keeps the
// acknowledgement.
std::string canonical_text(std::string_view kind, const ExceptionDay& row) {
  std::string punches;
  // Punches go in as the row lists them, so the same punches in another order give another
  // fingerprint.
  for (std::size_t i = 0; i < row.punches.size(); ++i) {
    const ExceptionDay::Punch& p = row.punches[i];
    if (i > 0) punches += ';';
    punches += p.date + ' ' + p.time + ' ' + p.direction + ' ' + p.source;
  }
  std::string flags;
  for (const std::string& f : row.flags) {
    if (!flags.empty()) flags += ',';
    flags += f;
  }
  // A day without a shift has three empty parts here and reads "@-".
  const std::string shift_text = row.shift_name + "@" + row.shift_start + "-" + row.shift_end;
  // Whole thousandths, so 0.5 units is written as 500 and tiny floating-point differences do not
  // alter the text.
  const std::int64_t leave = round_saturated(row.leave_approved_units * 1000);
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", kind, row.status, shift_text, row.leave_label, leave,
                     row.late_minutes, row.early_minutes, row.pending_corrections,
                     row.overtime_pending, row.leave_pending, row.overtime_approved, flags, punches);
}

// The first 16 hex digits, 64 bits of the hash. The kind is part of the hashed text, so two kinds
// on the same day have different fingerprints and are acknowledged separately.
std::string fingerprint_of(std::string_view kind, const ExceptionDay& row) {
  return crypto::sha256_hex(canonical_text(kind, row)).substr(0, 16);
}

}  // namespace

// Members are written in alphabetical order, and a missing acknowledgement, person or number
// becomes null so that the member is still present. Inside `ack`, `valid` is worked out here:
// false means that somebody acknowledged the day but its facts have changed since.
void write_day_exception(base::json::Writer& w, const DayException& e) {
  w.open_object().name("ack");
  if (e.ack)
    w.open_object()
        .member("at", e.ack->at)
        .member("by", e.ack->by)
        .member("reason", e.ack->reason)
        .member("valid", e.ack->fingerprint == e.fingerprint)
        .close_object();
  else
    w.value(nullptr);
  w.member("ackable", e.ackable)
      .member("date", e.date)
      .member("fingerprint", e.fingerprint)
      .member("first", e.first)
      .member("kind", e.kind)
      .member("kind_label", exception_kind_label(e.kind))
      .member("last", e.last)
      .member("name", e.name)
      .member("open", e.open)
      .name("person_id");
  if (e.person_id) w.value(*e.person_id);
  else w.value(nullptr);
  w.member("reason", e.reason).member("status", e.status).name("user_no");
  if (e.user_no) w.value(*e.user_no);
  else w.value(nullptr);
  w.close_object();
}

bool is_exception_kind(std::string_view kind) {
  return std::any_of(kExceptionKinds.begin(), kExceptionKinds.end(), [&](const ExceptionKind& k) { return k.kind == kind; });
}

// Exceptions of these two kinds cannot be acknowledged, so classify_month_exceptions reports them
// as open for as long as the day gives them.
bool exception_kind_ackable(std::string_view kind) { return kind != kKindPending && kind != kKindLatePunch; }

std::string_view exception_kind_label(std::string_view kind) {
  for (const ExceptionKind& k : kExceptionKinds)
    if (k.kind == kind) return k.label;
  // An unknown kind gets the general label instead of a failure, so a caller that must reject one
  // has to ask is_exception_kind first.
  return kOtherKindLabel;
}

namespace {

// What both engines' records say alike; each engine's own reading follows in its overload.
template <class Record>
ExceptionDay shared_exception_day(const Record& r) {
  // The person id, approved leave units and flags are not set here; the overloads below fill in
  // what their record offers.
  ExceptionDay d;
  d.user_no = r.user_no;
  d.date = r.date;
  d.name = r.name;
  d.status = std::string(r.status);
  d.first = r.first;
  d.last = r.last;
  d.leave_label = r.leave_label;
  if (r.shift) {
    d.shift_name = r.shift->name;
    d.shift_start = r.shift->start;
    d.shift_end = r.shift->end;
  }
  // A record without a late or early figure counts as zero, which flags_of treats as nothing to
  // report.
  d.late_minutes = r.late_minutes.value_or(0);
  d.early_minutes = r.early_minutes.value_or(0);
  d.punch_count = r.punch_count;
  d.pending_corrections = r.pending_corrections;
  d.overtime_pending = r.overtime_pending;
  d.overtime_approved = r.overtime_approved;
  d.overtime_approved_observed_overlap_minutes = r.overtime_approved_observed_overlap_minutes;
  d.leave_pending = r.leave_pending;
  d.punches.reserve(r.punches.size());
  for (const auto& p : r.punches) d.punches.push_back({p.date, p.time, p.direction, p.source});
  return d;
}

}  // namespace

ExceptionDay exception_day(const DayRecord& r) {
  ExceptionDay d = shared_exception_day(r);
  d.person_id = r.person_id;
  d.leave_approved_units = r.leave_approved_units.value_or(0);
  d.flags = r.flags;
  return d;
}

// No person id or flags are set for this record, so day_person has to find the person by user
// number.
ExceptionDay exception_day(const RosterDayRecord& r) {
  ExceptionDay d = shared_exception_day(r);
  d.leave_approved_units = leave_units_as_written(r.leave_approved_units);
  return d;
}

ExceptionDay exception_day(const EvaluatedDay& day) {
  // The lambda picks the overload that matches the record held, so each record type in the variant
  // needs its own exception_day.
  return std::visit([](const auto& record) { return exception_day(record); }, day);
}

std::vector<ExceptionDay> exception_days(const std::vector<EvaluatedDay>& days) {
  std::vector<ExceptionDay> out;
  out.reserve(days.size());
  for (const EvaluatedDay& day : days) out.push_back(exception_day(day));
  return out;
}

base::Outcome<std::vector<EvaluatedDay>> load_evaluated_days(db::Db& db, std::string_view date,
                                                             std::string_view search) {
  // All rows on one page: the engine evaluates the whole day for every page it serves, so pages
  // of 100 would evaluate a day of 1,000 people ten times over for the same rows. The records are
  // judged; the rows' texts are not read.
  auto board = whole_day_records(db, date, search);
  if (!board) return std::unexpected(std::move(board.error()));
  std::vector<EvaluatedDay> days;
  days.reserve(board->rows.size());
  for (const DayBoardRow& row : board->rows) {
    // The kind tells which of the outcome's two records may be read, so it is tested before either
    // is dereferenced. The record is copied, so the returned days do not depend on the board,
    // which ends with this function.
    if (row.outcome->kind == DayRowKind::workbench)
      days.emplace_back(std::in_place_type<DayRecord>, *row.outcome->workbench);
    else
      days.emplace_back(std::in_place_type<RosterDayRecord>, row.outcome->roster->record);
  }
  return days;
}

// Walks the same board as load_evaluated_days but reduces each record in place, without copying
// the full record first. `reads` is handed on to the board.
base::Outcome<std::vector<ExceptionDay>> load_exception_days(db::Db& db, std::string_view date,
                                                             std::string_view search, DayReads* reads) {
  auto board = whole_day_records(db, date, search, reads);
  if (!board) return std::unexpected(std::move(board.error()));
  std::vector<ExceptionDay> days;
  days.reserve(board->rows.size());
  for (const DayBoardRow& row : board->rows)
    days.push_back(row.outcome->kind == DayRowKind::workbench ? exception_day(*row.outcome->workbench)
                                                              : exception_day(row.outcome->roster->record));
  return days;
}

base::Outcome<std::vector<ExceptionDay>> collect_month_rows(db::Db& db, std::string_view date) {
  // Accepts a month or a full date, as only the first seven characters count: "2026-02-14" is cut
  // to "2026-02" and loads all 28 days of that month.
  auto range = timezones::parse_month_range(date.substr(0, std::min<std::size_t>(date.size(), 7)));
  if (!range) return base::refuse(base::RefusalKind::invalid_input, range.error());
  std::vector<ExceptionDay> rows;
  for (auto d = std::chrono::sys_days{range->first}; d <= std::chrono::sys_days{range->last}; d += std::chrono::days{1}) {
    const base::Date day{d};
    if (!day.ok()) return base::refuse(base::RefusalKind::invalid_input, kMonthDayRangeText);
    auto got = load_exception_days(db, base::format_date(day), "");
    // One failing day fails the whole month, so a caller never takes a partial month for a
    // complete one.
    if (!got) return std::unexpected(got.error());
    std::move(got->begin(), got->end(), std::back_inserter(rows));
  }
  return rows;
}

std::vector<ExceptionFlag> day_exception_flags(const ExceptionDay& day) { return flags_of(day); }

std::string exception_canonical_text(std::string_view kind, const ExceptionDay& day) {
  return canonical_text(kind, day);
}

std::string exception_fingerprint(std::string_view kind, const ExceptionDay& day) { return fingerprint_of(kind, day); }

// There are three results: a refusal when the database fails, an empty optional when nobody has
// acknowledged this kind on this day, and otherwise the acknowledgement. Whether it still holds is
// left to the caller, who compares fingerprints.
base::Outcome<std::optional<ExceptionAck>> load_exception_acks(db::Db& db, std::int64_t person_id,
                                                               std::string_view date,
                                                               std::string_view kind) {
  auto st = db.prepare_cached(kAckSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(person_id, date, kind); !b) return db::refused(b.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  if (!*row) return std::optional<ExceptionAck>{};
  return std::optional<ExceptionAck>{ExceptionAck{(*st)->text(0), (*st)->text(1), (*st)->text(2), (*st)->text(3)}};
}

base::Outcome<RangeAcks> load_range_acks(db::Db& db, std::string_view from, std::string_view to) {
  // The bounds are kept beside the rows because find_exception_ack needs them to know for which
  // dates a missing key means "not acknowledged".
  RangeAcks range{std::string(from), std::string(to), {}};
  auto st = db.prepare_cached(kRangeAcksSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(from, to); !b) return db::refused(b.error());
  for (;;) {
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (!*row) return range;
    // Keyed by person, date and kind, the same tuple find_exception_ack builds; a later row with
    // an equal key would replace the earlier one.
    range.acks.insert_or_assign({(*st)->int64(0), (*st)->text(1), (*st)->text(2)},
                                ExceptionAck{(*st)->text(3), (*st)->text(4), (*st)->text(5), (*st)->text(6)});
  }
}

base::Outcome<std::optional<ExceptionAck>> find_exception_ack(db::Db& db, const RangeAcks* range,
                                                              std::int64_t person_id,
                                                              std::string_view date,
                                                              std::string_view kind) {
  // Text comparison orders the dates correctly because YYYY-MM-DD has a fixed width. With a range
  // of 2026-03-01 to 2026-03-31, the date 2026-04-01 goes to the database.
  if (!range || date < range->from || date > range->to) return load_exception_acks(db, person_id, date, kind);
  const auto found = range->acks.find(std::tuple{person_id, std::string(date), std::string(kind)});
  // Inside the range the map is final and no query follows, so an acknowledgement stored after the
  // range was loaded is not seen until it is loaded again.
  if (found == range->acks.end()) return std::optional<ExceptionAck>{};
  return std::optional<ExceptionAck>{found->second};
}

namespace {

// The day's person: the id its row carries, else whoever holds its number now (as `people` found
// it first, when given).
base::Outcome<std::optional<std::int64_t>> day_person(db::Db& db, const ExceptionDay& day,
                                                      std::uint32_t user_no, CurrentPeople* people) {
  // The id on the row wins over the lookup, since a user number may since have passed to another
  // person.
  if (day.person_id) return day.person_id;
  if (people)
    if (const auto known = people->of.find(user_no); known != people->of.end()) return known->second;
  auto found = auth::find_current_person_id(db, user_no);
  if (!found) return db::refused(found.error());
  // A number that belongs to nobody is remembered too, so it is looked up once per cache. A failed
  // lookup returns before this line and is tried again next time.
  if (people) people->of.emplace(user_no, *found);
  return *found;
}

}  // namespace

// Builds one entry per flag, in the order of the days and of their flags. Days without a user
// number are left out. The first failing lookup ends the whole call with its refusal.
base::Outcome<std::vector<DayException>> classify_month_exceptions(db::Db& db,
                                                                   const std::vector<ExceptionDay>& days,
                                                                   const RangeAcks* acks, CurrentPeople* people) {
  std::vector<DayException> out;
  for (const ExceptionDay& day : days) {
    const auto& user_no = day.user_no;
    if (!user_no) continue;
    const std::vector<ExceptionFlag> flags = flags_of(day);
    // Tested before the person is looked up, so ordinary days cost no query.
    if (flags.empty()) continue;
    auto found = day_person(db, day, *user_no, people);
    if (!found) return std::unexpected(found.error());
    const std::optional<std::int64_t> person = *found;
    const std::string& date = day.date;
    for (const ExceptionFlag& f : flags) {
      const std::string fingerprint = fingerprint_of(f.kind, day);
      // Acknowledgements are stored by person id, so a day whose person is unknown cannot be
      // acknowledged whatever its kind, and its flags stay open.
      const bool ackable = exception_kind_ackable(f.kind) && person.has_value();
      std::optional<ExceptionAck> ack;
      if (ackable) {
        auto got = find_exception_ack(db, acks, *person, date, f.kind);
        if (!got) return std::unexpected(got.error());
        ack = std::move(*got);
      }
      // An outdated acknowledgement stays attached to the entry but leaves it open: if one was
      // given at 10 minutes late and a correction makes it 25, the fingerprints differ. This has
      // to be computed before `ack` is moved into the entry below.
      const bool open = !(ack && ack->fingerprint == fingerprint);
      out.push_back(DayException{.kind = f.kind,
                                 .reason = f.detail,
                                 .date = date,
                                 .name = day.name,
                                 .status = day.status,
                                 .first = day.first,
                                 .last = day.last,
                                 .user_no = *user_no,
                                 .person_id = person,
                                 .fingerprint = fingerprint,
                                 .ackable = ackable,
                                 .open = open,
                                 .ack = std::move(ack)});
    }
  }
  return out;
}

// Applies the same open rule as classify_month_exceptions without building the entries, so a
// change to that rule must be made in both. It counts flags, not days, and a kind with nothing
// open has no key in the map.
base::Outcome<std::map<std::string, long long, std::less<>>> count_open_exceptions(
    db::Db& db, const std::vector<ExceptionDay>& days, const RangeAcks* acks,
    bool (*listed)(std::string_view kind, std::string_view status), CurrentPeople* people) {
  std::map<std::string, long long, std::less<>> counts;
  for (const ExceptionDay& day : days) {
    const auto& user_no = day.user_no;
    if (!user_no) continue;
    const std::vector<ExceptionFlag> flags = flags_of(day);
    if (flags.empty()) continue;
    auto found = day_person(db, day, *user_no, people);
    if (!found) return std::unexpected(found.error());
    const std::optional<std::int64_t> person = *found;
    const std::string& date = day.date;
    const std::string& status = day.status;
    for (const ExceptionFlag& f : flags) {
      // Filtering first saves the acknowledgement lookup for flags the caller does not list.
      if (!listed(f.kind, status)) continue;
      bool open = true;
      if (exception_kind_ackable(f.kind) && person) {
        auto ack = find_exception_ack(db, acks, *person, date, f.kind);
        if (!ack) return std::unexpected(ack.error());
        // The hash is computed only when an acknowledgement exists to compare it with.
        open = !(*ack && (*ack)->fingerprint == fingerprint_of(f.kind, day));
      }
      if (open) ++counts[f.kind];
    }
  }
  return counts;
}

// The caller supplies the person, so unlike the two functions above this one neither reads the
// day's own id nor looks one up.
base::Outcome<std::vector<std::string>> acknowledged_kinds(db::Db& db, const ExceptionDay& day,
                                                           std::int64_t person_id, const RangeAcks* acks) {
  std::vector<std::string> kinds;
  const std::string& date = day.date;
  for (const ExceptionFlag& f : flags_of(day)) {
    // Skips kinds that cannot be acknowledged and kinds already in the result, so no kind is
    // returned twice.
    if (!exception_kind_ackable(f.kind) || has_text(kinds, f.kind)) continue;
    auto ack = find_exception_ack(db, acks, person_id, date, f.kind);
    if (!ack) return std::unexpected(ack.error());
    // An acknowledgement of an earlier state of the day is left out, as its fingerprint no longer
    // matches.
    if (*ack && (*ack)->fingerprint == fingerprint_of(f.kind, day)) kinds.push_back(f.kind);
  }
  return kinds;
}

}  // namespace attendance
