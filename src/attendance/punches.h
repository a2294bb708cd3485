// The small person write and the punch reads that imports and the console share (the punch
// writer itself is punches/punch_writer.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace attendance {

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
