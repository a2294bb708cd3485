// The national holidays and make-up working days that the program carries, for the years the
// public open-data calendars may not offer yet, and the two readers applied to every record of
// that public data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/parse.h"

namespace timezones {

inline constexpr std::string_view kNationalHolidayKind = "holiday";
inline constexpr std::string_view kMakeUpWorkdayKind = "workday";

struct NationalHolidayEntry {
  std::string name;
  std::string_view kind;  // kNationalHolidayKind or kMakeUpWorkdayKind
  base::Date date;
};

// The year's entries by date (on one date a holiday before a make-up working day), or none for a
// year the program carries nothing for.
std::optional<std::vector<NationalHolidayEntry>> builtin_national_holidays(std::int32_t year);

// The member's string value without surrounding white space; empty when it is missing or not a
// string.
std::string json_text_member(const base::json::Value& record, std::string_view name);

// A date written as eight digits YYYYMMDD (white space around allowed), or none.
std::optional<base::Date> parse_date_key(std::string_view text);

}  // namespace timezones
