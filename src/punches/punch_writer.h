// The punch writer that every process shares: punches (one person at one minute of one day),
// the change log of closed attendance months that a late punch goes into, the attendance month
// of a punch, and the note that a position's punches read differently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace punches {

// Source words stored with punches.
inline constexpr std::string_view kPunchSourceLive = "live";
inline constexpr std::string_view kPunchSourceDut = "dut";

inline constexpr std::string_view kDayCutoffKey = "attendance_day_cutoff";
inline constexpr std::string_view kDefaultDayCutoff = "03:59";

// Stores the punch unless the person already has one at that date and minute (then false, and
// nothing else happens). A new punch that falls in a closed attendance month is logged for that
// month's next close. The punch and its log entry land together or not at all (see AtomicWrite):
// bulk callers wrap many calls in one transaction of their own.
// A web punch also carries the direction the employee chose ("in" or "out").
db::Result<bool> insert_punch(db::Db& db, std::uint32_t user_no, std::string_view date, std::string_view time,
                          std::string_view source, std::optional<std::string_view> direction = std::nullopt);

// The same inside a transaction the caller holds and ends, which the punch and its log entry
// land in or fail with: a writer that holds its own transaction spares a savepoint per punch.
db::Result<bool> insert_punch_in_transaction(db::Db& db, std::uint32_t user_no, std::string_view date,
                                         std::string_view time, std::string_view source,
                                         std::optional<std::string_view> direction = std::nullopt);

// Logs the punch in `attendance_period_changes` when its attendance month is closed. The
// attendance day changes at the `attendance_day_cutoff` setting: a time up to and including it
// belongs to the day before. A date that does not read logs nothing and is no error.
db::Status log_closed_month_change(db::Db& db, std::uint32_t user_no, std::string_view date, std::string_view time,
                               std::string_view source);

// The attendance month ("YYYY-MM") that takes a punch, or none when the date does not read.
std::optional<std::string> attendance_month_of(std::string_view date, std::string_view time, std::string_view cutoff);

// Counts a change of the position's rows that no trigger of the day board's kept rows sees: a
// card event linked to a punch that was already stored (the link's direction can change how the
// punch reads).
db::Status note_position_changed(db::Db& db, std::uint32_t user_no);

}  // namespace punches
