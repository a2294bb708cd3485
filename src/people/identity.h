// The identity that follows a person: each occupant of a user position has its own
// `person_identity` row, and person-linked rows name it in `person_id`. These build the SQL
// that tells the present occupant's rows from those of earlier occupants, find the present
// occupant, and report a position after a change.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "base/json.h"

namespace people {

// True for rows (under `alias`) of the present occupant of their user position, and for
// unlinked rows of positions that never had a retired occupant. `alias` must be our own text.
std::string current_identity_predicate(std::string_view alias);

// The present occupant's identity id of NEW.user_no, for trigger bodies.
std::string current_person_id_expr();

// A table whose rows belong to a person identity through `person_id` while keeping the
// `user_no` they were written for.
struct PersonLinkedTable {
  std::string_view name;
  std::string_view time_column;
  std::string_view date_column;
};

inline constexpr std::array<PersonLinkedTable, 7> PERSON_LINKED_TABLES = {{
    {"attendance_leave_requests", "created_at", "start_date"},
    {"attendance_overtime_requests", "created_at", "work_date"},
    {"attendance_corrections", "created_at", "work_date"},
    {"attendance_leave_balances", "updated_at", "year"},
    {"payroll_profiles", "created_at", "effective_from"},
    {"payroll_items", "created_at", "month"},
    {"payroll_month_overrides", "updated_at", "month"},
}};

inline constexpr std::string_view kUnsupportedLinkTableText = "不支援的資料類型";
inline constexpr std::string_view kLinkNotFoundText = "找不到這筆未歸戶資料，或指定的人沒用過這個位置";

// Rows without a `person_id` on positions that had a former occupant: nobody can tell whose
// they are. Read only; the first failing count ends it.
db::Result<std::int64_t> count_unlinked_person_rows(db::Db& db);

// Attaches one unlinked row of a person table to an occupant (present or former) of the row's
// own position, inside the caller's transaction; a leave request takes its unlinked days along.
base::Outcome<void> link_unlinked_rows(db::Db& db, std::string_view table, std::int64_t row_id,
                                                    std::int64_t person_id);

// The id of the position's live identity. No live identity is the database layer's no-row
// error; callers word what that means. Sees the caller's uncommitted rows.
db::Result<std::int64_t> require_current_person_id(db::Db& db, std::uint32_t user_no);

// A position as the console is told about it after a change.
struct PositionStatus {
  std::string alias;
  std::uint32_t card_tag = 0;
  std::string emp_id;
  std::string name;
  std::int64_t pending_clear = 0;  // unverified clearings of the present occupant
  std::int64_t person_id = 0;
  std::uint32_t user_no = 0;
};

// The position's person joined with its live identity; a position without one fails with the
// no-row error's text.
base::Outcome<PositionStatus> user_position_status(db::Db& db, std::uint32_t user_no);

// The status object, members in name order.
base::json::Value position_status_json(const PositionStatus& status);

}  // namespace people
