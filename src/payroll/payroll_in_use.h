// Whether a person still has payroll data, which a deletion would cut off from payroll history.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.h"

namespace payroll {

// The refusal text when the person still has payroll data (deleting would break payroll
// history), else none. Payroll tables missing from the file are skipped.
db::Result<std::optional<std::string>> person_payroll_table_in_use(db::Db& db, std::uint32_t user_no);

// Which of the payroll tables (profiles, items, month overrides) the file has, read once for
// checks of many people in one transaction.
using PayrollTablesPresent = std::array<bool, 3>;
db::Result<PayrollTablesPresent> payroll_tables_present(db::Db& db);
db::Result<std::optional<std::string>> person_payroll_table_in_use(db::Db& db, std::uint32_t user_no,
                                                                   const PayrollTablesPresent& present);

}  // namespace payroll
