// The grade checks and the insurance and pension amounts of one person.
#include "payroll/insurance_contributions.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using payroll::InsuranceInputs;
using payroll::InsuranceTables;

// One wage is text with a thousands comma and the other a JSON number, so both spellings have to
// be read as amounts.
const std::string kLaborGrade = R"([{"月投保薪資":"30,300"},{"月投保薪資":45800}])";
const std::string kLaborShare =
    R"([{"投保薪資":"30,300","勞工應負擔保費金額":1000,"單位應負擔保費金額":"3,500"},)"
    R"({"投保薪資":45800,"勞工應負擔保費金額":45,"單位應負擔保費金額":"x"}])";
// Apart from ordinary ranges, this holds a row with no digits in its range, one mixing "~" and
// "至", one with a zero amount, and an open top range. In "1~9,999至4,100" the split at "至" leaves
// "1~9,999" on the left; its digits run together to 19,999, above 4,100, so the row covers no
// wage.
const std::string kPension =
    R"([{"實際工資/執行業務所得":" 1,500元以下 ","月提繳工資金額/月提繳執行業務所得金額":"1,500"},)"
    R"({"實際工資/執行業務所得":"元","月提繳工資金額/月提繳執行業務所得金額":"9"},)"
    R"({"實際工資/執行業務所得":"1,501元至3,000元","月提繳工資金額/月提繳執行業務所得金額":"3,000"},)"
    R"({"實際工資/執行業務所得":"3,001元~3,100元","月提繳工資金額/月提繳執行業務所得金額":"3,100"},)"
    R"({"實際工資/執行業務所得":"1~9,999至4,100","月提繳工資金額/月提繳執行業務所得金額":"4,100"},)"
    R"({"實際工資/執行業務所得":"45,001元至45,800元","月提繳工資金額/月提繳執行業務所得金額":45800},)"
    R"({"實際工資/執行業務所得":"72,001元至72,800元","月提繳工資金額/月提繳執行業務所得金額":"72,800"},)"
    R"({"實際工資/執行業務所得":"80,001元至80,100元","月提繳工資金額/月提繳執行業務所得金額":0},)"
    R"({"實際工資/執行業務所得":"150,001元以上","月提繳工資金額/月提繳執行業務所得金額":"150,000"}])";
const std::string kHealthGrade = "月投保金額,級距\n\"30,300\",1\n45800,2\n";
// Starts with a UTF-8 byte order mark, so the first header is found only if the mark is ignored.
const std::string kHealthShare =
    "\xEF\xBB\xBF月投保金額,本人負擔金額,本人+1眷口負擔金額,本人+2眷口負擔金額,本人+3眷口負擔金額,投保單位負擔金額\n"
    "\"30,300\",470,940,1410,1880,1458\n45800,710,1420,2130,2840,2204\n";
// The byte FF cannot occur in UTF-8. Passed as a table, it shows whether that table is read: a
// read ends in a refusal.
const std::string kGarbage = "\xFF not a table";

// The tables are given by position: labour grades, labour shares, pension, health grades, health
// shares. Tests that swap one table must keep this order.
InsuranceTables tables() { return {kLaborGrade, kLaborShare, kPension, kHealthGrade, kHealthShare}; }

// A person whose wages all match the tables above, so the grade check passes and each test changes
// just what it is about. The accident rate is in hundredths of a percent: 45,800 × 21 / 10,000 =
// 96.18, which gives 96.
InsuranceInputs standard() {
  InsuranceInputs in;
  in.name = "王小明";
  in.labor_status = in.health_status = in.pension_status = "standard";
  in.work_time_type = "full_time";
  in.employer_pension_rate = 6;
  in.disaster_rate_bp = 21;
  in.labor_wage = 30300;
  in.health_wage = 30300;
  in.pension_wage = 45800;
  in.disaster_wage = 45800;
  return in;
}

// The text after << is evaluated only when the expectation fails, so error() is not called on a
// success. After a failure the caller gets default amounts and goes on.
payroll::InsuranceAmounts amounts(const InsuranceInputs& in, std::int64_t days, bool charged = true,
                                  const InsuranceTables& t = tables()) {
  auto r = payroll::compute_insurance_contributions(in, t, days, charged);
  EXPECT_TRUE(r) << r.error().text;
  return r.value_or(payroll::InsuranceAmounts{});
}

std::string refusal(const InsuranceInputs& in, std::int64_t days = 30, bool charged = true,
                    const InsuranceTables& t = tables()) {
  auto r = payroll::compute_insurance_contributions(in, t, days, charged);
  return r ? "<none>" : r.error().text;
}

std::string check(const InsuranceInputs& in, const InsuranceTables& t = tables()) {
  auto r = payroll::check_insurance_grades(in, t);
  return r ? "" : r.error().text;
}

// Each share is share × days / 30, rounded to the nearest with halves up, and days above 30 count
// as 30. Ten days of 3,500 give 1,166.67, so 1,167; one day of 45 gives 1.5, so 2. The employer
// share "x" has no digits and counts as 0.
TEST(InsuranceAmounts, LabourSharesProrateByInsuredDays) {
  struct {
    std::int64_t wage, days, employee, employer;
  } cases[] = {{30300, 30, 1000, 3500}, {30300, 31, 1000, 3500}, {30300, 15, 500, 1750},
               {30300, 10, 333, 1167}, {30300, 20, 667, 2333}, {45800, 1, 2, 0}};
  for (const auto& c : cases) {
    auto in = standard();
    in.labor_wage = c.wage;
    const auto a = amounts(in, c.days);
    EXPECT_EQ(a.labor_employee, c.employee) << c.wage << "@" << c.days;
    EXPECT_EQ(a.labor_employer, c.employer) << c.wage << "@" << c.days;
  }
  auto in = standard();
  // No share row has this wage; the calculation takes neither the nearest grade nor zero but
  // refuses.
  in.labor_wage = 33300;
  EXPECT_EQ(refusal(in), "勞保投保級距找不到此金額；請核對人員設定");
  EXPECT_EQ(refusal(standard(), 30, true, {kLaborGrade, R"({"a":1})", kPension, kHealthGrade, kHealthShare}),
            "勞就保費率表格式無效");
}

// Rounding happens once, at the end. For 17 days the accident premium is 45,800 × 21 × 17 /
// (10,000 × 30) = 54.50, so 55; rounding the month to 96 first would give 54.4 and then 54. Day 40
// is again cut to 30.
TEST(InsuranceAmounts, PensionAndAccidentAreOneDivisionEach) {
  struct {
    std::int64_t days;
    double employer_rate, voluntary_rate;
    std::int64_t employer, voluntary, accident;
  } cases[] = {{30, 6, 2.5, 2748, 1145, 96}, {15, 6, 0, 1374, 0, 48}, {17, 6, 0, 1557, 0, 55}, {40, 6.5, 6, 2977, 2748, 96}};
  for (const auto& c : cases) {
    auto in = standard();
    in.employer_pension_rate = c.employer_rate;
    in.voluntary_pension_rate = c.voluntary_rate;
    const auto a = amounts(in, c.days);
    // The base and the insured wage stay whole monthly amounts; only the contributions shrink with
    // the days.
    EXPECT_EQ(a.pension_base, 45800);
    EXPECT_EQ(a.pension_employer, c.employer) << c.days;
    EXPECT_EQ(a.pension_voluntary, c.voluntary) << c.days;
    EXPECT_EQ(a.disaster_employer, c.accident) << c.days;
    EXPECT_EQ(a.disaster_insured_wage, 45800);
  }
  auto in = standard();
  // Not a grade in the labour table, yet accepted here: 72,800 × 21 / 10,000 = 152.88, rounded to
  // 153.
  in.disaster_wage = 72800;
  EXPECT_EQ(amounts(in, 30).disaster_employer, 153);
}

// The wage is looked up in the ranges and replaced by that row's amount, so 1,501 becomes 3,000.
// Both ends of a range belong to it. A matching row with amount 0 is refused (80,050), as is a
// wage of 0.
TEST(InsuranceAmounts, PensionRangeTexts) {
  struct {
    std::int64_t wage;
    std::string base_or_refusal;
  } cases[] = {
      {1, "1500"},         {1500, "1500"},      {1501, "3000"},   {3000, "3000"},
      // "至" is tried first and gives no range that holds 5,000; "~" would, but is not tried.
      {3050, "3100"},      {5000, "勞退月提繳級距找不到此薪資"},
      {45800, "45800"},    {80050, "勞退月提繳級距金額無效"},     {150001, "150000"},
      {9999999, "150000"}, {0, "勞退月提繳工資必須大於 0"},
  };
  for (const auto& c : cases) {
    auto in = standard();
    in.pension_wage = c.wage;
    auto r = payroll::compute_insurance_contributions(in, tables(), 30, true);
    EXPECT_EQ(r ? std::to_string(r->pension_base) : r.error().text, c.base_or_refusal) << c.wage;
  }
  auto in = standard();
  EXPECT_EQ(refusal(in, 30, true, {kLaborGrade, kLaborShare, "{}", kHealthGrade, kHealthShare}), "勞退級距表格式無效");
  // With status "none" neither the zero wage nor the unreadable table matters.
  in.pension_status = "none";
  in.pension_wage = 0;
  const auto a = amounts(in, 30, true, {kLaborGrade, kLaborShare, kGarbage, kHealthGrade, kHealthShare});
  EXPECT_EQ(a.pension_base + a.pension_employer + a.pension_voluntary, 0);
}

TEST(InsuranceAmounts, HealthPremiumsByDependents) {
  struct {
    std::int64_t dependents, employee;
  } cases[] = {{0, 470}, {1, 940}, {3, 1880}};
  for (const auto& c : cases) {
    auto in = standard();
    in.health_dependents = c.dependents;
    const auto a = amounts(in, 1);  // never prorated
    EXPECT_EQ(a.health_employee, c.employee) << c.dependents;
    EXPECT_EQ(a.health_employer, 1458);
  }
  auto in = standard();
  // The table has columns for up to three dependents; a fourth is refused instead of being charged
  // as three.
  in.health_dependents = 4;
  EXPECT_EQ(refusal(in), "健保表缺少符合眷屬數的員工負擔欄");
  // Back to 0, so the employee column is found and the absent employer column is what gets
  // refused.
  in.health_dependents = 0;
  EXPECT_EQ(refusal(in, 30, true, {kLaborGrade, kLaborShare, kPension, kHealthGrade, "月投保金額,本人負擔金額\n30300,470\n"}),
            "健保表缺少投保單位負擔欄");
  in.health_wage = 33300;
  EXPECT_EQ(refusal(in), "健保費分擔表找不到投保金額；請核對人員設定");
  // Not charged this month: nothing, and the share table is not read.
  const auto a = amounts(in, 30, false, {kLaborGrade, kLaborShare, kPension, kHealthGrade, kGarbage});
  // The health wage is still 33,300, which has no row in the share table, and even that brings no
  // refusal.
  EXPECT_EQ(a.health_employee + a.health_employer, 0);
  // The counterpart: the same unreadable table is refused once premiums are charged.
  EXPECT_EQ(refusal(standard(), 30, true, {kLaborGrade, kLaborShare, kPension, kHealthGrade, kGarbage}),
            "官方表格不是 UTF-8");
}

TEST(InsuranceAmounts, AccidentOnlyAndOtherStatuses) {
  auto in = standard();
  in.labor_status = "disaster_only";
  in.labor_wage = 12345;  // not a grade, and never looked up
  EXPECT_EQ(check(in), "");
  auto a = amounts(in, 30);
  EXPECT_EQ(a.labor_employee + a.labor_employer, 0);
  EXPECT_EQ(a.disaster_employer, 96);

  // Unlike disaster_only, which still pays the accident premium, this status drops it along with
  // the labour shares, even with a disaster wage of 45,800.
  in.labor_status = "other_unit";
  in.disaster_rate_bp = 0;  // no accident check at all
  EXPECT_EQ(check(in), "");
  a = amounts(in, 30);
  EXPECT_EQ(a.disaster_employer + a.disaster_insured_wage, 0);
}

TEST(InsuranceAmounts, AnOverflowStopsNamingThePerson) {
  auto in = standard();
  // The product, about 2.7e303, fits in a double but is far beyond a 64-bit integer, so the range
  // must be tested before the conversion.
  in.employer_pension_rate = 1e300;
  EXPECT_EQ(refusal(in), "王小明 的金額超出整數可表示範圍；已停止試算");
  in = standard();
  in.disaster_rate_bp = std::numeric_limits<std::int64_t>::max();
  // The refusal is about overflow and not the 72,800 limit: that limit belongs to the grade check,
  // which this calculation does not repeat.
  in.disaster_wage = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(refusal(in), "王小明 的金額超出整數可表示範圍；已停止試算");
}

// The first failing check supplies the text. With rate and disaster wage both 0, the rate is
// reported. A wage of 0 means not set, while -1 is merely not a grade. Pension wages must equal a
// row's amount here: 3,001 lies inside a range but is refused.
TEST(InsuranceGrades, ChecksInOrder) {
  struct Case {
    InsuranceInputs in;
    std::string refusal;
  };
  auto with = [](auto change) {
    auto in = standard();
    change(in);
    return in;
  };
  const Case cases[] = {
      {standard(), ""},
      {with([](InsuranceInputs& i) { i.disaster_rate_bp = 0, i.disaster_wage = 0; }),
       "王小明 尚未設定公司核定職災費率；為避免低估公司成本，暫停此月份試算"},
      {with([](InsuranceInputs& i) { i.disaster_wage = 0; }), "王小明 尚未設定職災投保薪資；請在人員薪資設定填寫後再試算"},
      {with([](InsuranceInputs& i) { i.disaster_wage = -1; }), "王小明 的職災投保薪資不在目前核准級距表"},
      {with([](InsuranceInputs& i) { i.disaster_wage = 31000; }), "王小明 的職災投保薪資不在目前核准級距表"},
      // Above the labour maximum, accepted as a pension grade of the same amount.
      {with([](InsuranceInputs& i) { i.disaster_wage = 72800; }), ""},
      {with([](InsuranceInputs& i) { i.labor_wage = 31000; }), "王小明 的勞保投保薪資不在目前核准級距表"},
      {with([](InsuranceInputs& i) { i.health_wage = 31000; }), "王小明 的健保投保金額不在目前核准級距表"},
      {with([](InsuranceInputs& i) { i.pension_wage = 0; }), "王小明 的勞退月提繳工資不在目前核准級距表"},
      {with([](InsuranceInputs& i) { i.pension_wage = 3001; }), "王小明 的勞退月提繳工資不在目前核准級距表"},
      {with([](InsuranceInputs& i) { i.health_status = "none", i.health_wage = 1; }), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.in), c.refusal) << c.refusal;

  // 72,801 is refused before any table is read.
  auto over = standard();
  over.disaster_wage = 72801;
  // All five tables are unreadable, so any read before the limit check would change the refusal.
  // The limit itself, 72,800, still passes above.
  EXPECT_EQ(check(over, {kGarbage, kGarbage, kGarbage, kGarbage, kGarbage}), "王小明 的職災投保薪資超過法定上限 72,800 元");
  EXPECT_EQ(check(standard(), {R"({"a":1})", kLaborShare, kPension, kHealthGrade, kHealthShare}), "勞保投保級距表格式無效");
}

}  // namespace
