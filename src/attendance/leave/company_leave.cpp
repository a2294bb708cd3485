/*
 * Builds the leave report of one year for the staff as a single JSON answer, with an estimate of
 * what unused annual leave is worth. Mode, dates and table checks are settled once, the staff are
 * read into memory, and each listed member then passes through tenure, balances and daily wage.
 * Allowance and use come from the functions that also check leave requests. The pay estimate joins
 * the annual balance to the wage and stays empty when either is missing. A refusal from a member's
 * balance or wage read ends the whole report, so no row is silently left out.
 */
#include <array>
#include <limits>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "attendance/leave/leave_balances.h"
#include "attendance/leave/leave_guards.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "people/identity.h"
#include "platform/clock.h"

namespace attendance {
namespace {

using base::json::Object;
using base::json::Value;
using std::chrono::sys_days;

constexpr std::string_view kTableExistsSql = "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1";
// The {} takes the identity predicate for alias p, filled in by profile_sql(). effective_from is
// compared as text with an ISO date, and the latest profile not after that date wins.
constexpr std::string_view kProfileSql =
    "SELECT p.pay_type,p.base_salary,p.daily_rate,p.hourly_rate FROM payroll_profiles p WHERE p.user_no=?1 AND "
    "p.included=1 AND p.effective_from<=?2 AND {} ORDER BY p.effective_from DESC LIMIT 1";
// An empty to_month means the item has no end. For wage month 2024-12, an item running from
// 2024-03 to 2024-12 counts, while one that ended in 2024-11 does not.
constexpr std::string_view kRecurringWageSql =
    "SELECT COALESCE(SUM(r.amount),0) FROM payroll_recurring_items r JOIN person_identity i ON i.id=r.person_id "
    "WHERE i.user_no=?1 AND i.retired_at IS NULL AND r.kind!='deduction' AND r.counts_as_wage=1 AND "
    "r.from_month<=?2 AND (r.to_month='' OR r.to_month>=?2)";
constexpr std::string_view kTrialNotice = "依目前剩餘特休與薪資設定之日薪換算，實際結算以勞資雙方確認為準";
constexpr std::string_view kNoHireText = "未填到職日";
constexpr std::string_view kNotYetHiredText = "尚未到職";
constexpr std::string_view kUnderMonthText = "未滿 1 個月";
constexpr std::string_view kMonthsText = "{} 個月";
constexpr std::string_view kYearsText = "{} 年";
constexpr std::string_view kYearsMonthsText = "{} 年 {} 個月";
// Fifty years. It bounds the loop in tenure_text, so longer service still reads as 50 years.
constexpr std::int64_t kTenureMonthCap = 600;
constexpr std::array<std::string_view, 3> kReportTypes = {"annual", "sick", "personal"};

double round2(double v) { return std::round(v * 100) / 100; }
Value two(double v) { return base::json::fixed(round2(v), 2); }

bool table_exists(db::Db& db, std::string_view name) {
  auto n = db.query_int(kTableExistsSql, name);
  return n && n->value_or(0) > 0;
}

// Counts whole months by stepping from the hire date, not from the previous step, so a day clamped
// in a short month does not carry over into later ones. Hired 2020-03-15 and seen on 2024-12-31,
// month 57 falls on 2024-12-15 and month 58 is too late, which gives 4 years 9 months.
std::string tenure_text(base::Date hire, base::Date as_of) {
  if (sys_days{hire} > sys_days{as_of}) return std::string(kNotYetHiredText);
  std::int64_t m = 0;
  for (std::int64_t k = 1; k <= kTenureMonthCap; ++k)
    if (sys_days{add_months_clamped(hire, k)} <= sys_days{as_of}) m = k;
    else break;
  if (m == 0) return std::string(kUnderMonthText);
  if (m < 12) return fmt::format(kMonthsText, m);
  if (m % 12 == 0) return fmt::format(kYearsText, m / 12);
  return fmt::format(kYearsMonthsText, m / 12, m % 12);
}

// Built on the first call and kept for the life of the program, so later calls hand the statement
// cache the same text.
const std::string& profile_sql() {
  static const std::string sql = fmt::format(kProfileSql, people::current_identity_predicate("p"));
  return sql;
}

// The estimated daily wage, none when it cannot be estimated.
base::Outcome<std::optional<double>> daily_wage(db::Db& db, std::uint32_t user_no,
                                                const std::string& as_of, const std::string& wage_month,
                                                std::int64_t day_minutes, bool recurring_tables) {
  auto st = db.prepare_cached(profile_sql());
  if (!st) return db::refused(st.error());
  if (auto b = (*st)->bind_all(user_no, as_of); !b) return db::refused(b.error());
  auto row = (*st)->step();
  if (!row) return db::refused(row.error());
  // No included profile in force by the date means no estimate, which is different from a wage of
  // zero.
  if (!*row) return std::optional<double>{};
  const std::string type = (*st)->text(0);
  double wage = 0;
  if (type == "monthly") {
    double recurring = 0;
    if (recurring_tables)
      if (auto sum = db.query_int(kRecurringWageSql, user_no, wage_month); sum)
        recurring = static_cast<double>(sum->value_or(0));
    // A month counts as 30 days whatever its length: a base of 36000 with recurring items of 3000
    // gives 39000 / 30 = 1300 a day.
    wage = (static_cast<double>((*st)->int64(1)) + recurring) / 30;
  } else if (type == "daily") {
    wage = static_cast<double>((*st)->int64(2));
  } else if (type == "hourly" || type == "part_time") {
    // Scales the hourly rate by the length of a leave day: 200 an hour at 480 minutes gives 200 *
    // 480 / 60 = 1600.
    wage = static_cast<double>((*st)->int64(3)) * static_cast<double>(day_minutes) / 60;
  }
  // A pay type not handled above leaves the wage at 0 and ends here too, as does a rate of zero or
  // less.
  if (wage <= 0) return std::optional<double>{};
  return std::optional<double>{round2(wage)};
}

}  // namespace

// Columns are read by position, so the order in kStaffHireSql must stay number, name, employee id,
// hire date.
db::Result<StaffHireRow> read_staff_hire_row(const db::Stmt& st) {
  const std::int64_t user_no = st.int64(0);
  // Checked before the cast, because narrowing a larger or negative value would wrap it to another
  // person's number.
  if (user_no < 0 || user_no > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(db::Error{db::ErrorKind::InvalidColumnType, 0, fmt::format("user_no {} out of range", user_no)});
  return StaffHireRow{static_cast<std::uint32_t>(user_no), st.text(1), st.text(2), st.text(3)};
}

base::Outcome<base::Document> company_leave_balances(db::Db& db, std::int32_t year, std::string_view search,
                                                     std::string_view mode) {
  if (year < 2000 || year > 2100) return base::refuse(base::RefusalKind::invalid_input, kBalanceYearText);
  auto saved = read_annual_leave_mode(db);
  if (!saved) return std::unexpected(saved.error());
  const std::string_view asked = base::trim_ascii(mode);
  // An empty or unknown mode falls back to the saved one. A valid one applies to this report only
  // and is not stored; the answer carries both.
  const std::string used_mode = asked == kModeCalendar || asked == kModeAnniversary ? std::string(asked) : *saved;
  const std::string needle = base::ascii_lower(base::trim_ascii(search));
  auto day_minutes = effective_leave_day_minutes(db);
  if (!day_minutes) return std::unexpected(day_minutes.error());
  const platform::LocalTime now = platform::local_now();
  // Recurring items are judged by the current month when the report is for this year, otherwise by
  // December of the report year.
  const std::string wage_month = now.year == year ? fmt::format("{:04}-{:02}", now.year, now.month)
                                                  : fmt::format("{:04}-12", year);
  // Tenure and wage profile are both taken as of the last day of the year, even while that year is
  // still running.
  const base::Date as_of{std::chrono::year{year}, std::chrono::December, std::chrono::day{31}};
  const std::string as_of_text = base::format_date(as_of);
  // The payroll tables are optional. SQLite cannot prepare a query on a table that does not exist,
  // so these flags decide whether the wage queries are run at all.
  const bool profiles = table_exists(db, "payroll_profiles");
  const bool recurring = table_exists(db, "payroll_recurring_items") && table_exists(db, "person_identity");

  std::vector<StaffHireRow> staff;
  {
    // The rows are collected first and the statement is released with this block, before the
    // queries for each member begin.
    auto st = db.prepare(kStaffHireSql);
    if (!st) return db::refused(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return db::refused(row.error());
      if (!*row) break;
      auto r = read_staff_hire_row(*st);
      if (!r) return db::refused(r.error());
      staff.push_back(std::move(*r));
    }
  }
  // An empty search lists everyone. The number is matched as text anywhere in it, so "12" also
  // finds 112 and 120.
  const auto listed = [&](const StaffHireRow& p) {
    return needle.empty() || base::ascii_lower(p.name).find(needle) != std::string::npos ||
           base::ascii_lower(p.emp_id).find(needle) != std::string::npos ||
           std::to_string(p.user_no).find(needle) != std::string::npos;
  };
  // The members in name order, the rows written as text as they are worked out: at 65,535 staff
  // a tree of values would hold several times the answer.
  std::int64_t missing_hire = 0, total_pay = 0;
  double total_days = 0;
  // Counts blank dates and dates that do not parse alike, and only among the members the search
  // lists.
  for (const StaffHireRow& p : staff)
    if (listed(p) && !base::parse_iso_date(base::trim_ascii(p.hire_date))) ++missing_hire;
  std::string rows;
  base::json::Writer w(rows);
  w.open_array();
  // Rows keep the order of kStaffHireSql, which sorts by user_no.
  for (const StaffHireRow& p : staff) {
    if (!listed(p)) continue;
    const auto hire = base::parse_iso_date(base::trim_ascii(p.hire_date));
    Value suggested;
    std::string tenure(kNoHireText);
    if (hire) {
      suggested = base::json::shortest(used_mode == kModeAnniversary ? annual_days_by_anniversary(*hire, year)
                                                      : annual_days_prorated(*hire, year));
      tenure = tenure_text(*hire, as_of);
    }
    Object balances;
    std::optional<double> unused;
    // Menstrual leave has no entry of its own here, but its days beyond three are already inside
    // the sick figures.
    for (std::string_view kind : kReportTypes) {
      auto allowance = leave_entitlement(db, p.user_no, year, kind);
      if (!allowance) return std::unexpected(allowance.error());
      auto use = leave_used_for_balance(db, p.user_no, year, kind);
      if (!use) return std::unexpected(use.error());
      const auto& a = *allowance;
      // Overdrawn leave shows as zero: 10 + 2 - 11 - 3 is -2 and becomes 0. The 0 for a missing
      // allowance is never shown, since "available" is then written as an empty Value.
      const double available = a ? round2(std::max(a->entitled + a->carried - use->approved - use->pending, 0.0)) : 0;
      balances[std::string(kind)] = Value(Object{
          {"available", a ? two(available) : Value()},
          {"carry", a ? two(a->carried) : Value(0)},
          {"configured", Value(a.has_value())},
          {"entitled", a ? two(a->entitled) : Value()},
          {"pending", two(use->pending)},
          {"used", two(use->approved)},
      });
      // The total takes the rounded figure, so it matches the rows. It includes members without a
      // wage estimate, who add nothing to the pay total.
      if (kind == "annual" && a) unused = available, total_days += available;
    }
    std::optional<double> wage;
    if (profiles) {
      auto wage_read = daily_wage(db, p.user_no, as_of_text, wage_month, *day_minutes, recurring);
      if (!wage_read) return std::unexpected(wage_read.error());
      wage = *wage_read;
    }
    std::optional<std::int64_t> pay;
    if (unused && wage) {
      // Rounded to a whole amount for each member before summing, so the total equals the sum of
      // the rows shown: 2.25 days at 1333.33 is 2999.99 and counts as 3000.
      pay = *unused > 0 ? static_cast<std::int64_t>(std::round(*unused * *wage)) : 0;
      total_pay += *pay;
    }
    // The members are written in alphabetical order of their names; a new one belongs at its place
    // in this chain.
    w.open_object().name("balances").value(Value(std::move(balances)));
    w.name("daily_wage_est").value(wage ? two(*wage) : Value()).member("emp_id", p.emp_id);
    w.member("hire_date", p.hire_date).member("name", p.name).name("suggested_annual").value(suggested);
    w.member("tenure", tenure).name("unused_annual_days").value(unused ? two(*unused) : Value());
    w.name("unused_annual_pay_est").value(Value(pay)).member("user_no", p.user_no).close_object();
  }
  w.close_array();
  return base::answer_with_ok(true, Object{{"as_of", as_of_text},
                                           {"missing_hire_date", missing_hire},
                                           {"mode", used_mode},
                                           {"rows", base::json::written(std::move(rows))},
                                           {"saved_mode", *saved},
                                           {"total_unused_annual_days", two(total_days)},
                                           {"total_unused_annual_pay_est", total_pay},
                                           {"trial_notice", kTrialNotice},
                                           {"year", year}});
}

}  // namespace attendance
