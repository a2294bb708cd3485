// Grade lists, the occupational-accident grades, picking a grade and the membership checks.
#include "payroll/payroll_grades.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using payroll::GradeList;

TEST(GradeLists, ReadFromJsonTables) {
  // The rows cover the kept and the dropped forms: "27,470" is read with its comma as 27470, the
  // second 28800 is merged, and 0, -5, 1.5, a row without the member, a plain text and a wage that
  // is no number are passed over without failing the whole table.
  auto labor = payroll::grade_amounts_from_json(
      R"([{"月投保薪資":"27,470"},{"月投保薪資":28800},{"月投保薪資":28800},{"月投保薪資":0},{"月投保薪資":-5},)"
      R"({"月投保薪資":1.5},{"x":1},"text",{"月投保薪資":"無"}])",
      payroll::kLaborInsuredWageMember);
  ASSERT_TRUE(labor) << labor.error().text;
  EXPECT_EQ(*labor, (GradeList{27470, 28800}));
  // A leading mark is read as if absent.
  auto marked = payroll::grade_amounts_from_json("\xEF\xBB\xBF[{\"月投保薪資\":30300}]", payroll::kLaborInsuredWageMember);
  ASSERT_TRUE(marked);
  EXPECT_EQ(*marked, (GradeList{30300}));

  // The top level has to be an array. A well-formed object gets the fixed format text, and JSON
  // that breaks off early fails as well, unlike a bad row, which is merely skipped.
  EXPECT_EQ(payroll::grade_amounts_from_json(R"({"a":1})", "x").error().text, "官方級距表格式無效");
  EXPECT_FALSE(payroll::grade_amounts_from_json("[1,", "x"));
  auto bad = payroll::grade_amounts_from_json("[\xFF]", "x");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text.find("UTF-8"), std::string::npos) << bad.error().text;
}

TEST(GradeLists, HealthGradesFromTheCsvTable) {
  // Row 2 has no second cell and is skipped. Row 4 repeats 27470 after 28800, so the expected list
  // needs both the sorting and the merging done by normalize_grade_list.
  auto t = payroll::read_official_csv("組別,月投保金額\n1,\"27,470\"\n2\n3,28800\n4,27470\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(payroll::normalize_grade_list(payroll::health_grade_amounts(*t)), (GradeList{27470, 28800}));
  // This header lacks the 月投保金額 column. That gives an empty list, not an error, and the refusal
  // comes only when pick_grade is asked to choose from it.
  auto none = payroll::read_official_csv("組別,投保金額\n1,27470\n");
  const GradeList empty = payroll::normalize_grade_list(payroll::health_grade_amounts(*none));
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(payroll::pick_grade(empty, 30000, payroll::kHealthLabel).error().text, "健保級距表沒有資料");
}

TEST(GradeLists, OccupationalAccidentGrades) {
  const GradeList labor = {27470, 30300, 45800};
  const GradeList pension = {1500, 30300, 45800, 48200, 72800, 72801, 150000};
  // Pension grades extend the labour list up to and including 72800: 48200 and 72800 join, 72801
  // and 150000 do not. The low 1500 is dropped while labour grades exist, but stays when the
  // labour list is empty.
  EXPECT_EQ(payroll::normalize_grade_list(payroll::disaster_grade_amounts(labor, pension)),
            (GradeList{27470, 30300, 45800, 48200, 72800}));
  EXPECT_EQ(payroll::normalize_grade_list(payroll::disaster_grade_amounts({}, pension)),
            (GradeList{1500, 30300, 45800, 48200, 72800}));
}

TEST(GradeLists, PickingAGrade) {
  const GradeList g = {27470, 28800, 30300};
  struct {
    // The pick is the lowest grade not below the amount, so 30000 gives 30300 and 28800 matches
    // itself. Amounts past either end get the nearest grade: 99999 gives the top one, 0 and -1 the
    // bottom one.
    std::int64_t amount, grade;
  } cases[] = {{30000, 30300}, {28800, 28800}, {99999, 30300}, {0, 27470}, {-1, 27470}};
  for (const auto& c : cases) EXPECT_EQ(*payroll::pick_grade(g, c.amount, payroll::kLaborLabel), c.grade) << c.amount;
  EXPECT_EQ(payroll::pick_grade({}, 1, payroll::kLaborLabel).error().text, "勞保級距表沒有資料");
}

TEST(GradeMembership, ExactRowsAndFormats) {
  const std::string labor = R"([{"月投保薪資":"28,800"},{"月投保薪資":30300}])";
  EXPECT_TRUE(*payroll::labor_grade_listed(labor, 28800));
  // Membership is exact and never moves up to the next grade as pick_grade does, so 28801 is not
  // listed although 30300 lies above it.
  EXPECT_FALSE(*payroll::labor_grade_listed(labor, 28801));
  // Labour has no shortcut for 0, so a row without the member matches 0.
  EXPECT_TRUE(*payroll::labor_grade_listed(R"([{"x":1}])", 0));
  EXPECT_EQ(payroll::labor_grade_listed(R"({"a":1})", 1).error().text, "勞保投保級距表格式無效");

  const std::string pension = R"([{"月提繳工資金額/月提繳執行業務所得金額":"1,500"},{"x":1}])";
  EXPECT_TRUE(*payroll::pension_grade_listed(pension, 1500));
  // The second row has no amount member, yet 0 is answered with false here, where the labour check
  // would match such a row.
  EXPECT_FALSE(*payroll::pension_grade_listed(pension, 0));
  // An object payload fails only for a positive amount.
  EXPECT_FALSE(*payroll::pension_grade_listed(R"({"a":1})", 0));
  EXPECT_EQ(payroll::pension_grade_listed(R"({"a":1})", 1500).error().text, "勞退級距表格式無效");
}

TEST(GradeHelpers, CheckedAmountsAndLineAmounts) {
  EXPECT_EQ(*payroll::checked_amount(5, "x"), 5);
  // The second argument opens the refusal text, so the reader sees whose amount left the integer
  // range.
  EXPECT_EQ(payroll::checked_amount(std::nullopt, "王小明").error().text, "王小明 的金額超出整數可表示範圍；已停止試算");
  EXPECT_EQ(payroll::line_amount(*base::json::parse(R"({"amount":-12})")), -12);
  // An amount stored as text is not converted: it counts as 0, as does a line that is not an
  // object.
  EXPECT_EQ(payroll::line_amount(*base::json::parse(R"({"amount":"12"})")), 0);
  EXPECT_EQ(payroll::line_amount(*base::json::parse(R"([1])")), 0);
}

}  // namespace
