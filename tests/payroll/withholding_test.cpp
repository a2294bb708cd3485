// Tax-exempt parts, monthly and non-monthly withholding, the employee's premium on bonuses and
// the employer's premium base of one person.
#include "payroll/withholding.h"

#include <gtest/gtest.h>

#include <memory>

#include "payroll/payroll_fixture.h"
#include "support/payroll_month.h"

namespace {

namespace json = base::json;

// Checks the tax and supplementary premium figures of one person, mostly from hand-made pay lines
// and partly from an insured amount stored in a database. The small builders make the lines,
// Person holds them next to the tax inputs, and each test passes these to one calculation and
// compares amounts and exact message texts. The withholding tests share a short CSV table, while
// the BonusPremium tests need a profile in the database. The employer premium is worked out in two
// steps: the calculation for one person fills an accumulator, and a closing call turns it into the
// base and premium of the month.
json::Value line(const std::string& kind, std::int64_t amount, json::Object extra = {}) {
  extra["kind"] = kind;
  extra["amount"] = amount;
  // Gross is only the default, so a caller can pass a section such as after_tax. The kind and
  // amount, in contrast, overwrite whatever extra holds.
  if (!extra.contains("section")) extra["section"] = "gross";
  return json::Value(std::move(extra));
}

// The 4:3 ratio in the key is fixed and the amount is given separately, so nothing here ties the
// pay to the minutes. In the tests below tier 10 falls under the 46-hour limit, while tiers 20 and
// 30 stand for holiday hours outside it.
json::Value overtime(int tier, std::int64_t amount, std::int64_t minutes) {
  return line("overtime", amount, {{"key", "overtime:" + std::to_string(tier) + ":4:3"}, {"minutes", minutes}});
}

// The line carries both the premium flag and the non-monthly withholding method, so the same
// builder serves the premium tests and the withholding tests.
json::Value bonus(std::int64_t id, std::int64_t amount, const std::string& date) {
  return line("bonus", amount,
              {{"id", id}, {"payment_date", date}, {"nhi_employee_bonus", true}, {"withholding_method", "nonmonthly_5"}});
}

// The tax inputs point at the items member of the same object. Assigning a new list to items after
// construction is therefore seen by the calculation, but a copied Person would still point at the
// list of the one it was copied from.
struct Person {
  json::Array items;
  payroll::TaxPerson tax;
  Person() {
    tax.label = "王小明";
    tax.user_no = 1;
    tax.person_id = 1;
    tax.withholding_method = "table";
    tax.base_salary = 30000;
    // The insured amount sets the bonus threshold, 4 × 30,300 = 121,200, and is also what the
    // employer's base subtracts. Changing it shifts the expected premiums below.
    tax.health_wage = 30300;
    tax.health_status = "standard";
    tax.health_charged = true;
    tax.items = &items;
  }
};

// The ranges and larger amounts are quoted because their thousands separators are commas too. The
// gaps are used by the tests: nothing lies below 30,001 or above 200,000, and there is no column
// for two dependents.
const char* const kTable =
    "每月薪資所得,配偶及受扶養親屬計0人,配偶及受扶養親屬計1人\n"
    "\"30,001~88,500\",\"1,500\",0\n"
    "\"88,501~89,000\",\"2,010\",0\n"
    "\"89,001~200,000\",\"3,000\",\"2,100\"\n";

payroll::WithholdingTable table() { return *payroll::read_withholding_table(kTable); }

// Overtime is exempt in full up to 46 hours, which is 2,760 minutes, and in proportion beyond
// that. With 2,761 minutes, 10,000 × 2,760 ÷ 2,761 gives 9,996; with 3,000 minutes it gives 9,200.
// Holiday pay is added on top without using up the limit, and meals are exempt up to 3,000.
TEST(TaxExempt, OvertimePoolMealAndHolidayHours) {
  struct Case {
    const char* what;
    json::Array items;
    std::int64_t exempt;
    // Both texts are compared in full. An empty one means that the person has no line of that sort
    // that counts.
    std::string overtime_formula, meal_formula;
  } cases[] = {
      {"46 hours exactly", {overtime(10, 10000, 2760)}, 10000,
       "平日＋休息日（含國定／例假第 9 小時起）加班 46 小時 0 分，在每月 46 小時內，加班費 10,000 元全數免稅", ""},
      {"one minute over 46 hours", {overtime(10, 10000, 2761)}, 9996,
       "平日＋休息日（含國定／例假第 9 小時起）加班 46 小時 1 分，超過每月 46 小時；加班費 10,000 元 × 46 小時 ÷ "
       "實際時數＝免稅 9,996 元，其餘應稅",
       ""},
      {"holiday hours are outside the pool, lowered by a negative adjustment",
       {overtime(20, 3000, 480), line("adjustment", -500, {{"adjustment_target", "overtime"}})}, 2500,
       "國定／例假 8 小時內加發 2,500 元全數免稅（不佔每月 46 小時額度）", ""},
      {"pool and holiday together",
       {overtime(10, 10000, 3000), overtime(30, 2000, 480)}, 9200 + 2000,
       "應計 46 小時額度加班 50 小時 0 分（超過 46 小時，免稅 9,200 元）＋國定／例假 8 小時內全數免稅 2,000 元＝免稅 "
       "11,200 元，其餘應稅",
       ""},
      {"adjustment without minutes", {line("adjustment", 800, {{"adjustment_target", "overtime"}})}, 0,
       "沒有可計免稅的加班時數，加班費調整 800 元全數應稅", ""},
      {"meal up to 3,000", {line("meal", 3000)}, 3000, "", "伙食費 3,000 元，在每月 3,000 元內全數免稅"},
      {"meal of 3,001", {line("meal", 2001), line("adjustment", 1000, {{"adjustment_target", "meal"}})}, 3000, "",
       "伙食費 3,001 元，3,000 元免稅、1 元應稅"},
      {"after-tax lines count for nothing", {line("meal", 2000, {{"section", "after_tax"}})}, 0, "", ""},
  };
  for (auto& c : cases) {
    // A new Person for each case keeps lines from one case out of the next.
    Person p;
    p.items = c.items;
    auto r = payroll::compute_tax_exempt(p.tax);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text;
    EXPECT_EQ(r->amount, c.exempt) << c.what;
    EXPECT_EQ(r->document.find("overtime")->find("formula")->text, c.overtime_formula) << c.what;
    EXPECT_EQ(r->document.find("meal")->find("formula")->text, c.meal_formula) << c.what;
  }
}

// A result of up to 2,000 is not withheld under either method, which is why the table's 1,500
// comes out as 0 for a salary of 50,000. A salary below the lowest range gives 0, but one above
// the highest range stops with a message, as do a missing dependents column and an unknown method.
TEST(Withholding, MonthlyByTableOrFivePercent) {
  struct Case {
    std::string method;
    std::int64_t base, dependents, monthly;
    // Empty means that the calculation must succeed. Otherwise this is the exact refusal text, and
    // the monthly figure of the row is not looked at.
    std::string stop;
  } cases[] = {
      {"five_percent", 40000, 0, 0, ""},       // 2,000 is not withheld
      {"five_percent", 40010, 0, 2001, ""},    // 2,000.5 rounds to 2,001
      {"table", 29000, 0, 0, ""},              // below the lowest range
      {"table", 50000, 0, 0, ""},              // 1,500 is not withheld
      {"table", 95000, 0, 3000, ""},
      {"table", 95000, 1, 2100, ""},
      {"table", 95000, 2, 0, "扣繳表缺少此扶養人數欄"},
      {"table", 199999, 0, 3000, ""},
      {"table", 250000, 0, 0,
       "王小明：扣繳表沒有涵蓋此月薪範圍（月薪應稅所得達 200,000 元以上；若扣繳表無高薪「以上」級距列請更新，或改採 5% 扣繳）"},
      {"monthly", 30000, 0, 0, "王小明 的月薪扣繳方式無效"},
  };
  const auto t = table();
  for (const auto& c : cases) {
    Person p;
    p.tax.withholding_method = c.method;
    p.tax.base_salary = c.base;
    p.tax.tax_dependents = c.dependents;
    std::vector<std::string> warnings;
    auto r = payroll::compute_withholding(p.tax, 0, t, warnings);
    if (!c.stop.empty()) {
      EXPECT_FALSE(r) << c.base;
      // EXPECT_FALSE lets the test carry on after a failure, so the error is read only when there
      // is one.
      if (!r) {
        EXPECT_EQ(r.error().text, c.stop);
      }
      continue;
    }
    ASSERT_TRUE(r) << c.method << " " << c.base << ": " << r.error().text;
    EXPECT_EQ(r->monthly, c.monthly) << c.method << " " << c.base << "/" << c.dependents;
  }
}

TEST(Withholding, TaxableBaseTakesMonthlyLinesAndFloorsAtZero) {
  Person p;
  // Only the line marked monthly_table joins the salary. The base is 30,000 + 70,000 − 4,000 −
  // 1,000 = 95,000, which falls in the 89,001~200,000 range and gives 3,000; the 9,000 line is
  // left to the non-monthly part.
  p.items = {line("earning", 70000, {{"withholding_method", "monthly_table"}}),
             line("earning", 9000, {{"withholding_method", "nonmonthly_5"}})};
  p.tax.pension_voluntary = 1000;
  std::vector<std::string> warnings;
  auto r = payroll::compute_withholding(p.tax, 4000, table(), warnings);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->monthly_taxable, 30000 + 70000 - 4000 - 1000);
  EXPECT_EQ(r->monthly, 3000);

  Person low;
  low.tax.base_salary = 1000;
  // Here 1,000 − 3,000 would be −2,000, so the base is set to 0 and a warning says so.
  r = payroll::compute_withholding(low.tax, 3000, table(), warnings);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->monthly_taxable, 0);
  // The list was also passed to the first calculation, so comparing all of it shows that the
  // earlier call added no warning.
  EXPECT_EQ(warnings, std::vector<std::string>{"王小明 的月薪扣繳稅基（扣除免稅額與勞退自提後）低於 0，以 0 計"});
}

// Payments are summed by date before the cutoff of 88,501 is applied, and the 5 % is then taken on
// the whole sum. For 20 May, 40,000 + 48,501 = 88,501 gives 4,425.05, withheld as 4,425, while
// 88,500 gives nothing. Two payments of 60,000 on neighbouring dates are not added together.
TEST(Withholding, NonMonthlyPaymentsOfOneDateAreTaxedTogetherAtTheCutoff) {
  const auto nonmonthly = [](std::int64_t amount, const std::string& date, const std::string& section = "gross") {
    return line("earning", amount, {{"withholding_method", "nonmonthly_5"}, {"payment_date", date}, {"section", section}});
  };
  struct Case {
    const char* what;
    json::Array items;
    std::int64_t withheld;
  } cases[] = {
      {"one date reaching the cutoff", {nonmonthly(40000, "2026-05-20"), bonus(1, 48501, "2026-05-20")}, 4425},
      {"one date just below", {nonmonthly(40000, "2026-05-20"), nonmonthly(48500, "2026-05-20")}, 0},
      {"two dates each below", {nonmonthly(60000, "2026-05-20"), nonmonthly(60000, "2026-05-21")}, 0},
      {"any section counts", {nonmonthly(88501, "2026-05-20", "after_tax")}, 4425},
  };
  for (auto& c : cases) {
    Person p;
    p.items = c.items;
    std::vector<std::string> warnings;
    auto r = payroll::compute_withholding(p.tax, 0, table(), warnings);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->nonmonthly, c.withheld) << c.what;
    EXPECT_EQ(r->total, r->monthly + r->nonmonthly);
  }
}

// Puts person 1 in the database with an insured amount, which the premium calculation needs for
// its threshold. The warnings list belongs to the fixture and grows over all calls made within one
// test.
class BonusPremium : public payroll_test::PayrollDb {
 protected:
  void SetUp() override {
    payroll_test::PayrollDb::SetUp();
    month = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
    month->staff(1, "王小明", "2020-01-01");
    month->profile({.user_no = 1, .effective_from = "2020-01-01"});
  }
  // Bonuses of the run under test go in items, and those of other runs go in prior. A refusal is
  // recorded as a test failure and returned as −1, which no expected premium equals.
  std::int64_t premium(json::Array items, std::vector<payroll::PriorBonus> prior = {}, std::string run_month = "2026-05") {
    Person p;
    p.items = std::move(items);
    auto r = payroll::compute_bonus_supplementary_premium(db, p.tax, run_month, prior, warnings);
    EXPECT_TRUE(r) << r.error().text;
    return r ? r->employee : -1;
  }
  std::unique_ptr<testing_support::PayrollMonth> month;
  std::vector<std::string> warnings;
};

// The rate is 2.11 % and the result is rounded to whole dollars: 8,800 gives 185.68, so 186, and
// 1,000 gives 21.1, so 21. Once a bonus has passed the threshold, the next one of that year is
// charged in full, as the 20,000 giving 422 shows.
TEST_F(BonusPremium, OnlyThePartAboveFourTimesTheInsuredAmountOfTheYear) {
  // The threshold is 4 × 30,300 = 121,200.
  const payroll::PriorBonus january{1, "2026-01-15", "2026-01", 1, 121200};
  EXPECT_EQ(premium({bonus(1, 130000, "2026-05-20")}), 186);            // 8,800 above
  EXPECT_EQ(premium({bonus(1, 1000, "2026-05-20")}, {january}), 21);     // all of it
  EXPECT_EQ(premium({bonus(1, 130000, "2026-05-20"), bonus(2, 20000, "2026-05-25")}), 186 + 422);
  // January's bonus has already used up the threshold, so all 20,000,000 would be chargeable. The
  // cap leaves 10,000,000 × 2.11 % = 211,000.
  EXPECT_EQ(premium({bonus(1, 20'000'000, "2026-05-20")}, {january}), 211000);  // capped at 10,000,000
  // A bonus of the previous December does not count toward a January one.
  EXPECT_EQ(premium({bonus(1, 1000, "2027-01-05")}, {{1, "2026-12-20", "2026-12", 1, 200000}}, "2027-01"), 0);
}

// When dates are equal, the order decides which bonus uses up the threshold. The 121,200 from the
// April run comes before the May one, so the 1,000 is charged; the same amount from the June run
// comes after it, so the 1,000 is still free.
TEST_F(BonusPremium, SameDateOrderIsByRunMonthThenItemId) {
  const payroll::PriorBonus earlier_run{1, "2026-05-20", "2026-04", 1, 121200};
  const payroll::PriorBonus later_run{1, "2026-05-20", "2026-06", 1, 121200};
  EXPECT_EQ(premium({bonus(5, 1000, "2026-05-20")}, {earlier_run}), 21);
  EXPECT_EQ(premium({bonus(5, 1000, "2026-05-20")}, {later_run}), 0);
  // Item 4 comes first although it is listed second: 121,200 of it fills the threshold.
  EXPECT_EQ(premium({bonus(5, 1000, "2026-05-20"), bonus(4, 121200, "2026-05-20")}), 21);
  // Another occupant's bonus does not count.
  EXPECT_EQ(premium({bonus(5, 1000, "2026-05-20")}, {{2, "2026-01-15", "2026-01", 1, 121200}}), 0);
}

TEST_F(BonusPremium, InsuredAmountOfThePaymentMonthAndRefusals) {
  // From June the person is insured at 45,800: a July bonus sees 183,200 as its threshold.
  month->profile({.user_no = 1, .effective_from = "2026-06-01", .health_wage = testing_support::kHighGrade});
  EXPECT_EQ(premium({bonus(1, 130000, "2026-05-20")}), 186);
  EXPECT_EQ(premium({bonus(1, 130000, "2026-07-20")}), 0);

  Person p;
  // An empty payment date stops the calculation instead of falling back to the run month, because
  // the year, the order and the insured amount all depend on that date.
  p.items = {bonus(1, 1000, "")};
  auto r = payroll::compute_bonus_supplementary_premium(db, p.tax, "2026-05", {}, warnings);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "王小明 有舊獎金資料缺少實際發放日；請刪除該項目並以實際日期重新輸入");

  Person elsewhere;
  elsewhere.items = {bonus(1, 130000, "2026-05-20")};
  // Someone insured through another unit has nothing withheld here. The calculation still succeeds
  // and leaves a warning that names the bonus amount.
  elsewhere.tax.health_status = "other_unit";
  r = payroll::compute_bonus_supplementary_premium(db, elsewhere.tax, "2026-05", {}, warnings);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->employee, 0);
  EXPECT_EQ(warnings.back(),
            "王小明 健保狀態為非本單位加保，本月獎金 130,000 元未代扣個人 4 倍投保金額補充保費；若屬兼職所得達門檻請另行評估");
}

// Each person's step adds lines paid in the month to the taxable salary, puts off lines paid
// later, and claims the amounts carried in for that person. The closing step then takes in
// whatever nobody claimed, so it has to come after the last person.
TEST(CompanySalary, DeferredLinesCarryInAndTheMonthBase) {
  Person p;
  p.items = {line("earning", 5000, {{"nhi_company_salary", true}, {"payment_date", "2026-05-10"}, {"label", "加發"}}),
             line("earning", 7000, {{"nhi_company_salary", true}, {"payment_date", "2026-06-03"}, {"label", "年中獎金"}})};
  payroll::EmployerPremium premium;
  // A carried row with an identity must match the person's identity, even when the position is the
  // same. Only the row without one is matched by position alone, so 3,000 and 400 are claimed and
  // 200 stays behind.
  premium.carry_in = {{"2026-04", "王小明", 1, 1, 3000},       // this person
                      {"2026-04", "前任", 1, std::nullopt, 400},  // no identity: matched by position
                      {"2026-03", "別人", 1, 9, 200}};           // another occupant's
  std::vector<std::string> warnings;
  auto r = payroll::compute_company_supplementary_salary(p.tax, 1000, "2026-05", premium, warnings);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->salary, 5000 + 30000 - 1000);
  EXPECT_EQ(r->deferred, 7000);
  EXPECT_EQ(r->carry_in, 3000 + 400);
  EXPECT_EQ(r->paid_total, 34000 + 3400);
  // The person's paid total of 34,000 + 3,400 = 37,400, less the insured 30,300, leaves 7,100 in
  // the accumulator.
  EXPECT_EQ(premium.base, 37400 - 30300);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "王小明「年中獎金」7,000 元給付日為 2026-06-03（非 2026-05），將於給付月定稿後計入該月雇主補充保費費基"});

  auto month = payroll::finish_employer_premium(premium, "2026-05", warnings);
  ASSERT_TRUE(month);
  // The unclaimed 200 is added in full, with no insured amount set against it, and is reported in
  // a warning.
  EXPECT_EQ(month->carried_total, 3400 + 200);
  EXPECT_EQ(month->base, 7100 + 200);
  EXPECT_EQ(month->premium, 154);  // 7,300 × 2.11 % = 154.03
  EXPECT_EQ(warnings.back(), "別人 已無本月在職投保紀錄，其 2026-03 延後至本月發放之給付 200 元已全額計入本月雇主補充保費費基");
}

TEST(CompanySalary, ABaseBelowZeroWritesZero) {
  Person p;
  p.tax.base_salary = 20000;
  payroll::EmployerPremium premium;
  std::vector<std::string> warnings;
  ASSERT_TRUE(payroll::compute_company_supplementary_salary(p.tax, 0, "2026-05", premium, warnings));
  // The shortfall of 10,300 stays negative in the accumulator. Setting it to zero is left to the
  // closing step, which then yields a base and a premium of 0.
  EXPECT_EQ(premium.base, 20000 - 30300);
  auto month = payroll::finish_employer_premium(premium, "2026-05", warnings);
  ASSERT_TRUE(month);
  EXPECT_EQ(month->base, 0);
  EXPECT_EQ(month->premium, 0);
}

}  // namespace
