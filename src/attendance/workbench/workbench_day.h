// What the workbench schedules for one person on one date: the newest published correction of
// the date, else the plan assigned to the person (workbench_plan.h). Drafts never decide. Also
// the fallback for people the workbench has not planned yet (the weekly roster's day), the
// conversion of a catalogue shift into a workbench shift, and two minute helpers of the day
// evaluation. Everything reads through the caller's connection and writes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "attendance/workbench/workbench_records.h"
#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

struct WorkbenchDay {
  Arrangement arrangement;
  // The deciding `attendance_wb_published` id, or minus the deciding plan version's id.
  std::int64_t source_revision = 0;
  std::string source;  // what decided, for display
};

// A failure text, none (nothing covers the date), or the day.

inline constexpr std::string_view kPublishedDaySource = "個人日期安排";
inline constexpr std::string_view kLegacyShiftNote = "沿用既有班表";
inline constexpr std::string_view kLegacyRestNote = "沿用既有排休";

// A stored correction that no longer reads or validates fails the date; it never falls back.
base::Outcome<std::optional<WorkbenchDay>> workbench_day_of_person(db::Db& db, std::int64_t person_id, base::Date date);
// For the current occupant of the position; a position nobody holds gives none.
base::Outcome<std::optional<WorkbenchDay>> workbench_day_of_user(db::Db& db, std::uint32_t user_no, base::Date date);

// The weekly roster's day as an arrangement: "work" with the catalogue shift, or "rest". None
// when no roster is assigned on the date.
base::Outcome<std::optional<Arrangement>> legacy_day_arrangement(db::Db& db, std::uint32_t user_no,
                                                                 base::Date date);

// A catalogue shift as a workbench shift. Split shifts store their segments as offsets from the
// shift's start, so 08:00 with offsets 0–240 and 300–540 is 480–720 and 780–1020.
base::Outcome<Shift> load_legacy_shift(db::Db& db, std::int64_t shift_id);

// A span entered as clock times (an end at or before the start is on the next day), moved a day
// later when that brings it nearer to a window that reaches past midnight.
Span align_span_to_window(std::int64_t start, std::int64_t end, std::optional<Span> window);

// "HH:MM" of a minute reduced to the day: -30 is 23:30, 1500 is 01:00.
std::string minutes_to_hhmm(std::int64_t minute);

}  // namespace attendance
