// The identity that follows a person: each occupant of a user position has its own
// `person_identity` row, and person-linked rows name it in `person_id`. These build the SQL
// that tells the present occupant's rows from those of earlier occupants.
#pragma once

#include <string>
#include <string_view>

namespace people {

// True for rows (under `alias`) of the present occupant of their user position, and for
// unlinked rows of positions that never had a retired occupant. `alias` must be our own text.
std::string current_identity_predicate(std::string_view alias);

// The present occupant's identity id of NEW.user_no, for trigger bodies.
std::string current_person_id_expr();

}  // namespace people
