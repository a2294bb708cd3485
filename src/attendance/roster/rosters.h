// Weekly rosters (a shift plan per weekday with a rule for holidays) and their assignment to
// people over date ranges. A roster whose first assignment has started is frozen, and an
// assignment touching a closed month is neither made nor removed, so evaluated attendance keeps
// the plan it was judged by. Each operation checks and writes in one write transaction: two
// consoles cannot both pass a test that only one of their writes may pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

namespace attendance {

inline constexpr std::string_view kRosterSavedText = "週班表已儲存（#{}）";
inline constexpr std::string_view kRosterUnchangedText = "週班表沒有變更（#{}）";
inline constexpr std::string_view kAssignedText = "已指派 {} 位人員";
inline constexpr std::string_view kAssignmentDeletedText = "人員班表指派已刪除";

// One weekday of a roster as sent: the shift ids read (none when empty), the holiday mode (not
// given: "same") and the off kind of a day without a shift ("regular_off", "rest_day" or empty).
struct RosterDayForm {
  std::optional<base::Sent<std::optional<std::int64_t>>> work;  // none: the field was not sent at all
  base::Sent<std::optional<std::int64_t>> holiday;
  std::optional<std::string> holiday_mode;
  std::string off;
};

struct RosterForm {
  std::optional<std::int64_t> id;  // none: a new roster
  std::string name;
  std::array<RosterDayForm, 7> days;  // Sunday first
};

// The roster a save left, and whether it wrote anything: a roster in use that is sent back as it
// stands is left as it is.
struct SavedRoster {
  std::int64_t id = 0;
  bool changed = true;
};

// Creates (no `id`) or replaces a roster. A roster already in use takes only new off kinds.
base::Outcome<SavedRoster> save_roster(db::Db& db, const RosterForm& form);

struct AssignmentForm {
  std::optional<std::int64_t> roster_id;                // none: not a number
  std::optional<std::vector<std::uint32_t>> user_nos;  // none: not a list of numbers
  base::Sent<base::Date> starts_on;                     // "YYYY-MM-DD"
  base::SentDate ends_on;                               // none when blank: open-ended
};

// Assigns the roster to the people from `starts_on` to `ends_on`; gives the number of people.
// All or none are assigned.
base::Outcome<std::size_t> assign_roster(db::Db& db, const AssignmentForm& form);

// Removes assignment `id` (none: the form's id was no number).
base::Outcome<void> delete_roster_assignment(db::Db& db, std::optional<std::int64_t> id);

}  // namespace attendance
