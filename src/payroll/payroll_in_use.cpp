/*
 * Finds out whether a person still has rows in the payroll tables and, if so, builds the message
 * that explains why deleting them is refused. Presence of the tables is established first, because
 * SQLite fails a query that names a missing table. The flags and kPayrollTables share one index,
 * so their order and length must stay in step.
 */
#include "payroll/payroll_in_use.h"

#include <fmt/format.h>

namespace payroll {
namespace {

constexpr const char* kPayrollInUse = "#{} 有{}，刪除會讓薪資歷史對不上；請改把在職狀態設為「離職」（不會再出現在排班與試算）";

// The order of the entries decides which label a person with rows in several tables is shown.
struct PayrollTable {
  const char* table;
  const char* exists_sql;
  const char* label;
};
// Table names come only from this list.
constexpr PayrollTable kPayrollTables[] = {
    {"payroll_profiles", "SELECT EXISTS(SELECT 1 FROM payroll_profiles WHERE user_no=?1)", "薪資設定"},
    {"payroll_items", "SELECT EXISTS(SELECT 1 FROM payroll_items WHERE user_no=?1)", "薪資項目"},
    {"payroll_month_overrides", "SELECT EXISTS(SELECT 1 FROM payroll_month_overrides WHERE user_no=?1)", "薪資當月例外"},
};

}  // namespace

db::Result<PayrollTablesPresent> payroll_tables_present(db::Db& db) {
  PayrollTablesPresent out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto present = db.query_int("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)",
                                kPayrollTables[i].table);
    if (!present) return std::unexpected(present.error());
    out[i] = present->value_or(0) != 0;
  }
  return out;
}

db::Result<std::optional<std::string>> person_payroll_table_in_use(db::Db& db, std::uint32_t user_no,
                                                                   const PayrollTablesPresent& present) {
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (!present[i]) continue;
    auto used = db.query_int_cached(kPayrollTables[i].exists_sql, user_no);
    if (!used) return std::unexpected(used.error());
    // Stops at the first hit: someone with both a profile and items is told only about 薪資設定.
    if (used->value_or(0) != 0)
      return std::optional<std::string>{fmt::format(kPayrollInUse, user_no, kPayrollTables[i].label)};
  }
  // An empty optional in a successful result means no present table refers to the person; a failed
  // query is an error instead.
  return std::optional<std::string>{};
}

// Looks the tables up on every call; a caller checking many people can fetch the flags once and
// use the other overload.
db::Result<std::optional<std::string>> person_payroll_table_in_use(db::Db& db, std::uint32_t user_no) {
  auto present = payroll_tables_present(db);
  if (!present) return std::unexpected(present.error());
  return person_payroll_table_in_use(db, user_no, *present);
}

}  // namespace payroll
