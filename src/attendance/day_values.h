// The attendance day and clock times. Attendance days change at the day cutoff, not at
// midnight: a night shift's closing punch at 02:00 belongs to the day the shift began. Every
// "HH:MM" that attendance reads (shift times, overtime windows, hourly leave, the cutoff itself)
// goes through one parser.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kBadDayCutoffText = "考勤換日時間設定無效";
inline constexpr std::string_view kDateOutOfRangeText = "日期超出範圍";

// Minutes after midnight of "HH:MM" (trimmed; each part a signed decimal, hour 0 to 23, minute
// 0 to 59), or none.
std::optional<std::int64_t> parse_hhmm_minutes(std::string_view text);

// The stored cutoff exactly as stored, "03:59" when no row exists, "考勤換日時間設定無效" for a
// stored value the clock parser refuses, or the database error's text. Never falls back to the
// default for a bad value, so a broken setting is seen rather than silently replaced.
base::Outcome<std::string> attendance_day_cutoff(db::Db& db);

// The attendance date of a punch: its own date when its time sorts after the cutoff, else the
// day before (times and cutoff compared as text, so both must be zero-padded). None when the
// date is not "YYYY-MM-DD".
std::optional<std::string> attendance_date_of(std::string_view date, std::string_view time, std::string_view cutoff);

// Where a punch lies on the work-day timeline of `work_date`: its minutes on that date, its
// minutes + 1440 on the next; none for any other date or a time that does not read.
std::optional<std::int64_t> timeline_minute(std::string_view work_date, std::string_view punch_date,
                                            std::string_view punch_time);
// The same with the next date already written ("YYYY-MM-DD"; empty when the calendar has none),
// for callers that place many punches on one work day.
std::optional<std::int64_t> timeline_minute(std::string_view work_date, std::string_view next_date,
                                            std::string_view punch_date, std::string_view punch_time);

// The machine's local calendar date, "YYYY-MM-DD", without any cutoff.
std::string today_text();

// The attendance day running now: today, or yesterday while the local "HH:MM" is at or before
// the cutoff. The cutoff's refusal is returned.
base::Outcome<std::string> attendance_today(db::Db& db);

// The default date of the attendance views: `attendance_today`, or the local calendar date when
// that fails (an invalid cutoff must not take the views down with it).
std::string current_work_date(db::Db& db);

}  // namespace attendance
