// The organisation: a tree of departments (with a manager and co-approvers), a flat list of
// positions (job titles), and each person identity's current assignment with a history that keeps
// the names as they were. Every assignment goes through set_person_assignment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace people {

// Success, or the refusal the console shows.

inline constexpr std::string_view kPersonNotFoundText = "找不到這位人員，請重新整理";
inline constexpr std::string_view kDepartmentNotFoundText = "找不到這個部門，請重新整理";
inline constexpr std::string_view kPositionNotFoundText = "找不到這個職務，請重新整理";

// A new parent must exist and must not be the department itself or one of its descendants; the
// chain above it may be at most 101 departments long. No parent always passes.
base::Outcome<void> check_department_parent(db::Db& db, std::optional<std::int64_t> department,
                                   std::optional<std::int64_t> parent);

// A person at the position whose employment status is not `inactive`.
base::Outcome<bool> person_is_employed(db::Db& db, std::uint32_t user_no);

enum class HrTable { Departments, Positions };

// The row's name, '' for no id; a missing row is the no-row error.
db::Result<std::string> hr_name_by_id(db::Db& db, HrTable table, std::optional<std::int64_t> id);

// The one way to set the department and position of the position's present occupant from a
// date ("YYYY-MM-DD"). Only active departments and positions are accepted; the change is written
// to the history with `actor`. Inside the caller's transaction when there is one; on failure
// nothing of it is written.
base::Outcome<void> set_person_assignment(db::Db& db, std::uint32_t user_no, std::optional<std::int64_t> department,
                                 std::optional<std::int64_t> position, std::string_view effective_from,
                                 std::string_view actor);

// A department save; absent members keep what is stored (a new department starts at the top
// level with no manager, no co-approvers and no code).
struct DepartmentSave {
  std::optional<std::int64_t> id;  // none creates
  std::string name;                // trimmed here
  bool active = true;
  std::optional<std::optional<std::int64_t>> parent;    // inner none: top level
  std::optional<std::optional<std::uint32_t>> manager;  // inner none: no manager
  std::optional<std::vector<std::uint32_t>> approvers;
  std::optional<std::string> code;  // trimmed here
};

// Checks and stores the department in one transaction: a refusal leaves nothing of it stored.
base::Outcome<void> store_department(db::Db& db, const DepartmentSave& save);

// Refused while the department has child departments or assignment rows (of any occupant).
base::Outcome<void> remove_department(db::Db& db, std::int64_t id);

// Sets the parent (none: top level) and numbers the listed siblings 1, 2, 3, ... in one transaction.
base::Outcome<void> move_department(db::Db& db, std::int64_t id, std::optional<std::int64_t> parent,
                           const std::vector<std::int64_t>& order);

struct PositionSave {
  std::optional<std::int64_t> id;  // none creates
  std::string name;                // trimmed here
  bool active = true;
};
base::Outcome<void> store_position(db::Db& db, const PositionSave& save);

// Refused while an assignment row (of any occupant) names the position.
base::Outcome<void> remove_position(db::Db& db, std::int64_t id);

// One side of a batch assignment: keep each person's value, set one id, or clear it.
struct AssignmentSide {
  enum class Action { Keep, Set, Clear } action = Action::Keep;
  std::int64_t id = 0;  // for Set
};

// Gives the listed positions the new department and position from `effective_from`, in one
// transaction: all or nothing. People whose pair would not change are passed over; the number of
// people changed.
base::Outcome<int> assign_people(db::Db& db, const std::vector<std::uint32_t>& user_nos,
                                 AssignmentSide department, AssignmentSide position,
                                 std::string_view effective_from, std::string_view actor);

// The local date "YYYY-MM-DD" of the program clock.
std::string local_today();

}  // namespace people
