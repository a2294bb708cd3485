#include "attendance/punches.h"

#include <charconv>

#include <fmt/format.h>

#include "base/json.h"

namespace attendance {
namespace {

// Minutes of an "HH:MM" text: each part read as a signed decimal number, 0 when it is none.
std::int64_t hhmm_minutes(std::string_view t) {
  auto part = [](std::string_view p) -> std::int64_t {
    if (!p.empty() && p.front() == '+') p.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
    if (ec != std::errc() || end != p.data() + p.size() || p.empty()) return 0;
    return v;
  };
  const size_t colon = t.find(':');
  if (colon == std::string_view::npos) return part(t) * 60;
  std::string_view rest = t.substr(colon + 1);
  rest = rest.substr(0, rest.find(':'));
  return part(t.substr(0, colon)) * 60 + part(rest);
}

constexpr const char* kPayrollInUse = "#{} 有{}，刪除會讓薪資歷史對不上；請改把在職狀態設為「離職」（不會再出現在排班與試算）";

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
    if (used->value_or(0) != 0)
      return std::optional<std::string>{fmt::format(kPayrollInUse, user_no, kPayrollTables[i].label)};
  }
  return std::optional<std::string>{};
}

db::Result<std::optional<std::string>> person_payroll_table_in_use(db::Db& db, std::uint32_t user_no) {
  auto present = payroll_tables_present(db);
  if (!present) return std::unexpected(present.error());
  return person_payroll_table_in_use(db, user_no, *present);
}

db::Result<std::string> daily_punch_summary(db::Db& db) {
  auto st = db.prepare(
      "SELECT p.date, p.user_no, COALESCE(u.name,''), MIN(p.time), MAX(p.time), COUNT(*) FROM punches p "
      "LEFT JOIN users u ON u.user_no=p.user_no GROUP BY p.date, p.user_no ORDER BY p.date DESC, p.user_no ASC LIMIT 200");
  if (!st) return std::unexpected(st.error());
  base::json::Array out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const std::string in = st->text(3), last = st->text(4);
    const double hours = static_cast<double>(hhmm_minutes(last) - hhmm_minutes(in)) / 60.0;
    out.push_back(base::json::ordered({{"date", st->text(0)},
                                       {"user_no", st->int64(1)},
                                       {"name", st->text(2)},
                                       {"in", in},
                                       {"out", last},
                                       {"count", st->int64(5)},
                                       {"hours", base::json::fixed(hours, 2)}}));
  }
  return base::json::dump(base::json::Array(std::move(out)), base::json::TextEscape::list);
}

}  // namespace attendance
