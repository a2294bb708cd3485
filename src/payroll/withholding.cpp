/*
 * Works out the tax withheld from a person's pay and the supplementary premiums of employee and
 * employer from JSON pay lines. Sums are int64 with overflow checks, products go through 128 bits,
 * and an overflow ends in a refusal. The tax exempt amount is an input to both compute_withholding
 * and compute_company_supplementary_salary, so it must be known first. The employer side collects
 * in one EmployerPremium shared by all persons: compute_company_supplementary_salary adds one
 * person at a time, and finish_employer_premium closes it after the last. Doubtful but usable
 * input leads to warnings.
 */
#include "payroll/withholding.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "payroll/payroll_grades.h"
#include "payroll/payroll_kinds.h"
#include "payroll/payroll_helpers.h"
#include "payroll/source_list.h"

namespace payroll {
namespace {

namespace json = base::json;

constexpr std::string_view kNegativeTaxBaseTemplate = "{} 的月薪扣繳稅基（扣除免稅額與勞退自提後）低於 0，以 0 計";
constexpr std::string_view kMonthlyBaseLabel = "月薪扣繳基礎";
constexpr std::string_view kBadMethodTemplate = "{} 的月薪扣繳方式無效";
constexpr std::string_view kDependentsColumnTemplate = "配偶及受扶養親屬計{}人";
constexpr std::string_view kNoDependentsColumnText = "扣繳表缺少此扶養人數欄";
constexpr std::string_view kNoRangeRowsText = "扣繳表沒有可用的每月薪資所得級距列";
constexpr std::string_view kNotCoveredText = "扣繳表沒有涵蓋此月薪範圍";
// Goes into the last slot of kHolidayOnlyTemplate when there is a positive adjustment; otherwise
// that slot is filled with empty text.
constexpr std::string_view kHighSalaryTemplate =
    "{}：{}（月薪應稅所得達 200,000 元以上；若扣繳表無高薪「以上」級距列請更新，或改採 5% 扣繳）";
constexpr std::string_view kBonusWithoutDateTemplate =
    "{} 有舊獎金資料缺少實際發放日；請刪除該項目並以實際日期重新輸入";
constexpr std::string_view kBonusNotInsuredTemplate =
    "{} 健保狀態為非本單位加保，本月獎金 {} 元未代扣個人 4 倍投保金額補充保費；若屬兼職所得達門檻請另行評估";
constexpr std::string_view kDeferredTemplate =
    "{}「{}」{} 元給付日為 {}（非 {}），將於給付月定稿後計入該月雇主補充保費費基";
constexpr std::string_view kNegativeCompanySalaryTemplate = "{} 本月計入雇主補充保費之薪資總額扣減後低於 0，以 0 計";
constexpr std::string_view kLeftoverTemplate =
    "{} 已無本月在職投保紀錄，其 {} 延後至本月發放之給付 {} 元已全額計入本月雇主補充保費費基";
constexpr std::string_view kBaseOverflowText = "公司補充保費基礎超出整數可表示範圍；已停止試算";
constexpr std::string_view kCarryOverflowText = "公司補充保費延後給付合計超出整數可表示範圍；已停止試算";
constexpr std::string_view kPremiumOverflowText = "公司補充保費超出整數可表示範圍；已停止試算";

constexpr std::string_view kMealFullTemplate = "伙食費 {} 元，在每月 3,000 元內全數免稅";
constexpr std::string_view kMealSplitTemplate = "伙食費 {} 元，3,000 元免稅、{} 元應稅";
constexpr std::string_view kOvertimeNoneTemplate = "加班費調整後合計 {} 元，免稅額為 0 元";
constexpr std::string_view kOvertimeNoMinutesTemplate = "沒有可計免稅的加班時數，加班費調整 {} 元全數應稅";
constexpr std::string_view kHolidayOnlyTemplate = "國定／例假 8 小時內加發 {} 元全數免稅（不佔每月 46 小時額度）{}";
constexpr std::string_view kHolidayAdjustTemplate = "；另調整 {} 元應稅";
constexpr std::string_view kPoolWithinTemplate =
    "平日＋休息日（含國定／例假第 9 小時起）加班 {} 小時 {} 分，在每月 46 小時內，加班費 {} 元全數免稅";
constexpr std::string_view kPoolWithinHolidayTemplate =
    "應計 46 小時額度加班 {} 小時 {} 分（{} 元）與國定／例假 8 小時內加發（{} 元），合計免稅 {} 元";
constexpr std::string_view kPoolOverTemplate =
    "平日＋休息日（含國定／例假第 9 小時起）加班 {} 小時 {} 分，超過每月 46 小時；加班費 {} 元 × 46 小時 ÷ "
    "實際時數＝免稅 {} 元，其餘應稅";
constexpr std::string_view kPoolOverHolidayTemplate =
    "應計 46 小時額度加班 {} 小時 {} 分（超過 46 小時，免稅 {} 元）＋國定／例假 8 小時內全數免稅 {} 元＝免稅 {} "
    "元，其餘應稅";
constexpr std::string_view kOvertimeNote =
    "國定假日與例假 8 小時內加發全數免稅且不佔 46 小時額度，第 9 小時起計入 46 小時限額";

constexpr std::int64_t kMealExemptLimit = 3'000;
constexpr std::int64_t kPoolMinutesLimit = 46 * 60;
// Smallest monthly tax that is withheld at all: 2,000 becomes 0, 2,001 stays 2,001.
constexpr std::int64_t kLowestWithheldTax = 2'001;
// Chooses the wording of a failed table lookup only; it does not change a tax amount.
constexpr std::int64_t kHighSalary = 200'000;
// Applies to each bonus payment by itself, not to the sum of a month or year.
constexpr std::int64_t kBonusBaseCap = 10'000'000;
constexpr std::int64_t kPremiumRateNumerator = 211;  // 2.11 %
constexpr std::int64_t kPremiumRateDenominator = 10'000;

// Tiers of the 46-hour pool, and the first eight hours on a national holiday or regular day off.
constexpr int kPoolTiers[] = {0, 1, 10, 11, 12, 21, 22, 31, 32};
constexpr int kHolidayTiers[] = {20, 30};

// A missing member and one that is not a string both read as empty text, so callers have one case
// to handle. The view points into the line and must not outlive it.
std::string_view text_of(const json::Value& line, std::string_view name) {
  const json::Value* v = line.find(name);
  return v && v->is_string() ? std::string_view(v->text) : std::string_view();
}

bool has_text(const json::Value& line, std::string_view name, std::string_view value) {
  const json::Value* v = line.find(name);
  return v && v->is_string() && v->text == value;
}

// Only a JSON true counts; a missing member, the number 1 or a text reads as false.
bool flag_of(const json::Value& line, std::string_view name) {
  const json::Value* v = line.find(name);
  return v && v->kind == json::Value::Kind::Bool && v->boolean;
}

bool is_gross(const json::Value& line) { return has_text(line, "section", "gross"); }

// A missing member, or one without an int64 value, counts as 0.
std::int64_t int_of(const json::Value& line, std::string_view name) {
  const json::Value* v = line.find(name);
  return v ? v->as_int64().value_or(0) : 0;
}

// Takes the refusal that checked_amount gives for an absent amount, which carries the person's
// label. error() is read without a test, so checked_amount must keep refusing nullopt.
std::unexpected<base::Refusal> person_overflow(const TaxPerson& p) {
  return std::unexpected(checked_amount(std::nullopt, p.label).error());
}

// a + b, or none on overflow.
std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<std::int64_t> sub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// The tier of "overtime:{tier}:{n}:{d}", a decimal 0 to 255.
std::optional<int> overtime_tier(std::string_view key) {
  // For "overtime:10:1:2" the text after the first colon is "10:1:2", cut at the next colon to
  // "10", giving tier 10. A key without a second colon is read to its end.
  const std::size_t first = key.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = key.substr(first + 1);
  rest = rest.substr(0, rest.find(':'));
  // Three digits at most also keep n from overflowing in the loop below.
  if (rest.empty() || rest.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 255) return std::nullopt;
  return n;
}

template <std::size_t N>
bool in(const int (&list)[N], int v) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// The tax of the table row whose range holds the base; a refusal text otherwise.
base::Outcome<std::int64_t> table_tax(const WithholdingTable& t, std::int64_t base, std::int64_t dependents) {
  const std::string column = fmt::format(kDependentsColumnTemplate, dependents);
  bool any_range = false;
  std::int64_t lowest = kOpenRangeTop;
  // The first row whose range holds the base decides; later rows are not looked at. Rows with no
  // salary cell or an unreadable range are skipped, so headings and notes between the rows do no
  // harm.
  for (const auto& record : t.table.records) {
    const std::string* cell = cell_under_header(t.table.headers, record, kMonthlySalaryColumn);
    if (!cell) continue;
    const auto range = parse_salary_range(*cell);
    if (!range) continue;
    any_range = true;
    lowest = std::min(lowest, range->low);
    // Both ends of a range belong to it.
    if (base < range->low || base > range->high) continue;
    const auto tax = cell_amount(cell_under_header(t.table.headers, record, column));
    // A missing dependents column is noticed only at the matching row, so a base below the table
    // can still give 0 without that column.
    if (!tax) return base::refuse(kSourceUnusable, kNoDependentsColumnText);
    return *tax;
  }
  if (!any_range) return base::refuse(kSourceUnusable, kNoRangeRowsText);
  // lowest is complete here because every row was passed. With ranges 80,001 to 85,000 and 90,001
  // to 95,000, a base of 70,000 owes 0, while 87,000 falls in a gap and is refused instead of
  // being taken as untaxed.
  if (base < lowest) return 0;
  return base::refuse(kSourceUnusable, kNotCoveredText);
}

// The user number must match in every case. Person ids decide only when both sides have one; if
// either lacks it, the number alone is enough.
bool belongs(std::int64_t user_no, const std::optional<std::int64_t>& record_person, const TaxPerson& p) {
  if (user_no != p.user_no) return false;
  return !(record_person && p.person_id) || *record_person == *p.person_id;
}

// The insured health amount of the month in which a bonus is paid: the person's version in
// force and insured on that month's last day (or the employment end, when earlier).
base::Outcome<std::int64_t> insured_amount_on(db::Db& db, const TaxPerson& p, std::string_view payment_date,
                                        std::optional<std::string>& employment_end, bool& end_read) {
  // A payment date without a usable month falls back to the health wage already held for the
  // person.
  if (payment_date.size() < 7 || !parse_year_month(payment_date.substr(0, 7))) return p.health_wage;
  auto days = month_first_last_day(payment_date.substr(0, 7));
  if (!days) return p.health_wage;
  // The employment end is read once per person and kept by the caller between bonuses. end_read is
  // separate from the value because no end date is a valid answer that must not cause another
  // query.
  if (!end_read) {
    auto st = db.prepare_cached("SELECT NULLIF(COALESCE(employment_end,''),'') FROM users WHERE user_no=?1");
    if (!st) return db::refused(st.error());
    if (auto b = (*st)->bind_all(p.user_no); !b) return db::refused(b.error());
    auto row = (*st)->step();
    if (!row) return db::refused(row.error());
    if (*row) employment_end = (*st)->opt_text(0);
    end_read = true;
  }
  std::string day = days->last;
  // Dates are compared as text, which works for year-month-day with leading zeros. With an
  // employment end of 2024-01-15 and a bonus paid in March 2024, the wage of 2024-01-15 is looked
  // up.
  if (employment_end && *employment_end < day) day = *employment_end;
  // An empty insured_from stands for effective_from, both in the filter and in the order. Among
  // versions already started on that day the latest start wins, then the latest effective_from,
  // then the highest id, so the choice is fixed even on ties.
  auto wage = db.query_int_cached(
      "SELECT health_wage FROM live_payroll_profiles WHERE user_no=?1 AND effective_from<=?2 "
      "AND (CASE WHEN insured_from='' THEN effective_from ELSE insured_from END)<=?2 "
      "ORDER BY (CASE WHEN insured_from='' THEN effective_from ELSE insured_from END) DESC,effective_from DESC,id DESC "
      "LIMIT 1",
      p.user_no, day);
  if (!wage) return db::refused(wage.error());
  // No matching version is not an error; the person's own health wage is used.
  return wage->value_or(p.health_wage);
}

}  // namespace

// The cutoff and the rows come from the same payload, so the monthly and the non-monthly tax rest
// on one source. Either part failing refuses the whole.
base::Outcome<WithholdingTable> read_withholding_table(std::string_view payload) {
  auto cutoff = withholding_start_salary(payload);
  if (!cutoff) return std::unexpected(cutoff.error());
  auto table = read_official_csv(payload);
  if (!table) return std::unexpected(table.error());
  return WithholdingTable{std::move(*table), *cutoff};
}

// Splits meal and overtime pay into exempt and taxable parts. Gross lines are first summed into
// meal, pool overtime, holiday overtime and overtime adjustments; the exempt amounts are then
// derived from those sums, and last a formula text is chosen to explain the result. p.items must
// not be null.
base::Outcome<TaxExempt> compute_tax_exempt(const TaxPerson& p) {
  std::int64_t meal = 0, pool = 0, pool_minutes = 0, holiday = 0, holiday_minutes = 0, adjust = 0;
  for (const json::Value& line : *p.items) {
    if (!is_gross(line)) continue;
    const std::string_view kind = text_of(line, "kind");
    const std::int64_t amount = line_amount(line);
    std::optional<std::int64_t> sum;
    // Meal adjustments join the meal total before the limit is applied, so a negative one can
    // bring a total above 3,000 back under it.
    if (kind == "meal" || (kind == "adjustment" && has_text(line, "adjustment_target", "meal"))) {
      if (!(sum = add(meal, amount))) return person_overflow(p);
      meal = *sum;
    } else if (kind == "adjustment" && has_text(line, "adjustment_target", "overtime")) {
      // Adjustments are kept apart from the pool because the holiday-only case below has to treat
      // them differently.
      if (!(sum = add(adjust, amount))) return person_overflow(p);
      adjust = *sum;
    } else if (kind == "overtime") {
      const auto tier = overtime_tier(text_of(line, "key"));
      // Overtime with an unreadable tier, or a tier in neither list, enters no sum and therefore
      // gets no exemption.
      if (!tier) continue;
      const std::int64_t minutes = int_of(line, "minutes");
      if (in(kPoolTiers, *tier)) {
        auto a = add(pool, amount), m = add(pool_minutes, minutes);
        if (!a || !m) return person_overflow(p);
        pool = *a, pool_minutes = *m;
      } else if (in(kHolidayTiers, *tier)) {
        auto a = add(holiday, amount), m = add(holiday_minutes, minutes);
        if (!a || !m) return person_overflow(p);
        holiday = *a, holiday_minutes = *m;
      }
    }
  }

  // A negative meal total exempts 0, not a negative amount, which would raise the taxable pay.
  const std::int64_t meal_exempt = std::clamp<std::int64_t>(meal, 0, kMealExemptLimit);
  std::string meal_formula;
  if (meal > kMealExemptLimit)
    meal_formula = fmt::format(kMealSplitTemplate, format_amount(meal), format_amount(meal - kMealExemptLimit));
  else if (meal > 0)
    meal_formula = fmt::format(kMealFullTemplate, format_amount(meal));

  const auto pool_with_adjust = add(pool, adjust);
  if (!pool_with_adjust) return person_overflow(p);
  std::int64_t pool_exempt = 0;
  // Positive minutes guard the division; a pool that adjustments bring to 0 or below has nothing
  // to exempt.
  if (pool_minutes > 0 && *pool_with_adjust > 0) {
    // Pay is exempt in the proportion of the limit to the actual minutes. 12,000 for 3,000 minutes
    // gives 12,000 × 2,760 ÷ 3,000 = 11,040; at 2,760 minutes or fewer the factor is 1 and all of
    // it is exempt.
    auto e = div_round_half_away(static_cast<__int128>(*pool_with_adjust) * std::min(pool_minutes, kPoolMinutesLimit),
                                 pool_minutes);
    if (!e) return person_overflow(p);
    pool_exempt = *e;
  }
  // The total below needs the holiday sum before the adjustment, as pool_with_adjust already
  // contains it and a deduction would otherwise count twice.
  const std::int64_t holiday_before = holiday;
  // Without pool minutes a deduction can only concern holiday pay. Holiday pay 5,000 and
  // adjustment -1,000 give holiday 4,000, total -1,000 + 5,000 = 4,000, and 4,000 exempt. An
  // adjustment of +1,000 is left out here: the total is 6,000, 5,000 is exempt and 1,000 is taxed.
  if (pool_minutes <= 0 && holiday_minutes > 0 && adjust < 0) {
    auto h = add(holiday, adjust);
    if (!h) return person_overflow(p);
    holiday = *h;
  }
  const auto total = add(*pool_with_adjust, holiday_before);
  const auto minutes = add(pool_minutes, holiday_minutes);
  if (!total || !minutes) return person_overflow(p);
  const std::int64_t holiday_exempt = std::max<std::int64_t>(holiday, 0);
  const auto cover = add(holiday_exempt, pool_exempt);
  if (!cover) return person_overflow(p);
  // The exemption never exceeds the pay itself. With pool 1,000, adjustment -3,000 and holiday
  // 5,000, cover is 5,000 but the total is 3,000, so 3,000 is exempt.
  const std::int64_t overtime_exempt = *total > 0 ? std::min(*total, *cover) : 0;

  const std::int64_t h = pool_minutes / 60, m = pool_minutes % 60;
  std::string formula;
  // The order of these branches matters: totals of 0 or less come first, then pay without minutes,
  // so the later ones can rely on positive minutes and a positive total. A person with no overtime
  // at all reaches the second branch with adjust 0 and keeps an empty formula.
  if (*total <= 0 && (*minutes > 0 || *total < 0)) {
    formula = fmt::format(kOvertimeNoneTemplate, format_amount(*total));
  } else if (*minutes <= 0) {
    if (adjust > 0) formula = fmt::format(kOvertimeNoMinutesTemplate, format_amount(adjust));
  } else if (holiday_minutes > 0 && pool_minutes == 0) {
    formula = fmt::format(kHolidayOnlyTemplate, format_amount(holiday_exempt),
                          adjust > 0 ? fmt::format(kHolidayAdjustTemplate, format_amount(adjust)) : std::string());
  } else if (pool_minutes <= kPoolMinutesLimit) {
    formula = holiday <= 0 ? fmt::format(kPoolWithinTemplate, h, m, format_amount(overtime_exempt))
                           : fmt::format(kPoolWithinHolidayTemplate, h, m, format_amount(*pool_with_adjust),
                                         format_amount(holiday_exempt), format_amount(overtime_exempt));
  } else {
    formula = holiday <= 0 ? fmt::format(kPoolOverTemplate, h, m, format_amount(*pool_with_adjust),
                                         format_amount(overtime_exempt))
                           : fmt::format(kPoolOverHolidayTemplate, h, m, format_amount(pool_exempt),
                                         format_amount(holiday_exempt), format_amount(overtime_exempt));
  }

  TaxExempt out;
  out.document = json::Object{
      {"meal", json::Object{{"exempt", meal_exempt}, {"formula", meal_formula}, {"rule_ref", "R2"}, {"total", meal}}},
      {"overtime", json::Object{{"exempt", overtime_exempt},
                                {"formula", formula},
                                {"holiday_8h_exempt", holiday_exempt},
                                {"minutes", *minutes},
                                {"note", kOvertimeNote},
                                {"pool46_minutes", pool_minutes},
                                {"rule_ref", "R3"},
                                {"total", *total}}},
  };
  const auto amount = add(meal_exempt, overtime_exempt);
  if (!amount) return person_overflow(p);
  out.amount = *amount;
  return out;
}

// Computes two separate taxes and adds them: one on the month's regular pay, by table or at 5 %,
// and one at 5 % on payments marked nonmonthly_5, grouped by date. Warnings are appended to the
// caller's list.
base::Outcome<Withholding> compute_withholding(const TaxPerson& p, std::int64_t tax_exempt, const WithholdingTable& table,
                                         std::vector<std::string>& warnings) {
  std::int64_t monthly_lines = 0;
  for (const json::Value& line : *p.items) {
    if (!is_gross(line) || !has_text(line, "withholding_method", "monthly_table")) continue;
    auto s = add(monthly_lines, line_amount(line));
    if (!s) return base::refuse(kAmountOverflow, fmt::format(kTotalOverflowTemplate, kMonthlyBaseLabel));
    monthly_lines = *s;
  }
  Withholding out;
  // Each step runs only if the one before did not overflow, so a single test after the last covers
  // all three.
  auto taxable = add(monthly_lines, p.base_salary);
  if (taxable) taxable = sub(*taxable, tax_exempt);
  if (taxable) taxable = sub(*taxable, p.pension_voluntary);
  if (!taxable) return person_overflow(p);
  out.monthly_taxable = *taxable;
  // Deductions may exceed the pay; the base becomes 0 so that the lookup below works on a valid
  // salary, and the warning tells the user.
  if (out.monthly_taxable < 0) {
    warnings.push_back(fmt::format(kNegativeTaxBaseTemplate, p.label));
    out.monthly_taxable = 0;
  }

  base::Outcome<std::int64_t> tax = 0;
  if (p.withholding_method == "table") {
    tax = table_tax(table, out.monthly_taxable, p.tax_dependents);
  } else if (p.withholding_method == "five_percent") {
    auto t = div_round_half_away(static_cast<__int128>(out.monthly_taxable) * 5, 100);
    if (!t) return person_overflow(p);
    tax = *t;
  } else {
    return base::refuse(base::RefusalKind::invalid_input, fmt::format(kBadMethodTemplate, p.label));
  }
  // Only table_tax can leave an error here, as the other branches return at once. For a base of
  // 200,000 or more the text is widened with advice on the top rows of the table.
  if (!tax) {
    if (out.monthly_taxable >= kHighSalary)
      return base::refuse_as(tax.error(), fmt::format(kHighSalaryTemplate, p.label, tax.error().text));
    return std::unexpected(tax.error());
  }
  // The floor acts on the rounded tax. At 5 %, a base of 40,000 gives 2,000 and nothing is
  // withheld, while 40,020 gives 2,001 and is withheld in full.
  out.monthly = *tax < kLowestWithheldTax ? 0 : *tax;

  // Payments of one date are taxed together, against the no-dependents cutoff.
  std::map<std::string, std::int64_t> by_date;
  for (const json::Value& line : *p.items) {
    const std::string_view kind = text_of(line, "kind");
    if ((kind != "earning" && kind != "bonus") || !has_text(line, "withholding_method", "nonmonthly_5")) continue;
    // A new date starts at 0. Lines without a payment date share the empty key and are summed as
    // one payment.
    std::int64_t& sum = by_date[std::string(text_of(line, "payment_date"))];
    auto s = add(sum, line_amount(line));
    if (!s) return person_overflow(p);
    sum = *s;
  }
  for (const auto& [date, sum] : by_date) {
    // A sum equal to the cutoff is taxed. With a cutoff of 90,000, two payments of 50,000 on one
    // date give 5,000 of tax; on two dates neither reaches the cutoff.
    if (sum < table.cutoff) continue;
    auto t = div_round_half_away(static_cast<__int128>(sum) * 5, 100);
    auto s = t ? add(out.nonmonthly, *t) : std::nullopt;
    if (!s) return person_overflow(p);
    out.nonmonthly = *s;
  }
  auto total = add(out.monthly, out.nonmonthly);
  if (!total) return person_overflow(p);
  out.total = *total;
  return out;
}

// Charges 2.11 % on the part of each bonus that takes the year's bonuses above four times the
// insured amount. prior must not contain the bonuses of this month's items: they are added from
// the items here and would count twice.
base::Outcome<BonusPremium> compute_bonus_supplementary_premium(db::Db& db, const TaxPerson& p, std::string_view month,
                                                          const std::vector<PriorBonus>& prior,
                                                          std::vector<std::string>& warnings) {
  struct Bonus {
    std::string date;
    std::int64_t id = 0;
    std::int64_t amount = 0;
  };
  std::vector<Bonus> bonuses;
  for (const json::Value& line : *p.items) {
    if (!has_text(line, "kind", "bonus") || !flag_of(line, "nhi_employee_bonus")) continue;
    const std::string_view date = text_of(line, "payment_date");
    // This comes before the health status test, so an undated bonus is refused even for a person
    // who would owe nothing.
    if (date.empty()) return base::refuse(base::RefusalKind::stored_invalid, fmt::format(kBonusWithoutDateTemplate, p.label));
    bonuses.push_back({std::string(date), int_of(line, "id"), line_amount(line)});
  }
  BonusPremium out;
  if (bonuses.empty()) return out;
  // Persons not insured here are charged nothing; the warning gives the sum so that it can be
  // assessed by hand.
  if (p.health_status != "standard") {
    std::int64_t sum = 0;
    for (const Bonus& b : bonuses) {
      auto s = add(sum, b.amount);
      if (!s) return person_overflow(p);
      sum = *s;
    }
    warnings.push_back(fmt::format(kBonusNotInsuredTemplate, p.label, format_amount(sum)));
    return out;
  }

  std::optional<std::string> employment_end;
  bool end_read = false;
  // Each bonus is measured against what was paid before it in the same calendar year, found anew
  // by comparing dates, so neither list needs to be sorted.
  for (const Bonus& b : bonuses) {
    const std::string_view year = std::string_view(b.date).substr(0, 4);
    std::int64_t before = 0;
    for (const PriorBonus& r : prior) {
      if (!belongs(r.user_no, r.person_id, p) || !r.payment_date.starts_with(year)) continue;
      // Payments of the same date need a fixed order or two of them could each count the other:
      // between runs the earlier run month goes first, and within this month, below, the lower id.
      if (r.payment_date < b.date || (r.payment_date == b.date && r.run_month < month)) {
        auto s = add(before, r.amount);
        if (!s) return person_overflow(p);
        before = *s;
      }
    }
    for (const Bonus& o : bonuses) {
      if (!o.date.starts_with(year)) continue;
      if (o.date < b.date || (o.date == b.date && o.id < b.id)) {
        auto s = add(before, o.amount);
        if (!s) return person_overflow(p);
        before = *s;
      }
    }
    auto insured = insured_amount_on(db, p, b.date, employment_end, end_read);
    if (!insured) return std::unexpected(insured.error());
    // The threshold follows the insured amount of the bonus's own payment month, so it can differ
    // between bonuses of one run.
    const __int128 threshold = static_cast<__int128>(*insured) * 4;
    const __int128 over_before = std::max<__int128>(static_cast<__int128>(before) - threshold, 0);
    const __int128 over_after = std::max<__int128>(static_cast<__int128>(before) + b.amount - threshold, 0);
    // The base is the growth of the excess. With 50,000 insured the threshold is 200,000; after
    // 150,000 already paid, a bonus of 100,000 moves the excess from 0 to 50,000, and 50,000 × 211
    // ÷ 10,000 = 1,055 is due. A further bonus would be charged in full up to the cap.
    const __int128 base = std::min<__int128>({over_after - over_before, b.amount, kBonusBaseCap});
    // Rounded per bonus before summing, so the total can differ from the rate applied to out.base.
    auto premium = div_round_half_away(base * kPremiumRateNumerator, kPremiumRateDenominator);
    auto sum_base = add(out.base, static_cast<std::int64_t>(base));
    auto sum_premium = premium ? add(out.employee, *premium) : std::nullopt;
    if (!sum_base || !sum_premium) return person_overflow(p);
    out.base = *sum_base;
    out.employee = *sum_premium;
  }
  return out;
}

// Adds one person to the shared premium base: salary paid this month plus payments deferred from
// earlier runs, less the insured amount. Call it once per person, because a second call would add
// the salary again. After a refusal premium may be partly updated and should be discarded.
base::Outcome<CompanySalary> compute_company_supplementary_salary(const TaxPerson& p, std::int64_t tax_exempt,
                                                            std::string_view month, EmployerPremium& premium,
                                                            std::vector<std::string>& warnings) {
  CompanySalary out;
  std::int64_t counted = 0;
  for (const json::Value& line : *p.items) {
    if (!is_gross(line) || !flag_of(line, "nhi_company_salary")) continue;
    const std::string_view date = text_of(line, "payment_date");
    const std::int64_t amount = line_amount(line);
    // month is used as a prefix, so with 2024-05 the date 2024-05-20 counts now. Undated lines
    // count as paid in this month.
    if (date.empty() || date.starts_with(month)) {
      auto s = add(counted, amount);
      if (!s) return person_overflow(p);
      counted = *s;
    } else if (amount != 0) {
      auto s = add(out.deferred, amount);
      if (!s) return person_overflow(p);
      out.deferred = *s;
      warnings.push_back(
          fmt::format(kDeferredTemplate, p.label, text_of(line, "label"), format_amount(amount), date, month));
    }
  }
  auto salary = add(counted, p.base_salary);
  if (salary) salary = sub(*salary, p.pension_voluntary);
  if (salary) salary = sub(*salary, tax_exempt);
  if (!salary) return person_overflow(p);
  out.salary = *salary;
  if (out.salary < 0) {
    warnings.push_back(fmt::format(kNegativeCompanySalaryTemplate, p.label));
    out.salary = 0;
  }

  // A record with a person id never belongs to a person without one.
  if (!premium.indexed) {
    premium.taken.assign(premium.carry_in.size(), false);
    for (std::size_t i = 0; i < premium.carry_in.size(); ++i) {
      const CrossMonthCompanySalary& r = premium.carry_in[i];
      if (r.person_id)
        premium.by_person_id[*r.person_id].push_back(i);
      else
        premium.by_user_no[r.user_no].push_back(i);
    }
    premium.indexed = true;
  }
  // Marks each record as it is taken, so it counts for one person only even if several share a
  // user number. Returns false on overflow.
  const auto take = [&](const std::vector<std::size_t>& positions) -> bool {
    for (std::size_t i : positions) {
      if (premium.taken[i]) continue;
      premium.taken[i] = true;
      auto s = add(out.carry_in, premium.carry_in[i].amount);
      if (!s) return false;
      out.carry_in = *s;
    }
    return true;
  };
  if (p.person_id)
    if (auto it = premium.by_person_id.find(*p.person_id); it != premium.by_person_id.end() && !take(it->second))
      return person_overflow(p);
  // Looked up for persons with an id as well, because records without one can be matched by user
  // number alone.
  if (auto it = premium.by_user_no.find(p.user_no); it != premium.by_user_no.end() && !take(it->second))
    return person_overflow(p);
  auto paid = add(out.salary, out.carry_in);
  if (!paid) return person_overflow(p);
  out.paid_total = *paid;

  auto carried = add(premium.carried_total, out.carry_in);
  if (!carried) return base::refuse(kAmountOverflow, kCarryOverflowText);
  premium.carried_total = *carried;
  // Only a person with standard status whose health premium is charged has an insured amount to
  // set against the pay.
  const std::int64_t insured = p.health_status == "standard" && p.health_charged ? p.health_wage : 0;
  // The share may be negative and is added as it is, so persons offset each other. Paid 60,000
  // against 50,000 insured adds 10,000, paid 40,000 against 45,000 takes off 5,000, and the base
  // is 5,000. Cutting at 0 per person would raise the premium.
  auto share = sub(out.paid_total, insured);
  auto base = share ? add(premium.base, *share) : std::nullopt;
  if (!base) return base::refuse(kAmountOverflow, kBaseOverflowText);
  premium.base = *base;
  return out;
}

// Closes the employer premium after the last person. Carried records that nobody took are added in
// full, with no insured amount against them, and each gets a warning.
base::Outcome<EmployerPremiumTotals> finish_employer_premium(EmployerPremium& premium, std::string_view month,
                                                       std::vector<std::string>& warnings) {
  for (std::size_t i = 0; i < premium.carry_in.size(); ++i) {
    // taken is still empty when no person was processed; the size test then lets every record
    // count as left over.
    if (i < premium.taken.size() && premium.taken[i]) continue;
    const CrossMonthCompanySalary& r = premium.carry_in[i];
    auto carried = add(premium.carried_total, r.amount);
    if (!carried) return base::refuse(kAmountOverflow, kCarryOverflowText);
    premium.carried_total = *carried;
    auto base = add(premium.base, r.amount);
    if (!base) return base::refuse(kAmountOverflow, kBaseOverflowText);
    premium.base = *base;
    warnings.push_back(fmt::format(kLeftoverTemplate, r.name, r.run_month, format_amount(r.amount)));
  }
  // Emptying the list keeps a second call from adding the leftovers again. No person may be added
  // afterwards, since indexed stays set and the maps still hold positions in the emptied lists.
  premium.carry_in.clear();
  premium.taken.clear();
  EmployerPremiumTotals out;
  out.carried_total = premium.carried_total;
  // The cut at 0 is made here, once, on the sum of all persons. A base of 5,000 gives 5,000 × 211
  // ÷ 10,000 = 105.5, rounded to 106.
  out.base = std::max<std::int64_t>(premium.base, 0);
  auto amount = div_round_half_away(static_cast<__int128>(out.base) * kPremiumRateNumerator, kPremiumRateDenominator);
  if (!amount) return base::refuse(kAmountOverflow, kPremiumOverflowText);
  out.premium = *amount;
  return out;
}

}  // namespace payroll
