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

#include "base/parse.h"
#include "base/refusal.h"
#include "db/sqlite.h"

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

// The profile part of a save; its texts and the birthday read are checked with the rest of the save.
struct PersonProfileForm {
  base::Sent<std::optional<int>> gender;  // 0 or 1 as sent ("0", "1"); none when blank
  base::SentDate birthday;  // none when blank
  std::string email, national_id, phone, address, car_no;
};

// The department assignment part of a save. The two ids come as the form reader judged them
// (none, a number, or its refusal text), so that their refusal keeps its place among the checks.
struct PersonAssignForm {
  std::expected<std::optional<std::int64_t>, std::string> department, position;
  base::SentDate from;  // none when blank: today
};

// One person as the console's register sends it. Texts are trimmed unless said otherwise; an
// absent optional is a field not sent, which differs from a blank one.
// A card as typed: its code, and the text kept as the person's card; blank is no card.
struct SentCard {
  std::uint32_t code = 0;
  std::string display;
};

struct PersonForm {
  bool create_only = false;                          // only a new person at the given position
  base::Sent<std::optional<std::uint32_t>> user_no;  // none when blank: a new position is chosen
  std::string name, alias, emp_id;
  base::Sent<SentCard> card;                     // unread when the text names no card
  std::optional<std::string> employment_status;  // as sent; absent: "active"
  std::optional<base::SentDate> employment_start;  // absent: the stored start is kept
  base::SentDate employment_end;
  std::string person_kind;  // blank: the stored kind stays
  // The numbers as sent, read as unsigned decimal; absent or unreadable is none.
  std::optional<std::uint32_t> access_mode, zone, zone2;
  std::optional<std::int64_t> group_id;
  bool pwd_change = false, patrol = false, fp_card_omit = false, card_fp_omit = false, expire_enable = false,
       guest = false, antipassback = false;
  base::SentDate expire_until;
  std::optional<std::string> pin_action;  // as sent; absent: "legacy"
  std::string pin;
  std::optional<PersonProfileForm> profile;
  std::optional<PersonAssignForm> assign;
  std::optional<std::string> lift_floors;  // as sent
};

// Checks and stores one person in one write-locking transaction: every check (uniqueness of
// card, PIN and employee number and the choice of a new position included) sees the state the
// save writes into. The first refusal is returned and nothing is stored. `username` is the
// signed-in account, written to the histories.
base::Outcome<PersonSaved> save_person(db::Db& db, const PersonForm& form, std::string_view username);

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
