// Daily exceptions: the person-days that need a decision before a month can be closed (missing
// punches, absence, lateness, punches without a schedule, requests awaiting review, punches
// after a close). Each record carries a fingerprint of exactly what it was judged on, so an
// acknowledgement lapses by itself once the day changes. The month view, the acknowledgement,
// the close and the daily digest all classify through here.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "attendance/day/day_record.h"
#include "attendance/roster/roster_record.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kKindMissing = "missing";
inline constexpr std::string_view kKindAbsent = "absent";
inline constexpr std::string_view kKindLateEarly = "late_early";
inline constexpr std::string_view kKindUnscheduled = "unscheduled";
inline constexpr std::string_view kKindPending = "pending";
inline constexpr std::string_view kKindLatePunch = "late_punch";

struct ExceptionKind {
  std::string_view kind;
  std::string_view label;
};
// The six kinds in the order every view counts and lists them.
inline constexpr std::array<ExceptionKind, 6> kExceptionKinds{{{kKindMissing, "缺卡"},
                                                                {kKindAbsent, "曠職"},
                                                                {kKindLateEarly, "遲到早退"},
                                                                {kKindUnscheduled, "有打卡無排班"},
                                                                {kKindPending, "待覆核"},
                                                                {kKindLatePunch, "月結後新打卡"}}};
inline constexpr std::string_view kOtherKindLabel = "其他";
inline constexpr std::string_view kStatusShiftUnconfirmed = "班別待確認";

struct ExceptionFlag {
  std::string kind;
  std::string detail;
};

struct ExceptionAck {
  std::string fingerprint;
  std::string reason;
  std::string by;  // username, or "#" and the account id once the account is gone
  std::string at;
};

bool is_exception_kind(std::string_view kind);
// True for every text but pending and late_punch (callers check the kind first).
bool exception_kind_ackable(std::string_view kind);
std::string_view exception_kind_label(std::string_view kind);

// One exception of a day as the month view lists it, the acknowledgement finds it and the
// digest tells it.
struct DayException {
  std::string kind, reason;  // the reason: the flag's detail
  std::string date, name, status, first, last;
  std::optional<std::int64_t> user_no;  // none for late punches of a number nobody holds
  std::optional<std::int64_t> person_id;
  std::string fingerprint;
  bool ackable = false, open = true;
  std::optional<ExceptionAck> ack;
};

// {"ack","ackable","date","fingerprint","first","kind","kind_label","last","name","open",
// "person_id","reason","status","user_no"}, "ack" null without one, else its "at", "by",
// "reason" and whether it still matches the fingerprint as "valid". Written straight into the
// answer: a month's records as values would cost many times their text.
void write_day_exception(base::json::Writer& w, const DayException& e);

// A person-day as the engine that evaluated it gives it: the workbench's record or the roster
// model's. The exceptions judge it and the month close freezes it.
using EvaluatedDay = std::variant<DayRecord, RosterDayRecord>;

// A person-day as the exceptions judge it: the fields of either engine's record that the day is
// judged on and its records show.
struct ExceptionDay {
  struct Punch {
    std::string date, time, direction, source;
  };
  std::optional<std::uint32_t> user_no;   // none: the row names nobody and gives no record
  std::optional<std::int64_t> person_id;  // a workbench row carries its person
  std::string date, name, status, first, last, leave_label;
  std::string shift_name, shift_start, shift_end;  // empty without a shift
  double leave_approved_units = 0;                 // as the row's text writes them
  std::int64_t late_minutes = 0, early_minutes = 0;  // 0 when not late (early)
  std::int64_t punch_count = 0, pending_corrections = 0, overtime_pending = 0, overtime_approved = 0;
  std::int64_t overtime_approved_observed_overlap_minutes = 0;
  std::uint64_t leave_pending = 0;
  std::vector<std::string> flags;
  std::vector<Punch> punches;
};

ExceptionDay exception_day(const DayRecord& record);
ExceptionDay exception_day(const RosterDayRecord& record);
ExceptionDay exception_day(const EvaluatedDay& day);
std::vector<ExceptionDay> exception_days(const std::vector<EvaluatedDay>& days);

// The evaluated days of one date in board order, as the month close freezes them; "#" and a
// position selects that person.
base::Outcome<std::vector<EvaluatedDay>> load_evaluated_days(db::Db& db, std::string_view date,
                                                             std::string_view search);
// The same days as load_evaluated_days, as the exceptions judge them.
base::Outcome<std::vector<ExceptionDay>> load_exception_days(db::Db& db, std::string_view date,
                                                             std::string_view search);
// The days of every day of the month that holds the date, for all people.
base::Outcome<std::vector<ExceptionDay>> collect_month_rows(db::Db& db, std::string_view date);

// At most three: waiting requests, the status word's, lateness.
std::vector<ExceptionFlag> day_exception_flags(const ExceptionDay& day);
// The thirteen fields the day was judged on, joined by "|".
std::string exception_canonical_text(std::string_view kind, const ExceptionDay& day);
// First 16 hex digits of the canonical text's SHA-256.
std::string exception_fingerprint(std::string_view kind, const ExceptionDay& day);

base::Outcome<std::optional<ExceptionAck>> load_exception_acks(db::Db& db, std::int64_t person_id,
                                                               std::string_view date,
                                                               std::string_view kind);

// The acknowledgements of every date from `from` to `to`, read at once, for views that look up
// the acknowledgements of a whole month's rows.
struct RangeAcks {
  std::string from, to;
  std::map<std::tuple<std::int64_t, std::string, std::string>, ExceptionAck, std::less<>> acks;  // person, date, kind
};
base::Outcome<RangeAcks> load_range_acks(db::Db& db, std::string_view from, std::string_view to);
// As load_exception_acks, from the range when it covers the date.
base::Outcome<std::optional<ExceptionAck>> find_exception_ack(db::Db& db, const RangeAcks* range,
                                                              std::int64_t person_id,
                                                              std::string_view date,
                                                              std::string_view kind);

// The current person of each position as first looked up, for the views that classify every day
// of a month for the same people: a row without its person is looked up once per position.
struct CurrentPeople {
  std::unordered_map<std::uint32_t, std::optional<std::int64_t>> of;
};

// One record per flag of every row, in row order and flag order.
base::Outcome<std::vector<DayException>> classify_month_exceptions(
    db::Db& db, const std::vector<ExceptionDay>& days, const RangeAcks* acks = nullptr,
    CurrentPeople* people = nullptr);

// The open records classify_month_exceptions gives for the rows, counted per kind, of those
// `listed(kind, row status)` keeps; a fingerprint is worked out only where an acknowledgement
// could match it.
base::Outcome<std::map<std::string, long long, std::less<>>> count_open_exceptions(
    db::Db& db, const std::vector<ExceptionDay>& days, const RangeAcks* acks,
    bool (*listed)(std::string_view kind, std::string_view status), CurrentPeople* people = nullptr);

// The kinds of a day whose acknowledgement for `person_id` still matches it, in flag order.
base::Outcome<std::vector<std::string>> acknowledged_kinds(db::Db& db, const ExceptionDay& day,
                                                           std::int64_t person_id,
                                                           const RangeAcks* acks = nullptr);


}  // namespace attendance
