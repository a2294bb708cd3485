// The overtime a person asked for on a work day, as minute ranges on that day's axis: what a
// correction time may fall into besides the shifts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attendance/workbench/workbench_shift.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

// Pending and approved requests of the position's current person, in query order; a window that
// ends at or before its start runs past midnight, and with a `day_span` that reaches past
// midnight a window moves a day later when that brings it nearer. Rows whose times do not read
// are left out.
base::Outcome<std::vector<Span>> overtime_windows_of_day(db::Db& db, std::uint32_t user_no,
                                                         std::string_view work_date,
                                                         std::optional<Span> day_span);

}  // namespace attendance
