/*
 * Reads and saves one person's yearly leave allowances, and keeps the two company settings that
 * leave calculations depend on. Reading and saving both start from person_state, which refuses a
 * number without a current staff record. A balance row joins the stored allowance to the days that
 * requests take, and a missing allowance stays distinct from one of zero all the way into the
 * JSON. Saving adds a payroll check, so a leaver's allowance cannot change once the pay of the
 * leaving month is approved. The settings readers fall back to defaults on unusable values and
 * refuse only when the database read fails.
 */
#include "attendance/leave/leave_balances.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "attendance/leave/leave_guards.h"
#include "attendance/leave_lists.h"
#include "base/json.h"
#include "base/strings.h"
#include "db/settings.h"

namespace attendance {
namespace {

using base::json::Value;

// A staff number passes when one of its identities is not retired, or when it has no identity rows
// at all. A number whose identities are all retired gives no row and so counts as not found.
constexpr std::string_view kPersonSql =
    "SELECT COALESCE(u.employment_status,''),COALESCE(u.employment_end,'') FROM users u WHERE u.user_no=?1 AND "
    "u.person_kind='staff' AND (EXISTS(SELECT 1 FROM person_identity p WHERE p.user_no=u.user_no AND p.retired_at IS "
    "NULL) OR NOT EXISTS(SELECT 1 FROM person_identity p WHERE p.user_no=u.user_no))";
constexpr std::string_view kTableExistsSql = "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1";
constexpr std::string_view kApprovedRunSql = "SELECT COUNT(*) FROM payroll_runs WHERE month=?1 AND status='approved'";
// One row exists for each person, year and type, so saving again replaces both figures instead of
// adding to them.
constexpr std::string_view kUpsertBalanceSql =
    "INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,updated_by) "
    "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(user_no,year,leave_type) DO UPDATE SET "
    "entitled_days=excluded.entitled_days,carry_days=excluded.carry_days,updated_by=excluded.updated_by,updated_at=?7";
constexpr std::int32_t kFirstYear = 2000, kLastYear = 2100;
constexpr std::int64_t kMinLeaveDayMinutes = 60, kMaxLeaveDayMinutes = 1440;

struct PersonState {
  std::string status;
  std::string end;
};

// Serves both as the existence check and as the source of the employment state that
// save_leave_balance needs for its payroll check.
base::Outcome<PersonState> person_state(db::Db& db, std::uint32_t user_no) {
  auto st = db.prepare_cached(kPersonSql);
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(user_no); !b) return db::refused(b.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  if (!*row) return base::refuse(base::RefusalKind::not_found, kNoPersonRecordText);
  return PersonState{(*st)->text(0), (*st)->text(1)};
}

}  // namespace

base::Outcome<PersonLeaveBalances> read_person_leave_balances(db::Db& db, std::uint32_t user_no, std::int32_t year) {
  auto person = person_state(db, user_no);
  if (!person) return std::unexpected(person.error());
  PersonLeaveBalances out{user_no, year, std::move(person->status), std::move(person->end), {}};
  // Every type gets a row, configured or not, so the caller can rely on the fixed order and number
  // of rows.
  for (std::string_view kind : kBalanceLeaveTypes) {
    auto allowance = leave_entitlement(db, user_no, year, kind);
    if (!allowance) return std::unexpected(allowance.error());
    auto use = leave_used_for_balance(db, user_no, year, kind);
    if (!use) return std::unexpected(use.error());
    // Menstrual days beyond three appear twice across the rows: in full under menstrual, and the
    // excess again under sick. With 5 days approved, the menstrual row shows 5 and the sick row
    // gains 2.
    LeaveBalance row{.kind = kind, .label = leave_type_label(kind), .used_days = use->approved,
                     .pending_days = use->pending};
    // Without an allowance the three optionals stay empty, which means no limit, not nothing left.
    if (const auto& a = *allowance) {
      row.entitled_days = a->entitled;
      row.carry_days = a->carried;
      // Held at zero when more is taken than granted: 7 + 1 - 6 - 3 is -1 and shows as 0. The used
      // and pending days still reveal the overdraft.
      row.available_days = std::max(a->entitled + a->carried - use->approved - use->pending, 0.0);
    }
    out.rows.push_back(row);
  }
  return out;
}

Value leave_days_json(double days) { return base::json::fixed(days, 2); }

base::Outcome<base::Document> person_leave_balances(db::Db& db, std::uint32_t user_no, std::int32_t year) {
  auto balances = read_person_leave_balances(db, user_no, year);
  if (!balances) return std::unexpected(balances.error());
  // Keeps an unconfigured figure apart from a real 0.00 in the answer.
  const auto days_or_null = [](const std::optional<double>& d) { return d ? leave_days_json(*d) : Value(); };
  base::json::Array rows;
  for (const LeaveBalance& b : balances->rows)
    rows.push_back(base::json::ordered({
        {"kind", Value(b.kind)},
        {"label", Value(b.label)},
        {"configured", Value(b.available_days.has_value())},
        {"entitled_days", days_or_null(b.entitled_days)},
        {"carry_days", days_or_null(b.carry_days)},
        {"available_days", days_or_null(b.available_days)},
        {"used_days", leave_days_json(b.used_days)},
        {"pending_days", leave_days_json(b.pending_days)},
    }));
  return base::answer_with_ok(true, base::json::ordered({{"user_no", Value(balances->user_no)},
                                                         {"year", Value(balances->year)},
                                                         {"employment_status", Value(balances->employment_status)},
                                                         {"employment_end", Value(balances->employment_end)},
                                                         {"rows", Value(std::move(rows))}}));
}

// The checks on the arguments come first and need no database; the person and payroll checks
// follow, and the write comes last, so a refusal leaves the stored balance untouched.
base::Outcome<void> save_leave_balance(db::Db& db, std::uint32_t user_no, std::int32_t year,
                                       std::string_view leave_type, double entitled_days,
                                       double carry_days, std::int64_t writer) {
  if (year < kFirstYear || year > kLastYear) return base::refuse(base::RefusalKind::invalid_input, kBalanceYearText);
  if (std::find(kBalanceLeaveTypes.begin(), kBalanceLeaveTypes.end(), leave_type) == kBalanceLeaveTypes.end())
    return base::refuse(base::RefusalKind::invalid_input, kBadLeaveTypeText);
  // The finite test is needed because NaN compares false with both bounds and would pass them. The
  // limit holds for each figure alone, so together they may reach 732.
  for (double d : {entitled_days, carry_days})
    if (!std::isfinite(d) || d < 0 || d > 366) return base::refuse(base::RefusalKind::invalid_input, kBalanceDaysText);
  auto person = person_state(db, user_no);
  if (!person) return std::unexpected(person.error());
  // Only a leaver with at least a YYYY-MM end date is held to the payroll check. For an end of
  // 2024-06-15 the month is "2024-06", so saving year 2024 looks for an approved run of that
  // month, while saving 2023 or 2025 does not.
  if (person->status == "inactive" && person->end.size() >= 7) {
    const std::string month = person->end.substr(0, 7);
    if (month.starts_with(fmt::format("{:04}-", year))) {
      // Asked first because the query on payroll_runs would fail in a database without that table;
      // no table means no approved run.
      auto has_runs = db.query_int(kTableExistsSql, "payroll_runs");
      if (!has_runs) return db::refused(has_runs.error());
      if (has_runs->value_or(0) > 0) {
        auto approved = db.query_int(kApprovedRunSql, month);
        if (!approved) return db::refused(approved.error());
        if (approved->value_or(0) > 0) return base::refuse(base::RefusalKind::conflict, kLeaverPayrollFinalText);
      }
    }
  }
  auto done = db.run_cached(kUpsertBalanceSql, user_no, year, leave_type, entitled_days, carry_days, writer,
                            db::local_now_text());
  if (!done) return db::refused(done.error());
  return {};
}

base::Outcome<std::int64_t> effective_leave_day_minutes(db::Db& db) {
  auto stored = db::read_app_setting(db, kLeaveDayMinutesKey);
  if (!stored) return db::refused(stored.error());
  if (!*stored) return kDefaultLeaveDayMinutes;
  const auto v = base::parse_i64(**stored);
  // Text that is not a number is treated like one out of range: "450" gives 450, while "30" and
  // "abc" both give 480. The hourly wage estimate multiplies by this value, so it must stay within
  // the bounds.
  if (!v || *v < kMinLeaveDayMinutes || *v > kMaxLeaveDayMinutes) return kDefaultLeaveDayMinutes;
  return *v;
}

base::Outcome<std::string> read_annual_leave_mode(db::Db& db) {
  auto stored = db::read_app_setting(db, kAnnualModeKey);
  if (!stored) return db::refused(stored.error());
  // The stored text must match exactly, with no trimming here; anything else reads as calendar.
  return std::string(*stored && **stored == kModeAnniversary ? kModeAnniversary : kModeCalendar);
}

// Trims before comparing and storing, since read_annual_leave_mode would not recognise a value
// with spaces around it. Case matters, and an unknown mode is refused rather than replaced by the
// default.
base::Outcome<std::string> save_annual_leave_mode(db::Db& db, std::string_view mode) {
  const std::string_view m = base::trim_ascii(mode);
  if (m != kModeCalendar && m != kModeAnniversary) return base::refuse(base::RefusalKind::invalid_input, kBadAnnualModeText);
  if (auto done = db::upsert_app_setting(db, kAnnualModeKey, m); !done)
    return base::refuse(base::RefusalKind::storage, done.error());
  return std::string(m);
}

}  // namespace attendance
