// The leave a month books: per approved request the minutes inside the month (from its leave
// days, or estimated from its dates or times), and per person the minutes of each leave type
// used earlier in the same year. The month close stores it; payroll recomputes it to see whether
// a closed month still matches its tables, so it must depend on nothing but them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

base::Outcome<base::json::Value> leave_usage_summary(db::Db& db, std::string_view month,
                                                                   std::int64_t leave_day_minutes);

// "H:MM" read as signed hours and minutes without a range check, or none.
std::optional<std::int64_t> clock_minutes(std::string_view text);

// v rounded half away from zero to a 64-bit integer: saturating at the limits, 0 for NaN; the
// rounding of every leave figure.
std::int64_t round_saturated(double v);

}  // namespace attendance
