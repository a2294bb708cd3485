// Suggested insurance and pension grades for a wage, on the approved tables of the month.
#include "http/answers.h"
#include "support/answer_text.h"
#include "payroll/grade_suggestion.h"

#include <gtest/gtest.h>

#include <string>

#include "api/payroll_routes.h"
#include "base/json.h"
#include "payroll/payroll_fixture.h"
#include "payroll/source_list.h"
#include "support/fake_catalogue.h"

namespace {

namespace json = base::json;
using testing_support::FakeCatalogue;

// Starts each test with one active version of each of the three grade tables and a minimum wage of
// 29500 a month, all in force from 2026-01-01. Tests then change one of these and ask again.
class GradeSuggestion : public payroll_test::PayrollDb {
 protected:
  void SetUp() override {
    PayrollDb::SetUp();
    for (auto key : {payroll::kLaborGradeKey, payroll::kHealthGradeKey, payroll::kLaborPensionGradeKey})
      ids[std::string(key)] = version(std::string(key), "active", "2026-01-01", true, "2026-01-01 09:00:00",
                                      std::nullopt, FakeCatalogue::table(key));
    minimum_wage("2026-01-01", 29500, 196);
  }
  void minimum_wage(const std::string& from, int monthly, int hourly) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_minimum_wages(effective_from,monthly,hourly,source_note,created_by) "
                       "VALUES(?1,?2,?3,'勞動部公告',1)",
                       from, monthly, hourly));
  }
  // An empty `to` leaves the item open-ended; both months are inclusive, so 2026-03 to 2026-03
  // covers March alone.
  void allowance(std::int64_t person, const std::string& kind, int amount, const std::string& from,
                 const std::string& to, int counts_as_wage = 1) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,from_month,"
                       "to_month,created_by) VALUES(?1,?2,'x',?3,?4,?5,?6,1)",
                       person, kind, amount, counts_as_wage, from, to));
  }
  // Goes through the same query parsing as a request, so values are percent-decoded first: %2B5
  // arrives as +5 and 30%2C000 as 30,000.
  base::Outcome<json::Value> suggest(const std::string& query) {
    auto text =
        testing_support::answer_text(payroll::suggest_insurance_grades(db, api::grade_query(http::parse_query(query))));
    if (!text) return std::unexpected(text.error());
    return *json::parse(*text);
  }
  // labour, accident, health and pension grade.
  std::vector<std::int64_t> grades(const std::string& query) {
    auto v = suggest(query);
    // The message may call error() because gtest evaluates the streamed part only when the check
    // fails; the return below then keeps the failed result from being read.
    EXPECT_TRUE(v) << query << ": " << v.error().text;
    if (!v) return {};
    const json::Value* g = v->find("grades");
    return {*g->find("labor")->as_int64(), *g->find("disaster")->as_int64(), *g->find("health")->as_int64(),
            *g->find("pension")->as_int64()};
  }
  std::string refusal(const std::string& query) {
    auto v = suggest(query);
    return v ? "<none>" : v.error().text;
  }

  std::map<std::string, std::int64_t> ids;
};

// Pins the exact text, including member order. The wage of 30000 lies between two grades and takes
// the higher one, 30300; sources names the table versions used, by the ids kept in SetUp.
TEST_F(GradeSuggestion, TheWholeAnswer) {
  auto text = testing_support::answer_text(
      payroll::suggest_insurance_grades(db, api::grade_query(http::parse_query("month=2026-03&wage=30000"))));
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_EQ(*text, R"({"allowances":0,"below_minimum_wage":false,"grades":{"disaster":30300,"health":30300,"labor":30300,)"
                   R"("pension":30300},"minimum_hourly_wage":196,"minimum_wage":29500,"month":"2026-03","ok":true,)"
                   R"("part_time":false,"sources":{"health_grade":)" +
                       std::to_string(ids["health_grade"]) + R"(,"labor_grade":)" + std::to_string(ids["labor_grade"]) +
                       R"(,"labor_pension_grade":)" + std::to_string(ids["labor_pension_grade"]) +
                       R"(},"wage_base":30000,"warnings":["職災級距：勞保上限以上取勞退表同額級距，上限 72,800（待核對官方職災分級表）"]})");
}

TEST_F(GradeSuggestion, WagesAndTheMinimumWageFloor) {
  // 100000001 is one above the highest accepted wage; 100000000 itself is answered further down
  // with the top grades.
  for (const char* bad : {"-1", "100000001", "3.5", "30%2C000", "", "abc"})
    EXPECT_EQ(refusal(std::string("month=2026-03&wage=") + bad), "薪資金額無效") << bad;
  EXPECT_EQ(refusal("month=2026-3&wage=1"), "月份格式必須為 YYYY-MM");
  EXPECT_EQ(refusal("month=2026-3&wage=x"), "薪資金額無效");  // the wage is checked first

  // Nothing earned: the floor gives the minimum wage's grades, except for the pension.
  EXPECT_EQ(grades("month=2026-03&wage=0"), (std::vector<std::int64_t>{29500, 29500, 29500, 1500}));
  EXPECT_EQ(suggest("month=2026-03&wage=0")->find("below_minimum_wage")->boolean, true);
  // Part-time: labour and pension for the wage itself, accident and health for the minimum.
  EXPECT_EQ(grades("month=2026-03&wage=12000&work_time_type=part_time"),
            (std::vector<std::int64_t>{12540, 29500, 29500, 12540}));
  auto part = suggest("month=2026-03&wage=12000&work_time_type=part_time");
  // The kind is checked first because the member can also be null, as it is when no minimum wage
  // is stored; here it must be a real false, although 12000 is far below 29500.
  EXPECT_EQ(part->find("below_minimum_wage")->kind, json::Value::Kind::Bool);
  EXPECT_FALSE(part->find("below_minimum_wage")->boolean);
  EXPECT_TRUE(part->find("part_time")->boolean);
  // Full-time below the minimum.
  EXPECT_EQ(grades("month=2026-03&wage=25000&work_time_type=full_time"),
            (std::vector<std::int64_t>{29500, 29500, 29500, 25250}));
  // Above every grade: the top of each table.
  EXPECT_EQ(grades("month=2026-03&wage=100000000"), (std::vector<std::int64_t>{45800, 72800, 313000, 150000}));
  // A leading plus sign is accepted. The labour table ends at 45800, so that grade stays there
  // while the other three rise to 50600.
  EXPECT_EQ(grades("month=2026-03&wage=%2B50000"), (std::vector<std::int64_t>{45800, 50600, 50600, 50600}));
}

TEST_F(GradeSuggestion, WithoutAMinimumWage) {
  EXPECT_EQ(db.run("DELETE FROM payroll_minimum_wages").value_or(-1), 1);
  auto v = suggest("month=2026-03&wage=25000");
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_TRUE(v->find("minimum_wage")->is_null());
  EXPECT_TRUE(v->find("minimum_hourly_wage")->is_null());
  // Null instead of false: with no minimum wage stored there is nothing to compare the wage with.
  EXPECT_TRUE(v->find("below_minimum_wage")->is_null());
  ASSERT_EQ(v->find("warnings")->array.size(), 2u);
  EXPECT_EQ(v->find("warnings")->array[1].text, "尚未設定基本工資參數，級距沒有套用基本工資下限");
  // Without the floor, labour falls to 25250, but health still gives 29500, which therefore comes
  // from the health table itself.
  EXPECT_EQ(grades("month=2026-03&wage=25000"), (std::vector<std::int64_t>{25250, 25250, 29500, 25250}));
}

// For March, 1000 and 500 count, making 1500. The other items of this person each fail on one
// condition: ended in February, a deduction, not counted as wage, or starting in April.
TEST_F(GradeSuggestion, WageCountingAllowancesOfThePerson) {
  const auto p = person(5, "王小明");
  allowance(p, "allowance", 1000, "2026-01", "");
  allowance(p, "meal", 500, "2026-03", "2026-03");
  allowance(p, "allowance", 700, "2026-01", "2026-02");  // ended the month before
  allowance(p, "deduction", 300, "2026-01", "");
  allowance(p, "allowance", 900, "2026-01", "", 0);  // does not count as wage
  allowance(p, "allowance", 800, "2026-04", "");     // starts later
  const auto retired = person(6, "前任");
  allowance(retired, "allowance", 5000, "2026-01", "");
  retire(retired);
  // Takes over number 6 from the retired person. A query for 6 must find this one, who has no
  // items, and not add the 5000 of the predecessor.
  person(6, "現任");

  struct {
    std::string user_no;
    std::int64_t allowances;
  } cases[] = {{"5", 1500}, {"%2B5", 1500}, {"abc", 0}, {"-5", 0}, {"", 0}, {"7", 0}, {"6", 0}};
  // An unusable or unknown number is no error; the wage is then graded by itself, with allowances
  // 0.
  for (const auto& c : cases) {
    auto v = suggest("month=2026-03&wage=28000&user_no=" + c.user_no);
    ASSERT_TRUE(v) << c.user_no << ": " << v.error().text;
    EXPECT_EQ(*v->find("allowances")->as_int64(), c.allowances) << c.user_no;
    EXPECT_EQ(*v->find("wage_base")->as_int64(), 28000 + c.allowances) << c.user_no;
  }
  // 28000 + 1500 is exactly 29500, a grade in the first three tables; the pension table has no
  // such grade and gives the next one, 30300.
  EXPECT_EQ(grades("month=2026-03&wage=28000&user_no=5"), (std::vector<std::int64_t>{29500, 29500, 29500, 30300}));
  // By May the meal item has ended and the April item has begun, so 1000 + 800 are left.
  EXPECT_EQ(*payroll::recurring_wage_allowances(db, p, "2026-05"), 1800);
  EXPECT_EQ(*payroll::recurring_wage_allowances(db, std::nullopt, "2026-05"), 0);
}

TEST_F(GradeSuggestion, TheMonthsTablesDecide) {
  // Starts in the middle of March, so two versions would apply within that month; the answer is a
  // refusal, not a split or a choice of one.
  version("labor_grade", "active", "2026-03-15", true);
  EXPECT_EQ(refusal("month=2026-03&wage=30000"),
            "官方資料「勞保投保薪資分級表」於 2026-03 月中有新版本；本版不會套用未核定的月中拆算，已停止試算");
  EXPECT_EQ(refusal("month=2025-12&wage=30000"),
            "官方資料「勞保投保薪資分級表」尚無已核准且適用於 2025-12 的版本；請確認版本適用起日並核准");
  // The hash is replaced together with the payload so the two still agree, and the refusal is
  // about the table's content.
  ASSERT_TRUE(db.run("UPDATE payroll_source_versions SET payload=CAST('組別,投保金額\n1,30000\n' AS BLOB),sha256=?2 "
                     "WHERE id=?1",
                     ids["health_grade"], crypto::sha256_hex("組別,投保金額\n1,30000\n")));
  // Asks for January because March is already refused over the labour table, which would hide this
  // message.
  EXPECT_EQ(refusal("month=2026-01&wage=30000"), "健保級距表沒有資料");
}

}  // namespace
