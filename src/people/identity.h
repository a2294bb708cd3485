// The identity that follows a person: each occupant of a user position has its own
// `person_identity` row, and person-linked rows name it in `person_id`. These build the SQL
// that tells the present occupant's rows from those of earlier occupants, find the present
// occupant, and report a position after a change.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "db/sqlite.h"
#include "base/json.h"

namespace people {

// True for rows (under `alias`) of the present occupant of their user position, and for
// unlinked rows of positions that never had a retired occupant. `alias` must be our own text.
std::string current_identity_predicate(std::string_view alias);

// The present occupant's identity id of NEW.user_no, for trigger bodies.
std::string current_person_id_expr();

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
std::expected<PositionStatus, std::string> user_position_status(db::Db& db, std::uint32_t user_no);

// The status object, members in name order.
base::json::Value position_status_json(const PositionStatus& status);

}  // namespace people
