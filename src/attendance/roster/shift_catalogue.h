// The shift catalogue that weekly rosters, company date exceptions and person schedules name by
// id: a start and an end time, an optional single break or else two to four working segments,
// and the late and early graces. A shift already used by a roster in effect or on a date up to
// today is frozen (history keeps meaning what it meant), and a shift that anything names is
// never deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "http/params.h"

namespace attendance {

inline constexpr std::string_view kShiftSavedText = "班別已儲存（#{}）";
inline constexpr std::string_view kShiftDeletedText = "班別已刪除";

// Creates the shift (no `id`) or replaces every field and the segments of shift `id`, from the
// form fields id, name, start, end, segments, break_start, break_end, late_grace, early_grace.
// Gives the shift's id, or the refusal or storage error's text with nothing written.
base::Outcome<std::int64_t> save_shift(db::Db& db, const http::ParamMap& form);

// Removes the shift of form field `id` when no roster day, date exception or person schedule
// names it.
base::Outcome<void> delete_shift(db::Db& db, const http::ParamMap& form);

}  // namespace attendance
