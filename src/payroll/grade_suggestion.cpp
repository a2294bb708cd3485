/*
 * Suggests the labour, occupational-accident, health and pension grades for a wage in a given
 * month. suggest_insurance_grades adds the person's recurring allowances, raises the sum to the
 * monthly minimum wage where that applies, and picks from the lists that month_grades builds out
 * of three stored tables; the disaster list is derived from the labour and pension lists.
 * grade_tables_ready reports from which month all three tables exist and whether they serve a
 * given month. Errors go up to the caller, except that an unusable table becomes a note there.
 */
#include "payroll/grade_suggestion.h"

#include <algorithm>

#include "auth/accounts.h"
#include "people/identity.h"
#include "base/json.h"
#include "base/parse.h"
#include "payroll/minimum_wages.h"
#include "payroll/payroll_grades.h"
#include "payroll/payroll_helpers.h"
#include "payroll/payroll_kinds.h"
#include "payroll/payroll_sources.h"
#include "payroll/source_list.h"

namespace payroll {
namespace {

namespace json = base::json;

constexpr std::string_view kBadWageText = "薪資金額無效";
constexpr std::string_view kDisasterNoteText =
    "職災級距：勞保上限以上取勞退表同額級距，上限 72,800（待核對官方職災分級表）";
constexpr std::string_view kNoMinimumWageText = "尚未設定基本工資參數，級距沒有套用基本工資下限";
// The label of the wage base when the allowances push it past the integer range.
constexpr std::string_view kWageBaseLabel = "投保薪資計算基準";
constexpr std::int64_t kWageMax = 100'000'000;

// Both end months are included and an empty `to_month` is open-ended. An item from 2025-01 to
// 2025-03 counts in 2025-03 but not in 2025-04. Deductions and items not marked as wage stay out.
constexpr std::string_view kAllowancesSql =
    "SELECT COALESCE(SUM(amount),0) FROM payroll_recurring_items WHERE person_id=?1 AND kind<>'deduction' "
    "AND counts_as_wage=1 AND from_month<=?2 AND (to_month='' OR to_month>=?2)";

// None on overflow, where plain signed addition would be undefined.
std::optional<std::int64_t> checked_sum(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// The tables the suggestion reads, in the order it reads them.
constexpr std::string_view kGradeTables[] = {kLaborGradeKey, kHealthGradeKey, kLaborPensionGradeKey};

}  // namespace

// `from` is the latest of the three first months, because a suggestion needs every table: 2024-01,
// 2025-01 and 2024-07 give 2025-01.
base::Outcome<GradeTablesReady> grade_tables_ready(db::Db& db, std::string_view month) {
  GradeTablesReady out;
  for (std::string_view key : kGradeTables) {
    auto first = payroll_source_first_month(db, key);
    if (!first) return std::unexpected(first.error());
    if (!*first) {
      // One table without any month clears what the earlier ones set.
      out.from.reset();
      break;
    }
    if (!out.from || **first > *out.from) out.from = **first;
  }
  // A separate pass, so the note is given even when `from` is empty. It carries the text of the
  // first unusable table in reading order; an error of another kind is returned instead.
  for (std::string_view key : kGradeTables) {
    auto serves = payroll_source_serves_month(db, key, month);
    if (serves) continue;
    if (!base::is(serves.error(), kSourceUnusable)) return std::unexpected(serves.error());
    out.note = serves.error().text;
    break;
  }
  return out;
}

// Finds all three tables before reading any payload, so a failed lookup is reported ahead of an
// unreadable table. The source ids are kept for the answer to show which tables were used.
base::Outcome<MonthGrades> month_grades(db::Db& db, std::string_view month) {
  auto labor_table = payroll_source_for_date(db, kLaborGradeKey, month);
  if (!labor_table) return std::unexpected(labor_table.error());
  auto health_table = payroll_source_for_date(db, kHealthGradeKey, month);
  if (!health_table) return std::unexpected(health_table.error());
  auto pension_table = payroll_source_for_date(db, kLaborPensionGradeKey, month);
  if (!pension_table) return std::unexpected(pension_table.error());
  MonthGrades out;
  out.labor_source = labor_table->id;
  out.health_source = health_table->id;
  out.pension_source = pension_table->id;
  auto labor = grade_amounts_from_json(labor_table->payload, kLaborInsuredWageMember);
  if (!labor) return std::unexpected(labor.error());
  out.labor = std::move(*labor);
  // The health table is stored as CSV, unlike the other two, whose wages are read from a JSON
  // member.
  auto health_csv = read_official_csv(health_table->payload);
  if (!health_csv) return std::unexpected(health_csv.error());
  out.health = normalize_grade_list(health_grade_amounts(*health_csv));
  auto pension = grade_amounts_from_json(pension_table->payload, kPensionWageMember);
  if (!pension) return std::unexpected(pension.error());
  out.pension = std::move(*pension);
  // Needs the finished labour and pension lists, so it has to come last.
  out.disaster = normalize_grade_list(disaster_grade_amounts(out.labor, out.pension));
  return out;
}

base::Outcome<std::int64_t> recurring_wage_allowances(db::Db& db, std::optional<std::int64_t> person_id,
                                                std::string_view month) {
  // A wage asked about without a person has no allowances to add.
  if (!person_id) return std::int64_t{0};
  auto sum = db.query_int(kAllowancesSql, *person_id, month);
  if (!sum) return db::refused(sum.error());
  return sum->value_or(0);
}

// The checks run in a fixed order and the first to fail decides the refusal: wage, person,
// allowances, month, tables, minimum wage, then the sum and the grades.
base::Outcome<base::Document> suggest_insurance_grades(db::Db& db, const GradeQuery& query) {
  // An unread month reads no allowances of anybody's; it is refused once they are read.
  const std::string month = query.month ? year_month_text(*query.month) : std::string();
  const auto& wage = query.wage;
  if (!wage || *wage < 0 || *wage > kWageMax) return base::refuse(base::RefusalKind::invalid_input, kBadWageText);

  std::optional<std::int64_t> person;
  if (const auto user_no = query.user_no) {
    auto found = auth::find_current_person_id(db, *user_no);
    if (!found) return db::refused(found.error());
    person = *found;
  }
  auto allowances = recurring_wage_allowances(db, person, month);
  if (!allowances) return std::unexpected(allowances.error());
  const bool part_time = query.part_time;
  if (!query.month) return std::unexpected(query.month.error());

  auto grades = month_grades(db, month);
  if (!grades) return std::unexpected(grades.error());
  const GradeList& disaster = grades->disaster;

  // The minimum wage in force on the first day serves for the whole month.
  auto minimum = minimum_wage_on(db, std::string(month) + "-01");
  if (!minimum) return std::unexpected(minimum.error());
  json::Array warnings{json::Value(kDisasterNoteText)};
  // A missing minimum wage only adds a warning; the grades are then picked without a lower limit.
  if (!*minimum) warnings.emplace_back(kNoMinimumWageText);

  auto wage_base = checked_amount(checked_sum(*wage, *allowances), kWageBaseLabel);
  if (!wage_base) return std::unexpected(wage_base.error());
  // This is the wage base raised to the minimum, not the minimum itself: a base of 20,000 with a
  // minimum of 28,000 gives 28,000, and a base of 35,000 stays as it is.
  const std::int64_t floor = std::max(*wage_base, *minimum ? (*minimum)->monthly : std::int64_t{0});

  // Part-time work takes the labour grade from the unraised wage base, while its disaster and
  // health grades still use the raised amount. The pension grade uses the unraised base for
  // everybody.
  auto labor_grade = pick_grade(grades->labor, part_time ? *wage_base : floor, kLaborLabel);
  if (!labor_grade) return std::unexpected(labor_grade.error());
  auto disaster_grade = pick_grade(disaster, floor, kDisasterLabel);
  if (!disaster_grade) return std::unexpected(disaster_grade.error());
  auto health_grade = pick_grade(grades->health, floor, kHealthLabel);
  if (!health_grade) return std::unexpected(health_grade.error());
  auto pension_grade = pick_grade(grades->pension, *wage_base, kPensionLabel);
  if (!pension_grade) return std::unexpected(pension_grade.error());

  // Part-time is false because a monthly minimum says nothing about part of a month's hours. For
  // full-time work without a known minimum the value keeps its default, so the answer claims
  // neither.
  json::Value below_minimum;
  if (part_time) below_minimum = false;
  else if (*minimum) below_minimum = *wage_base < (*minimum)->monthly;
  auto as_number = [](std::int64_t n) { return json::Value(static_cast<long long>(n)); };
  // Both stay empty when no minimum wage is set, which keeps that apart from a wage of 0.
  std::optional<long long> minimum_monthly, minimum_hourly;
  if (*minimum) {
    minimum_monthly = (*minimum)->monthly;
    minimum_hourly = (*minimum)->hourly;
  }
  return base::answer_with_ok(true,
                              json::Object{
                                  {"allowances", as_number(*allowances)},
                                  {"below_minimum_wage", std::move(below_minimum)},
                                  {"grades", json::Object{{"disaster", as_number(*disaster_grade)},
                                                          {"health", as_number(*health_grade)},
                                                          {"labor", as_number(*labor_grade)},
                                                          {"pension", as_number(*pension_grade)}}},
                                  {"minimum_hourly_wage", minimum_hourly},
                                  {"minimum_wage", minimum_monthly},
                                  {"month", std::string(month)},
                                  {"part_time", part_time},
                                  {"sources", json::Object{{"health_grade", as_number(grades->health_source)},
                                                           {"labor_grade", as_number(grades->labor_source)},
                                                           {"labor_pension_grade", as_number(grades->pension_source)}}},
                                  {"wage_base", as_number(*wage_base)},
                                  {"warnings", std::move(warnings)},
                              });
}

}  // namespace payroll
