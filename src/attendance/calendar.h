// The company calendar of attendance (`attendance_calendar`): date exceptions that override the
// weekly rosters for everybody, and the national holiday list the program carries. Only dates
// after today may be created, changed or removed, so attendance history is never rewritten.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/parse.h"
#include "db/sqlite.h"

namespace attendance {

// Nothing, or the refusal text (a database failure as its display text).
using CalendarOutcome = std::expected<void, std::string>;

// Stores one future date exception (kind "holiday", "workday", "rest" or "shift"; a shift day
// names its shift). Opens no transaction: callers run several inside their own.
CalendarOutcome save_calendar_day(db::Db& db, std::string_view date, std::string_view kind,
                                  std::optional<std::int64_t> shift_id, std::string_view name);

// Removes the exception of a future date.
CalendarOutcome delete_calendar_date(db::Db& db, std::string_view date);

inline constexpr std::string_view kNationalHoliday = "holiday";
inline constexpr std::string_view kNationalWorkday = "workday";

struct NationalHolidayEntry {
  std::string name;
  std::string_view kind;  // kNationalHoliday or kNationalWorkday
  base::Date date;
};

// The year's built-in entries by date; none for a year the program carries no data for.
std::optional<std::vector<NationalHolidayEntry>> builtin_national_holidays(int year);

// The member's string, trimmed; empty when missing or not a string.
std::string json_text_member(const base::json::Value& object, std::string_view name);

// A trimmed "YYYYMMDD" naming a real date.
std::optional<base::Date> parse_date_key(std::string_view text);

}  // namespace attendance
