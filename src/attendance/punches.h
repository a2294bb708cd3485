// Punches (one person at one minute of one day) and the change log of closed attendance months,
// with the small person and punch reads and writes that imports and the console share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace attendance {

// Source words stored with punches.
inline constexpr std::string_view kPunchSourceLive = "live";
inline constexpr std::string_view kPunchSourceServerMsg = "701Server.msg";
inline constexpr std::string_view kPunchSourceServerDut = "701Server.dut";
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
db::Result<int> upsert_user(db::Db& db, const BasicPerson& p);

// The refusal text when the person still has payroll data (deleting would break payroll
// history), else none. Payroll tables missing from the file are skipped.
db::Result<std::optional<std::string>> person_payroll_table_in_use(db::Db& db, std::uint32_t user_no);

// Which of the payroll tables (profiles, items, month overrides) the file has, read once for
// checks of many people in one transaction.
using PayrollTablesPresent = std::array<bool, 3>;
db::Result<PayrollTablesPresent> payroll_tables_present(db::Db& db);
db::Result<std::optional<std::string>> person_payroll_table_in_use(db::Db& db, std::uint32_t user_no,
                                                                   const PayrollTablesPresent& present);

// The console's daily punch summary: a JSON array of the newest 200 (date, person) groups.
db::Result<std::string> daily_punch_summary(db::Db& db);

}  // namespace attendance
