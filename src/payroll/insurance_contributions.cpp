/*
 * Checks a person's insured wages against the official tables and works out the month's labour,
 * health, pension and occupational-accident amounts. The check and the computation are separate
 * entry points over the same inputs and tables, and the computation does not call the check. It
 * must therefore run after it, since an accident rate of 0 is refused only by the check and would
 * otherwise just give an amount of 0. Table lookups return whole-month amounts or a grade; days
 * and rates are applied afterwards in integer arithmetic, and the first refusal ends either call.
 */
#include "payroll/insurance_contributions.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "base/json.h"
#include "base/strings.h"
#include "payroll/official_tables.h"
#include "payroll/payroll_grades.h"
#include "payroll/payroll_helpers.h"
#include "payroll/source_list.h"

namespace payroll {
namespace {

namespace json = base::json;

// Filled with the person's name.
constexpr std::string_view kNoAccidentRateTemplate = "{} 尚未設定公司核定職災費率；為避免低估公司成本，暫停此月份試算";
constexpr std::string_view kNoAccidentWageTemplate = "{} 尚未設定職災投保薪資；請在人員薪資設定填寫後再試算";
// The figure is fixed in this text while the check compares with kDisasterWageCeiling, so a new
// ceiling means changing both.
constexpr std::string_view kAccidentOverCeilingTemplate = "{} 的職災投保薪資超過法定上限 72,800 元";
constexpr std::string_view kAccidentNotGradeTemplate = "{} 的職災投保薪資不在目前核准級距表";
constexpr std::string_view kLaborNotGradeTemplate = "{} 的勞保投保薪資不在目前核准級距表";
constexpr std::string_view kHealthNotGradeTemplate = "{} 的健保投保金額不在目前核准級距表";
constexpr std::string_view kPensionNotGradeTemplate = "{} 的勞退月提繳工資不在目前核准級距表";

constexpr std::string_view kLaborShareNoRowText = "勞保投保級距找不到此金額；請核對人員設定";
constexpr std::string_view kLaborShareInvalidText = "勞就保費率表格式無效";
constexpr std::string_view kHealthNoEmployeeColumnText = "健保表缺少符合眷屬數的員工負擔欄";
constexpr std::string_view kHealthNoEmployerColumnText = "健保表缺少投保單位負擔欄";
constexpr std::string_view kHealthNoRowText = "健保費分擔表找不到投保金額；請核對人員設定";
constexpr std::string_view kPensionWageNotPositiveText = "勞退月提繳工資必須大於 0";
constexpr std::string_view kPensionGradeInvalidText = "勞退月提繳級距金額無效";
constexpr std::string_view kPensionNoRangeText = "勞退月提繳級距找不到此薪資";

constexpr std::string_view kEmployeeColumn = "本人負擔金額";
// Filled with the number of dependents.
constexpr std::string_view kEmployeeWithDependentsTemplate = "本人+{}眷口負擔金額";

constexpr std::string_view kUpTo = "以下";
constexpr std::string_view kFrom = "以上";
constexpr std::string_view kPensionRangeSeparators[] = {"至", "~", "～"};

// Every month counts as 30 days, whatever its calendar length; day 31 adds nothing.
constexpr std::int64_t kMonthDays = 30;
// 30 days × 10,000 basis points: each rate-based amount is one division by this.
constexpr __int128 kRateDivisor = 300'000;
// Percent rates beyond this cannot be a rate at all; they stop the run like an overflow.
constexpr double kRateLimit = 1e12;

bool has_ascii_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Two 64-bit factors always fit in 128 bits, but three may not, so each step is checked and an
// overflow gives no value instead of a wrong one.
std::optional<__int128> product(std::initializer_list<__int128> factors) {
  __int128 out = 1;
  for (__int128 f : factors)
    if (__builtin_mul_overflow(out, f, &out)) return std::nullopt;
  return out;
}

// One rate-based amount: base × days × basis points ÷ 300,000, rounded once.
std::optional<std::int64_t> rate_amount(std::int64_t base, std::int64_t days, std::int64_t bp) {
  // For example 30,300 × 20 days × 600 basis points is 363,600,000, and divided by 300,000 that is
  // 1,212. Dividing in two steps would round twice and could shift the result.
  auto p = product({base, days, bp});
  if (!p) return std::nullopt;
  return div_round_half_away(*p, kRateDivisor);
}

// A percent as basis points, halves away from zero (6.5 % is 650).
std::optional<std::int64_t> basis_points(double percent) {
  // The limit also keeps the value times 100 well inside 64 bits, where llround has a defined
  // result; NaN and infinity are turned away first.
  if (!std::isfinite(percent) || std::fabs(percent) > kRateLimit) return std::nullopt;
  // 6.125 becomes 612.5 and then 613.
  return static_cast<std::int64_t>(std::llround(percent * 100));
}

// Unchanged for a whole month, else share × days ÷ 30 rounded once.
std::optional<std::int64_t> prorated_share(std::int64_t share, std::int64_t insured_days) {
  // This return also caps the days, so callers may pass 31. Below 30 a share of 700 for 10 days is
  // 7,000 ÷ 30, which gives 233.
  if (insured_days >= kMonthDays) return share;
  auto p = product({share, insured_days});
  if (!p) return std::nullopt;
  return div_round_half_away(*p, kMonthDays);
}

// A row without the insured-amount column is passed over, while a table that cannot be read is a
// refusal, not a "no".
base::Outcome<bool> health_grade_listed(std::string_view payload, std::int64_t amount) {
  auto table = read_official_csv(payload);
  if (!table) return std::unexpected(table.error());
  return std::any_of(table->records.begin(), table->records.end(), [&](const std::vector<std::string>& r) {
    const std::string* cell = cell_under_header(table->headers, r, kHealthInsuredAmountColumn);
    return cell && digits_amount(*cell) == amount;
  });
}

// Whether a pension range text ("1,500元以下", "150,001元以上", "1,501元至3,000元") holds the wage.
bool pension_range_holds(std::string_view text, std::int64_t wage) {
  // Open-ended ranges are settled before the separators are tried, as they carry one figure only.
  // All bounds are inclusive: "1,501元至3,000元" holds 1,501 and 3,000 but not 3,001.
  if (text.find(kUpTo) != std::string_view::npos) return wage <= digits_amount(text);
  if (text.find(kFrom) != std::string_view::npos) return wage >= digits_amount(text);
  for (std::string_view sep : kPensionRangeSeparators) {
    const std::size_t at = text.find(sep);
    if (at == std::string_view::npos) continue;
    const std::string_view left = text.substr(0, at);
    const std::string_view right = text.substr(at + sep.size());
    // Without a digit on both sides the separator does not split a range, so the next one is
    // tried; otherwise a side without a figure would be taken as a bound.
    if (!has_ascii_digit(left) || !has_ascii_digit(right)) continue;
    return digits_amount(left) <= wage && wage <= digits_amount(right);
  }
  return false;
}

// Turns a wage into the grade amount of the first row whose range holds it. The wage need not be a
// grade itself, unlike in labor_shares and health_premiums, which look for an equal amount.
base::Outcome<std::int64_t> pension_base_of(std::string_view payload, std::int64_t pension_wage) {
  if (pension_wage <= 0) return base::refuse(base::RefusalKind::invalid_input, kPensionWageNotPositiveText);
  auto table = read_official_json(payload);
  if (!table) return std::unexpected(table.error());
  if (table->kind != json::Value::Kind::Array) return base::refuse(base::RefusalKind::invalid_input, kPensionTableInvalidText);
  for (const json::Value& row : table->array) {
    const json::Value* range = row.find(kPensionRangeMember);
    const std::string_view text = range && range->is_string() ? base::trim_space(range->text) : std::string_view();
    // Rows with no usable range text, such as headings or blanks, are skipped and do not spoil the
    // lookup.
    if (text.empty() || !has_ascii_digit(text) || !pension_range_holds(text, pension_wage)) continue;
    const std::int64_t base = table_row_amount(row, kPensionWageMember);
    // The matching row decides: a bad amount in it is refused, and no later row is tried in its
    // place.
    if (base <= 0) return base::refuse(base::RefusalKind::invalid_input, kPensionGradeInvalidText);
    return base;
  }
  return base::refuse(base::RefusalKind::invalid_input, kPensionNoRangeText);
}

// The pair is the employee's share, then the employer's, for a whole month; the caller reduces it
// for part months. The first row with an equal wage is used.
base::Outcome<std::pair<std::int64_t, std::int64_t>> labor_shares(std::string_view payload, std::int64_t labor_wage) {
  auto table = read_official_json(payload);
  if (!table) return std::unexpected(table.error());
  if (table->kind != json::Value::Kind::Array) return base::refuse(base::RefusalKind::invalid_input, kLaborShareInvalidText);
  for (const json::Value& row : table->array)
    if (table_row_amount(row, kLaborShareWageMember) == labor_wage)
      return std::pair{table_row_amount(row, kLaborEmployeeShareMember), table_row_amount(row, kLaborEmployerShareMember)};
  return base::refuse(base::RefusalKind::invalid_input, kLaborShareNoRowText);
}

base::Outcome<std::pair<std::int64_t, std::int64_t>> health_premiums(std::string_view payload, std::int64_t health_wage,
                                                               std::int64_t dependents) {
  // The header text is built to match the table's own column: 0 dependents reads "本人負擔金額", 2 reads
  // "本人+2眷口負擔金額".
  const std::string employee_column =
      dependents == 0 ? std::string(kEmployeeColumn) : fmt::format(kEmployeeWithDependentsTemplate, dependents);
  auto table = read_official_csv(payload);
  if (!table) return std::unexpected(table.error());
  for (const auto& record : table->records) {
    const std::string* insured = cell_under_header(table->headers, record, kHealthInsuredAmountColumn);
    if (!insured || digits_amount(*insured) != health_wage) continue;
    const std::string* employee = cell_under_header(table->headers, record, employee_column);
    // A missing share column is noticed only once the person's row is found, so a wage not in the
    // table is reported as such first.
    if (!employee) return base::refuse(base::RefusalKind::invalid_input, kHealthNoEmployeeColumnText);
    const std::string* employer = cell_under_header(table->headers, record, kHealthEmployerColumn);
    if (!employer) return base::refuse(base::RefusalKind::invalid_input, kHealthNoEmployerColumnText);
    return std::pair{digits_amount(*employee), digits_amount(*employer)};
  }
  return base::refuse(base::RefusalKind::invalid_input, kHealthNoRowText);
}

}  // namespace

// The order of the tests decides which refusal the user sees when several apply: accident cover
// first, then labour, health and pension. A kind of insurance whose status does not apply is
// skipped, and its wage is not looked at.
base::Outcome<void> check_insurance_grades(const InsuranceInputs& in, const InsuranceTables& tables) {
  if (has_accident_cover(in.labor_status)) {
    // Zero stands for "not set" in both the rate and the wage, so each gets its own text before
    // any table is read.
    if (in.disaster_rate_bp == 0) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kNoAccidentRateTemplate, in.name));
    if (in.disaster_wage == 0) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kNoAccidentWageTemplate, in.name));
    if (in.disaster_wage > kDisasterWageCeiling) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kAccidentOverCeilingTemplate, in.name));
    bool listed = false;
    // A negative wage gets past the tests above; it is left unlisted here and refused below
    // without reading a table.
    if (in.disaster_wage >= 1) {
      auto labor = labor_grade_listed(tables.labor_grade, in.disaster_wage);
      if (!labor) return std::unexpected(labor.error());
      listed = *labor;
      // An accident wage may be a grade of either table. The pension table is read only when the
      // labour table lacks the wage, so its read errors surface only then.
      if (!listed) {
        auto pension = pension_grade_listed(tables.labor_pension_grade, in.disaster_wage);
        if (!pension) return std::unexpected(pension.error());
        listed = *pension;
      }
    }
    if (!listed) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kAccidentNotGradeTemplate, in.name));
  }
  if (is_standard_status(in.labor_status)) {
    auto listed = labor_grade_listed(tables.labor_grade, in.labor_wage);
    if (!listed) return std::unexpected(listed.error());
    if (!*listed) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kLaborNotGradeTemplate, in.name));
  }
  if (is_standard_status(in.health_status)) {
    auto listed = health_grade_listed(tables.health_grade, in.health_wage);
    if (!listed) return std::unexpected(listed.error());
    if (!*listed) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kHealthNotGradeTemplate, in.name));
  }
  if (is_standard_status(in.pension_status)) {
    bool listed = false;
    // A wage of 0 or less is refused as not being a grade, without reading the table.
    if (in.pension_wage > 0) {
      auto found = pension_grade_listed(tables.labor_pension_grade, in.pension_wage);
      if (!found) return std::unexpected(found.error());
      listed = *found;
    }
    if (!listed) return base::refuse(base::RefusalKind::invalid_input, fmt::format(kPensionNotGradeTemplate, in.name));
  }
  return {};
}

base::Outcome<InsuranceAmounts> compute_insurance_contributions(const InsuranceInputs& in, const InsuranceTables& tables,
                                                          std::int64_t insured_days, bool health_charged) {
  InsuranceAmounts out;
  // The cap serves the rate-based amounts; the labour shares take insured_days as it is, because
  // prorated_share has its own cap.
  const std::int64_t days = std::min(insured_days, kMonthDays);
  if (is_standard_status(in.labor_status)) {
    auto shares = labor_shares(tables.labor_share, in.labor_wage);
    if (!shares) return std::unexpected(shares.error());
    // checked_amount receives the empty value of an overflow along with the name, and its refusal
    // ends the computation.
    auto employee = checked_amount(prorated_share(shares->first, insured_days), in.name);
    if (!employee) return std::unexpected(employee.error());
    auto employer = checked_amount(prorated_share(shares->second, insured_days), in.name);
    if (!employer) return std::unexpected(employer.error());
    out.labor_employee = *employee;
    out.labor_employer = *employer;
  }
  // The health premium is all or nothing: health_charged decides whether the month is charged, and
  // the insured days do not reduce it.
  if (is_standard_status(in.health_status) && health_charged) {
    auto premiums = health_premiums(tables.health_share, in.health_wage, in.health_dependents);
    if (!premiums) return std::unexpected(premiums.error());
    out.health_employee = premiums->first;
    out.health_employer = premiums->second;
  }
  if (is_standard_status(in.pension_status)) {
    auto base = pension_base_of(tables.labor_pension_grade, in.pension_wage);
    if (!base) return std::unexpected(base.error());
    // The grade amount, not the person's own wage, is the base for both pension amounts.
    out.pension_base = *base;
    const auto employer_bp = basis_points(in.employer_pension_rate);
    const auto voluntary_bp = basis_points(in.voluntary_pension_rate);
    // The employer's and the voluntary part are rounded separately, so their sum can differ from
    // one amount at the combined rate. A rate that basis_points rejects goes the same way as an
    // overflow.
    auto employer = checked_amount(employer_bp ? rate_amount(*base, days, *employer_bp) : std::nullopt, in.name);
    if (!employer) return std::unexpected(employer.error());
    auto voluntary = checked_amount(voluntary_bp ? rate_amount(*base, days, *voluntary_bp) : std::nullopt, in.name);
    if (!voluntary) return std::unexpected(voluntary.error());
    out.pension_employer = *employer;
    out.pension_voluntary = *voluntary;
  }
  // Without accident cover the wage is 0, so the line below yields 0 and needs no branch of its
  // own.
  out.disaster_insured_wage = has_accident_cover(in.labor_status) ? in.disaster_wage : 0;
  // This rate is already in basis points, unlike the pension percents: 45,800 × 30 × 20 ÷ 300,000
  // is 91.6, so 92.
  auto accident = checked_amount(rate_amount(out.disaster_insured_wage, days, in.disaster_rate_bp), in.name);
  if (!accident) return std::unexpected(accident.error());
  out.disaster_employer = *accident;
  return out;
}

}  // namespace payroll
