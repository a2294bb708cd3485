// A person's month split into pay segments on the 30-day basis, with the grade profile, the
// insured days and the health-insurance decision.
#include "payroll/payroll_period.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "payroll/payroll_fixture.h"

namespace {

namespace json = base::json;

// One payroll_profiles row as a case describes it. Only the effective date has no default, so a
// case spells out just what differs from a monthly salary of 30000.
struct Version {
  std::string effective;
  std::int64_t base = 30000;
  std::string pay_type = "monthly";
  // A single rate serves daily and hourly pay; versions() writes it to the column that fits
  // pay_type and puts 0 in the other.
  std::int64_t rate = 0;
  // A date here can hold the insured amounts back after the pay has already changed. Left empty,
  // the version's grades count as soon as it takes effect, as the case that changes insured
  // amounts only shows with grade #2.
  std::string insured_from = "";
};

// Insurance dates for one month that override what would otherwise apply. Empty text means not
// set.
struct Override {
  std::string insured_start, insured_end;
  bool moved_out = false;
};

// Puts person 7 into the database with a hire date, salary versions and month overrides, then
// reduces the outcome of split_payroll_period to one line of text, so that a whole result can be
// compared in a single expectation.
class PayPeriods : public payroll_test::PayrollDb {
 protected:
  // Safe to call repeatedly: the person is created on the first call and later calls only change
  // the employment dates. NULLIF stores an empty text as NULL, which is how a case expresses a
  // missing hire date or an open end.
  void staff(const std::string& start, const std::string& end) {
    if (!made) person(7, "林小美");
    made = true;
    // A failed ASSERT leaves only this helper, not the calling test, which goes on and then shows
    // a wrong summary as well.
    ASSERT_TRUE(db.run("UPDATE users SET employment_start=NULLIF(?1,''),employment_end=NULLIF(?2,'') WHERE user_no=7",
                       start, end));
  }
  // Versions get the ids 1, 2, … in the order given.
  void versions(const std::vector<Version>& list) {
    // The three insured wages are fixed at 1 because these tests look at which version supplies
    // the grades, not at the amounts.
    for (const Version& v : list)
      ASSERT_TRUE(db.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,pay_type,daily_rate,hourly_rate,"
                         "labor_wage,health_wage,pension_wage,insured_from,created_by) VALUES(7,?1,?2,?3,?4,?5,1,1,1,?6,1)",
                         v.effective, v.base, v.pay_type, v.pay_type == "daily" ? v.rate : 0,
                         v.pay_type == "daily" ? 0 : v.rate, v.insured_from));
  }
  // Only inserts, so a test that tries several overrides for one month has to clear the table
  // between them.
  void month_override(const std::string& month, const Override& o) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_month_overrides(user_no,month,insured_start,insured_end,health_moved_out,"
                       "updated_by) VALUES(7,?1,?2,?3,?4,1)",
                       month, o.insured_start, o.insured_end, o.moved_out));
  }
  bool made = false;

  // One line that says everything the trial run takes from the result.
  std::string summary(const std::string& month) {
    // A successful call still has three outcomes: a person left out with a reason, no salary
    // version in effect, or a computed period. Each gets its own wording, so a case also proves
    // which of them it hit.
    auto r = payroll::split_payroll_period(db, 7, month);
    if (!r) return "error: " + r.error().text;
    if (auto* out = std::get_if<payroll::PeriodLeftOut>(&*r))
      return fmt::format("left out #{}: {}", out->profile_id.value_or(0), out->reason);
    if (std::holds_alternative<payroll::NoPayProfile>(*r)) return "no profile";
    const auto& p = std::get<payroll::PayPeriod>(*r);
    std::string text;
    for (const auto& s : p.segments)
      text += fmt::format("{}~{} {} {}d {} #{}; ", payroll::date_text(s.from), payroll::date_text(s.to), s.pay_type,
                          s.pay_days, s.amount, s.profile_id);
    // The version ids and the health note are read from the JSON document and the other values
    // from the struct, so the one line covers both forms of the result.
    std::vector<std::int64_t> ids;
    for (const auto& v : p.document.find("profile_ids")->array) ids.push_back(*v.as_int64());
    return text + fmt::format("base {} emp {} full {} ins {} {} {} ids {} pay #{} grade #{} sep {}", p.base_salary,
                              p.employed_days, p.full_month, p.insured_days, p.health_charged ? "charged" : "free",
                              p.document.find("health_note")->text, fmt::join(ids, ","), p.profile_id,
                              p.grade_profile_id, p.separation);
  }
};

// A full month is worth 30 days whatever its length. In a split monthly salary the first part
// counts calendar days and the last takes the rest: February from the 15th gives 14 + 16, and
// 36000 × 16 ÷ 30 = 19200. In a partial month the missing days come off 30, so a hire on the 2nd
// of a 31-day month leaves 29.
TEST_F(PayPeriods, MonthsSplitOnTheThirtyDayBasis) {
  const std::string charged = "charged 月底在保，健保收全月";
  struct Case {
    std::string name, start, end;
    std::vector<Version> versions;
    std::string month;
    std::string expected;
  };
  // More numbers to trace: 36001 × 15 ÷ 30 = 18000.5 rounds to 18001. Hourly parts keep their
  // calendar days, so 20 + 11 makes 31 while the employed days stay 30. Leaving on 30 March gives
  // 29 employed but 30 insured days, as the two are counted separately. Pay and grades may also
  // come from different versions, as in pay #2 with grade #1.
  const std::vector<Case> cases = {
      {"one version, February", "2023-01-01", "", {{"2023-01-01"}}, "2024-02",
       "2024-02-01~2024-02-29 monthly 30d 30000 #1; base 30000 emp 30 full true ins 30 " + charged +
           " ids 1 pay #1 grade #1 sep false"},
      {"one version, 31 days", "2023-01-01", "", {{"2023-01-01"}}, "2024-03",
       "2024-03-01~2024-03-31 monthly 30d 30000 #1; base 30000 emp 30 full true ins 30 " + charged +
           " ids 1 pay #1 grade #1 sep false"},
      {"new salary from the 16th of a 31-day month", "2023-01-01", "", {{"2023-01-01"}, {"2024-03-16", 36001}},
       "2024-03",
       "2024-03-01~2024-03-15 monthly 15d 15000 #1; 2024-03-16~2024-03-31 monthly 15d 18001 #2; base 33001 emp 30 "
       "full true ins 30 " + charged + " ids 1,2 pay #2 grade #2 sep false"},
      {"February from the 15th", "2022-01-01", "", {{"2022-01-01"}, {"2023-02-15", 36000}}, "2023-02",
       "2023-02-01~2023-02-14 monthly 14d 14000 #1; 2023-02-15~2023-02-28 monthly 16d 19200 #2; base 33200 emp 30 "
       "full true ins 30 " + charged + " ids 1,2 pay #2 grade #2 sep false"},
      {"insured amounts only: no new segment", "2023-01-01", "", {{"2023-01-01"}, {"2024-03-10"}}, "2024-03",
       "2024-03-01~2024-03-31 monthly 30d 30000 #1; base 30000 emp 30 full true ins 30 " + charged +
           " ids 1,2 pay #2 grade #2 sep false"},
      {"hired on the 10th of a 30-day month", "2024-04-10", "", {{"2024-04-10"}}, "2024-04",
       "2024-04-10~2024-04-30 monthly 21d 21000 #1; base 21000 emp 21 full false ins 21 " + charged +
           " ids 1 pay #1 grade #1 sep false"},
      {"hired on the 2nd of a 31-day month", "2024-03-02", "", {{"2024-03-02"}}, "2024-03",
       "2024-03-02~2024-03-31 monthly 29d 29000 #1; base 29000 emp 29 full false ins 29 " + charged +
           " ids 1 pay #1 grade #1 sep false"},
      {"left on the 30th of a 31-day month", "2023-01-01", "2024-03-30", {{"2023-01-01"}}, "2024-03",
       "2024-03-01~2024-03-30 monthly 29d 29000 #1; base 29000 emp 29 full false ins 30 free "
       "2024-03-30 退保（月中），健保本月不收 ids 1 pay #1 grade #1 sep true"},
      {"monthly, then hourly from the 21st", "2023-01-01", "",
       {{"2023-01-01"}, {"2024-03-21", 0, "hourly", 200}}, "2024-03",
       "2024-03-01~2024-03-20 monthly 20d 20000 #1; 2024-03-21~2024-03-31 hourly 11d 0 #2; base 20000 emp 30 "
       "full true ins 30 " + charged + " ids 1,2 pay #2 grade #2 sep false"},
      {"part-time pays by the hour", "2023-01-01", "", {{"2023-01-01", 0, "part_time", 190}}, "2024-03",
       "2024-03-01~2024-03-31 hourly 31d 0 #1; base 0 emp 30 full true ins 30 " + charged +
           " ids 1 pay #1 grade #1 sep false"},
      {"A pays, B's grades start next month", "2023-01-01", "",
       {{"2024-02-01", 30000, "monthly", 0, "2024-02-01"}, {"2024-03-01", 32000, "monthly", 0, "2024-04-01"}},
       "2024-03",
       "2024-03-01~2024-03-31 monthly 30d 32000 #2; base 32000 emp 30 full true ins 30 " + charged +
           " ids 1,2 pay #2 grade #1 sep false"},
      {"no hire date", "", "", {{"2024-01-01"}}, "2024-03",
       "left out #1: 尚未設定到職日，無法判斷本月在職天數；請在人員資料補上到職日"},
      {"first version after the hire date", "2024-03-05", "", {{"2024-03-10"}}, "2024-03",
       "left out #1: 2024-03-05～2024-03-09 沒有薪資設定（第一個版本 2024-03-10 才生效）；請把新人薪資設定的生效日改為到職日"},
      {"only later versions", "2023-01-01", "", {{"2024-04-01"}}, "2024-03", "no profile"},
      {"a stored date that is no date is left out", "2023-01-01", "", {{"2024-3-1"}}, "2024-03", "no profile"},
      {"bad month", "2023-01-01", "", {{"2023-01-01"}}, "2024-13", "error: 月份格式必須為 YYYY-MM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing sqlite_sequence as well restarts the automatic ids at 1. With the rows alone
    // deleted, the numbering would run on from the previous case and the #1 and #2 in the expected
    // texts would no longer match.
    ASSERT_TRUE(db.exec("DELETE FROM payroll_profiles; DELETE FROM sqlite_sequence WHERE name='payroll_profiles';"));
    staff(c.start, c.end);
    versions(c.versions);
    EXPECT_EQ(summary(c.month), c.expected);
  }
}

// Insured days and the health decision are separate results. Cover from the 15th gives 30 - 14 =
// 16 days and the full health charge, since the person is insured at month end. Cover to the 20th
// gives 20 days and no charge, and moving out on the last day keeps 30 days but still frees the
// month.
TEST_F(PayPeriods, InsuredDaysAndHealthFollowTheMonthOverride) {
  struct Case {
    std::string name;
    Override o;
    std::string expected;  // insured days and the health decision
  };
  const std::vector<Case> cases = {
      {"insured from the 15th", {"2024-03-15", ""}, "ins 16 charged 月底在保，健保收全月"},
      {"insurance ends on the 20th", {"", "2024-03-20"}, "ins 20 free 2024-03-20 退保（月中），健保本月不收"},
      {"moved out on the last day", {"", "2024-03-31", true}, "ins 30 free 月底當日已轉出，健保本月不收"},
      {"insured only from next month", {"2024-04-02", ""}, "ins 0 free 本月未加保，健保不收"},
      {"ends before it starts", {"2024-03-20", "2024-03-10"}, "ins 0 free 本月退保早於加保日，健保不收"},
      {"texts that are no dates count as unset", {"soon", "2024/03/20"}, "ins 30 charged 月底在保，健保收全月"},
  };
  // Person and salary stay the same for all cases; only the override row is replaced in the loop,
  // so any difference in the result comes from it.
  staff("2023-01-01", "");
  versions({{"2023-01-01"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db.exec("DELETE FROM payroll_month_overrides"));
    month_override("2024-03", c.o);
    const std::string line = summary("2024-03");
    // Cuts out the part from the insured days up to the version ids. The failure message still
    // prints the whole line, because the segments before it help to explain a wrong decision.
    const auto at = line.find("ins ");
    EXPECT_EQ(line.substr(at, line.find(" ids") - at), c.expected) << line;
  }
}

// Pins the complete stored text, so adding, renaming or reformatting a member shows up here. The
// keys are in alphabetical order at each level.
TEST_F(PayPeriods, TheStoredPeriodDocument) {
  staff("2023-01-01", "");
  // The second version has a base salary of 36000 but is paid by the day. Its segment therefore
  // has amount 0 and 16 calendar days, and the period's base_salary is just the monthly part,
  // 30000 × 15 ÷ 30 = 15000.
  versions({{"2023-01-01"}, {"2024-03-16", 36000, "daily", 1500}});
  // An override row with empty dates changes no days, yet its values still appear in the document
  // under overrides.
  month_override("2024-03", {"", "", false});
  auto r = payroll::split_payroll_period(db, 7, "2024-03");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(json::dump(std::get<payroll::PayPeriod>(*r).document),
            R"({"base_salary":15000,"employed_days":30,"full_month":true,"grade_profile_id":2,"health_charged":true,)"
            R"("health_note":"月底在保，健保收全月","insured_days":30,"insured_from":"2023-01-01","insured_to":null,)"
            R"("overrides":{"health_moved_out":false,"insured_end":"","insured_start":"","leave_prepaid":false},)"
            R"("profile_id":2,"profile_ids":[1,2],"rule_ref":"R5、R6","segments":[{"amount":15000,"base_salary":30000,)"
            R"("formula":"月薪 30000 × 15 日 ÷ 30","from":"2024-03-01","pay_days":15,"pay_type":"monthly",)"
            R"("profile_id":1,"rate":0,"to":"2024-03-15"},{"amount":0,"base_salary":36000,)"
            R"("formula":"日薪 1500 元，依出勤日數計薪（見應發項目），沒有月薪本薪","from":"2024-03-16","pay_days":16,)"
            R"("pay_type":"daily","profile_id":2,"rate":1500,"to":"2024-03-31"}],"separation":false,)"
            R"("work_from":"2024-03-01","work_to":"2024-03-31"})");
}

// February 2024 has 29 days but pays the full 41000, and the formula must then say that nothing
// was prorated instead of showing a 30 ÷ 30 calculation.
TEST_F(PayPeriods, AWholeMonthSaysItIsNotProrated) {
  staff("2023-01-01", "");
  versions({{"2023-01-01", 41000}});
  auto r = payroll::split_payroll_period(db, 7, "2024-02");
  ASSERT_TRUE(r);
  // The reference points into the document held by r, so r has to outlive it.
  const json::Value& seg = std::get<payroll::PayPeriod>(*r).document.find("segments")->array.at(0);
  EXPECT_EQ(seg.find("formula")->text, "全月在職，月薪 41000 元不折算");
}

// An unknown person is an error of kind storage, not one of the regular outcomes such as being
// left out, so callers see it as a failed read.
TEST_F(PayPeriods, AMissingPersonIsTheDatabaseError) {
  auto r = payroll::split_payroll_period(db, 99, "2024-03");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::RefusalKind::storage);
}

TEST(PayPeriodHelpers, ProratingAndSegmentNames) {
  // The days are capped at 30, so 31 days pay 1000 and not 1033. One day of 1000 is 33.33 and
  // gives 33, with the same size for a negative amount.
  EXPECT_EQ(payroll::prorate_by_30(1000, 15), 500);
  EXPECT_EQ(payroll::prorate_by_30(1000, 31), 1000);
  EXPECT_EQ(payroll::prorate_by_30(1000, 1), 33);
  EXPECT_EQ(payroll::prorate_by_30(-1000, 1), -33);
  EXPECT_EQ(payroll::prorate_by_30(15, 1), 1);  // 0.5 rounds away from zero

  EXPECT_TRUE(payroll::is_monthly_pay("monthly"));
  EXPECT_FALSE(payroll::is_monthly_pay("Monthly"));

  const auto day = [](int y, unsigned m, unsigned d) {
    return base::Date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  };
  // Only the start dates are set, since the key and the label are built from nothing else in a
  // segment.
  std::vector<payroll::PaySegment> two(2);
  two[0].from = day(2024, 5, 1);
  two[1].from = day(2024, 5, 16);
  // The first segment keeps the plain key, so a month without a split has the same line keys as
  // before any change of salary. Later segments add their start date, which keeps the keys of one
  // month distinct.
  EXPECT_EQ(payroll::segment_line_key("base", two, 0), "base");
  EXPECT_EQ(payroll::segment_line_key("base", two, 1), "base@2024-05-16");
  EXPECT_EQ(payroll::segment_line_label("本薪", two, 1), "本薪（5/16 起）");
  EXPECT_EQ(payroll::segment_line_label("本薪", {two[0]}, 0), "本薪");
}

}  // namespace
