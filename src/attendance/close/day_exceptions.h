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
#include <vector>

#include "base/json.h"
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

// The evaluated rows of one date in board order; "#" and a position selects that person.
base::Outcome<std::vector<base::json::Value>> load_evaluated_days(db::Db& db, std::string_view date,
                                                                  std::string_view search);
// The rows of every day of the month that holds the date, for all people.
base::Outcome<std::vector<base::json::Value>> collect_month_rows(db::Db& db, std::string_view date);

// At most three: waiting requests, the status word's, lateness.
std::vector<ExceptionFlag> day_exception_flags(const base::json::Value& row);
// The thirteen fields the day was judged on, joined by "|".
std::string exception_canonical_text(std::string_view kind, const base::json::Value& row);
// First 16 hex digits of the canonical text's SHA-256.
std::string exception_fingerprint(std::string_view kind, const base::json::Value& row);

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

// One record per flag of every row, in row order and flag order.
base::Outcome<std::vector<base::json::Value>> classify_month_exceptions(
    db::Db& db, const std::vector<base::json::Value>& rows, const RangeAcks* acks = nullptr);

// The open records classify_month_exceptions gives for the rows, counted per kind, of those
// `listed(kind, row status)` keeps; a fingerprint is worked out only where an acknowledgement
// could match it.
base::Outcome<std::map<std::string, long long, std::less<>>> count_open_exceptions(
    db::Db& db, const std::vector<base::json::Value>& rows, const RangeAcks* acks,
    bool (*listed)(std::string_view kind, std::string_view status));

// The kinds of a day row whose acknowledgement still matches it, in flag order; the row must
// carry its person_id.
base::Outcome<std::vector<std::string>> acknowledged_kinds(db::Db& db, const base::json::Value& row,
                                                           std::int64_t person_id,
                                                           const RangeAcks* acks = nullptr);


// Readers of the evaluated row: a missing or mistyped member reads as "" or 0.
std::string row_text(const base::json::Value& row, std::string_view name);
std::int64_t row_int(const base::json::Value& row, std::string_view name);

}  // namespace attendance
