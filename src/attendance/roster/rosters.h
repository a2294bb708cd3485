// Weekly rosters (a shift plan per weekday with a rule for holidays) and their assignment to
// people over date ranges. A roster whose first assignment has started is frozen, and an
// assignment touching a closed month is neither made nor removed, so evaluated attendance keeps
// the plan it was judged by. Each operation checks and writes in one write transaction: two
// consoles cannot both pass a test that only one of their writes may pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "http/params.h"

namespace attendance {

inline constexpr std::string_view kRosterSavedText = "週班表已儲存（#{}）";
inline constexpr std::string_view kAssignedText = "已指派 {} 位人員";
inline constexpr std::string_view kAssignmentDeletedText = "人員班表指派已刪除";

// Creates (no `id`) or replaces a roster from the fields id, name, work_0…work_6,
// holiday_mode_0…holiday_mode_6, holiday_0…holiday_6 and off_0…off_6 (a day without a shift:
// "regular_off", "rest_day" or empty); gives the roster's id. A roster already in use takes only
// new off kinds.
base::Outcome<std::int64_t> save_roster(db::Db& db, const http::ParamMap& form);

// Assigns roster `roster_id` to the people of `user_nos` from `starts_on` to `ends_on` (empty:
// open-ended); gives the number of people. All or none are assigned.
base::Outcome<std::size_t> assign_roster(db::Db& db, const http::ParamMap& form);

// Removes assignment `id`.
base::Outcome<void> delete_roster_assignment(db::Db& db, const http::ParamMap& form);

}  // namespace attendance
