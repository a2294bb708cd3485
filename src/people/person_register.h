// The person register: the one save that creates and edits a person (card, PIN, employee
// number, employment, access settings, profile, department assignment and lift floors) under
// the rules of user positions, and the allocation of a new position. Saving writes only the
// database; card machines learn of it through uploads and apply jobs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/refusal.h"
#include "db/sqlite.h"
#include "http/params.h"

namespace people {

// Who the every-open fix names in `employment_history` when it ends employments whose end date
// has passed.
inline constexpr std::string_view kEmploymentEndedBy = "系統（離職日期到期）";

// A new position: above every position that ever had a person while the capacity allows, else
// the lowest free one (no person, no live identity, no unverified clearing); the refusal when
// none is left.
base::Outcome<std::uint32_t> allocate_user_position(db::Db& db);

struct PersonSaved {
  std::uint32_t user_no = 0;
  std::string msg;
};

// Checks and stores one person from the console's form fields in one write-locking
// transaction: every check (uniqueness of card, PIN and employee number and the choice of a new
// position included) sees the state the save writes into. The first refusal is returned and
// nothing is stored. `username` is the signed-in account, written to the histories.
base::Outcome<PersonSaved> save_person_form(db::Db& db, const http::ParamMap& form, std::string_view username);

// The fields of a person that imports and the command line write.
struct BasicPerson {
  std::uint32_t user_no = 0;
  std::uint32_t card_tag = 0;
  std::string card_display;
  std::string emp_id;
  std::string name;
  std::string alias;
  std::uint16_t pin = 0;
  std::uint8_t dept1 = 0;
  std::uint8_t dept2 = 0;
};

// Inserts the person or updates exactly these fields (employment, kind and lift floors stay).
// Gives a current identity to the position first; its refusal is returned and nothing is
// written. Both writes land together (see AtomicWrite). Returns the number of changed rows.
base::Outcome<int> upsert_user(db::Db& db, const BasicPerson& p);

}  // namespace people
