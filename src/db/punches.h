// Punch storage, the change log of closed attendance months, and the upsert of a person's
// basic record. All run on the caller's connection and inside its transaction, if any.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/sqlite.h"

namespace db {

// Stores the punch unless the person already has one at that date and minute; true when a
// new row was stored. A new punch into a closed month is also logged for that month's next
// close (an error there comes back with the punch already stored).
Result<bool> insert_punch(Db& db, std::uint32_t user_no, std::string_view date, std::string_view time,
                          std::string_view source);

// Logs the punch in `attendance_period_changes` when its attendance month (the day changes
// at `attendance_day_cutoff`, default "03:59") is closed. An unreadable date logs nothing.
Status log_closed_month_change(Db& db, std::uint32_t user_no, std::string_view date, std::string_view time,
                               std::string_view source);

// Inserts or updates the person's card, numbers, names, PIN and departments (other columns
// of an existing person stay). The position first needs a current identity, which
// `auth::ensure_person_identity` may refuse.
Result<int> upsert_user(Db& db, std::uint32_t user_no, std::uint32_t card_tag, std::string_view card_display,
                        std::string_view emp_id, std::string_view name, std::string_view alias, std::uint16_t pin,
                        std::uint8_t dept1, std::uint8_t dept2);

}  // namespace db
