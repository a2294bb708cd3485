// One person's computation as a whole: the close gate, the warnings, the order of the lines,
// whose rows count, what reaches the monthly rate, and the stops on amounts beyond 64 bits.
#include <limits>

#include "payroll_derive/person_pay_fixture.h"

namespace {

using payroll_derive_test::Month;
using payroll_derive_test::segment;

// Exercises the whole derivation for one person, from the attendance close and stored items to pay
// lines, warnings and the wage base. Each test starts from month(), which takes the rules stored
// in the database, changes a few fields, and reads the outcome by line key. Keys carry the tier
// and ratio of overtime, plus the start date when a line belongs to a later segment. Database rows
// persist within a test, so tests that compute several times remove the rows that would spill
// over.
class PersonPay : public payroll_derive_test::PersonPayTest {
 protected:
  Month month() {
    Month m;
    auto rules = payroll::load_payroll_rules(db);
    // A fatal assertion cannot be used in a function that returns a value, so a failed load is
    // recorded and the Month keeps its default rules.
    EXPECT_TRUE(rules);
    if (rules) m.rules = *rules;
    return m;
  }
  // A missing line and an amount that is not an integer both come back as −1, so neither passes
  // for a real amount.
  std::int64_t amount_of(const payroll_derive::PersonPay& pay, const std::string& key) {
    const auto* l = line(pay, key);
    return l ? l->find("amount")->as_int64().value_or(-1) : -1;
  }
};

TEST_F(PersonPay, CloseGateStopsNonMonthlyAndWarnsLeavers) {
  Month daily = month();
  daily.with_close = false;
  // One daily segment is enough to stop the calculation, even next to a monthly one, because its
  // pay can only come from attendance.
  daily.segments = {segment("monthly", 30000), segment("daily", 1500, "2025-03-16")};
  auto stopped = compute(daily);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text,
            "王小明 是日薪或時薪，但本月考勤月結不是新版（v3），無法依出勤推導工資；請重開考勤並重新月結後再試算");

  Month leaver = month();
  // A person paid monthly is still computed without a close. Recurring items and the wage base of
  // 30,000 + 3,000 are there, attendance is ignored, and the leaver gets a warning that unused
  // annual leave was not derived.
  leaver.with_close = false;
  leaver.leaving = true;
  leaver.add_day("2025-03-03").overtime = 60;  // ignored without a close
  recurring("allowance", "職務加給", 3000, true, false);
  auto pay = compute(leaver);
  ASSERT_TRUE(pay);
  EXPECT_EQ(keys(*pay), std::vector<std::string>{"recurring:" + std::to_string(last_item)});
  EXPECT_EQ(pay->warnings, std::vector<std::string>{
                               "王小明 本月離職，但考勤月結不是新版（v3），特休未休工資沒有推導；請以調整列輸入或重開考勤重結"});
  EXPECT_EQ(pay->wage_base, 33000);

  // The item is still stored, so the only change is the flag: without leaving there is nothing to
  // warn about.
  leaver.leaving = false;
  pay = compute(leaver);
  ASSERT_TRUE(pay);
  EXPECT_TRUE(pay->warnings.empty());
}

TEST_F(PersonPay, PeriodWithoutSegmentsYieldsRecurringLinesOnly) {
  Month m = month();
  // With no segment there is no wage to price overtime or leave from. The 60 minutes produce no
  // line, and the wage base consists of the meal allowance alone.
  m.segments.clear();
  m.leaving = true;
  m.add_day("2025-03-03").overtime = 60;
  recurring("meal", "伙食津貼", 2400, true, false);
  auto pay = compute(m);
  ASSERT_TRUE(pay) << pay.error().text;
  EXPECT_EQ(keys(*pay), std::vector<std::string>{"recurring:" + std::to_string(last_item)});
  EXPECT_EQ(pay->wage_base, 2400);
}

TEST_F(PersonPay, WarningsNameThePersonAndTheDays) {
  Month m = month();
  // Worked on a public holiday without an overtime request: for monthly pay the extra day is
  // granted, and a warning asks for the calendar to be checked.
  m.add_day("2025-03-05", "holiday").worked = 480;
  auto pay = compute(m);
  ASSERT_TRUE(pay);
  EXPECT_EQ(pay->warnings, std::vector<std::string>{"王小明 在 2025-03-05 國定假日有排班出勤但未提加班單，已依勞基法第 39 "
                                                    "條加發 1 日；若已調移假日請於行事曆調整"});

  Month daily = month();
  daily.segments = {segment("daily", 1500)};
  daily.add_day("2025-03-05", "holiday").worked = 480;
  pay = compute(daily);
  ASSERT_TRUE(pay);
  EXPECT_TRUE(pay->warnings.empty());
  // Daily pay grants the same extra day, here the full rate of 1,500, but without the warning.
  EXPECT_EQ(amount_of(*pay, "overtime:20:1:1"), 1500);

  Month hourly = month();
  hourly.segments = {segment("hourly", 200)};
  // Punches with neither a schedule nor approved overtime are not paid. The days are gathered into
  // one warning; 10 March is missing from it because it has a schedule.
  hourly.add_day("2025-03-05").observed = 300;
  hourly.add_day("2025-03-08", "rest").observed = 200;
  auto& scheduled = hourly.add_day("2025-03-10");
  scheduled.observed = 300;
  scheduled.scheduled = 480;
  hourly.add_day("2025-03-12").observed = 300;
  pay = compute(hourly);
  ASSERT_TRUE(pay);
  EXPECT_EQ(pay->warnings, std::vector<std::string>{"王小明 在 03/05、03/08、03/12 有打卡但沒有排班也沒有核准加班，未計入出勤"
                                                    "工資；請補排班或核准加班後重新月結"});
}

// The days are added out of date order, so the expected sequence cannot come from insertion. Lines
// are sorted by tier and, within a tier, by segment. The 150-minute days reach the second tier,
// while the 30 minutes on 17 March stay in the first and carry the date of the second segment.
TEST_F(PersonPay, RecurringLinesComeFirstAndTiersKeepTheirRankOrder) {
  Month m = month();
  m.segments = {segment("monthly", 30000), segment("monthly", 30000, "2025-03-16")};
  m.add_day("2025-03-20", "holiday").worked = 480;
  m.add_day("2025-03-05", "holiday").worked = 480;
  m.add_day("2025-03-08", "rest").overtime = 150;
  m.add_day("2025-03-03").overtime = 150;
  m.add_day("2025-03-17").overtime = 30;
  recurring("allowance", "交通津貼", 1000, false, false);
  auto pay = compute(m);
  ASSERT_TRUE(pay);
  const std::string item = "recurring:" + std::to_string(last_item);
  EXPECT_EQ(keys(*pay), (std::vector<std::string>{item, "overtime:0:4:3", "overtime:0:4:3@2025-03-16",
                                                  "overtime:1:5:3", "overtime:10:4:3", "overtime:11:5:3",
                                                  "overtime:20:1:1", "overtime:20:1:1@2025-03-16"}));
  EXPECT_EQ(payroll_derive::pay_line_rank(*line(*pay, "overtime:20:1:1@2025-03-16")), 1201);
}

TEST_F(PersonPay, OnlyThePersonsRowsWithinServiceCount) {
  Month m = month();
  m.first = "2025-03-05";
  m.last = "2025-03-20";
  m.add_day("2025-03-04").overtime = 60;  // before service
  m.add_day("2025-03-21").overtime = 60;  // after service
  m.add_day("2025-3-10").overtime = 60;   // not a canonical date
  m.add_day("2025-03-10").overtime = 60;
  auto& other = m.add_day("2025-03-11");
  other.user_no = 2;
  other.overtime = 60;
  auto& earlier_occupant = m.add_day("2025-03-12");
  // An identity that differs from the person's own, at the same position: the row belongs to
  // someone else who held it.
  earlier_occupant.person_id = id + 100;
  earlier_occupant.overtime = 60;
  auto& same = m.add_day("2025-03-13");
  same.person_id = id;
  same.overtime = 60;
  auto pay = compute(m);
  ASSERT_TRUE(pay);
  // Two days of 60 minutes remain: 10 March, which has no identity and matches by position, and 13
  // March, whose identity is the person's own.
  EXPECT_EQ(line(*pay, "overtime:0:4:3")->find("minutes")->as_int64(), 120);
}

TEST_F(PersonPay, RecurringItemsOfTheMonthAndTheWageSum) {
  recurring("allowance", "職務加給", 6000, true, true);                          // full amount to the rate
  recurring("deduction", "福利金", 500, true, false);                            // never to the rate
  recurring("allowance", "舊津貼", 700, true, false, "2024-01", "2025-02");       // ended
  recurring("allowance", "新津貼", 800, true, false, "2025-03", "2025-03");       // last month
  recurring("allowance", "下月津貼", 900, true, false, "2025-04");                // not yet
  Month m = month();
  // Half a month of service prorates the line of the first item to 6,000 × 15 ÷ 30 = 3,000, yet
  // its full 6,000 still counts toward the rate.
  m.full_month = false;
  m.employed_days = 15;
  m.add_day("2025-03-03").overtime = 60;
  auto pay = compute(m);
  ASSERT_TRUE(pay);
  // The sum is 30,000 + 6,000 + 800. The deduction is left out although it is marked as wage, and
  // the ended and future items are not in force.
  EXPECT_EQ(pay->wage_base, 36800);
  // 36,800 × 60 × 4 ÷ (3 × 14,400)
  EXPECT_EQ(amount_of(*pay, "overtime:0:4:3"), 204);
  std::vector<std::string> labels;
  for (const auto& l : pay->lines)
    if (l.find("key")->text.starts_with("recurring:")) labels.push_back(l.find("label")->text);
  // Lines follow the order in which the items were stored. The keys 1 and 2 used below rely on the
  // table being empty at the start of the test.
  EXPECT_EQ(labels, (std::vector<std::string>{"職務加給", "福利金", "新津貼"}));
  const auto* deduction = line(*pay, "recurring:2");
  ASSERT_NE(deduction, nullptr);
  EXPECT_EQ(deduction->find("section")->text, "after_tax");
  EXPECT_EQ(deduction->find("counts_as_wage"), nullptr);
  EXPECT_EQ(line(*pay, "recurring:1")->find("amount")->as_int64(), 3000);

  // Without a person identity there are no items and no wage sum.
  Month none = month();
  doc = none.close.document();
  index = payroll_derive::index_close_snapshot(doc);
  // Called directly because compute always passes the identity. Items are looked up by identity,
  // so the ones stored above do not appear here.
  auto bare = payroll_derive::compute_person_payroll(db, "2025-03", &index, 1, std::nullopt, none.period(), kName,
                                                     none.rules);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->lines.empty());
  EXPECT_EQ(bare->wage_base, 30000);
}

// Scheduled holiday time goes to holiday pay, and an hourly worker's time beyond the schedule goes
// to work pay: 480 worked with 240 scheduled splits into 240 and 240. Holiday time past eight
// hours is in neither, so 600 worked on a 480 schedule leaves 480 and 0. An unscheduled holiday or
// a regular day off with overtime yields at most 480 minutes of work pay, while an ordinary long
// day keeps all 540.
TEST_F(PersonPay, WorkPayOfDailyAndHourlyDays) {
  struct Case {
    const char* name;
    std::string pay_type, kind;
    std::optional<std::int64_t> scheduled, worked, overtime;
    std::int64_t worked_minutes, holiday_minutes;
  } cases[] = {
      {"a long working day is not capped", "hourly", "weekday", 480, 540, {}, 540, 0},
      {"daily holiday paid on its schedule", "daily", "holiday", 480, 480, {}, 0, 480},
      {"hourly holiday worked beyond its schedule", "hourly", "holiday", 240, 480, {}, 240, 240},
      {"hourly holiday worked past a day", "hourly", "holiday", 480, 600, {}, 0, 480},
      {"unscheduled holiday without a neighbour pays the work", "daily", "holiday", {}, 600, {}, 480, 0},
      {"regular day off with overtime", "hourly", "regular_off", {}, {}, 600, 480, 0},
      {"regular day off without overtime", "hourly", "regular_off", {}, 300, {}, 0, 0},
      {"rest day", "hourly", "rest", 0, 300, {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Month m = month();
    // A daily wage of 1,440 over eight hours equals 180 an hour, so both pay types cost 3 a
    // minute.
    m.segments = {segment(c.pay_type, c.pay_type == "daily" ? 1440 : 180)};
    auto& d = m.add_day("2025-03-05", c.kind);
    d.scheduled = c.scheduled;
    d.worked = c.worked;
    d.overtime = c.overtime;
    auto pay = compute(m);
    ASSERT_TRUE(pay) << pay.error().text;
    const auto* work = line(*pay, "work_pay");
    const auto* holiday = line(*pay, "holiday_pay");
    // No line counts as 0 minutes, which lets a single table cover the days that pay nothing.
    EXPECT_EQ(work ? *work->find("minutes")->as_int64() : 0, c.worked_minutes);
    EXPECT_EQ(holiday ? *holiday->find("minutes")->as_int64() : 0, c.holiday_minutes);
  }

  Month two = month();
  // Each day is priced by the segment in force on its date: 480 minutes at the daily rate give
  // 1,440, and 240 minutes at 180 an hour give 720. The first segment's key has no date, the later
  // one's does, and both labels name their start.
  two.segments = {segment("daily", 1440), segment("hourly", 180, "2025-03-16")};
  two.add_day("2025-03-05").worked = 480;
  two.add_day("2025-03-20").worked = 240;
  auto pay = compute(two);
  ASSERT_TRUE(pay);
  EXPECT_EQ(line(*pay, "work_pay")->find("label")->text, "出勤工資（3/1 起）");
  EXPECT_EQ(amount_of(*pay, "work_pay"), 1440);
  EXPECT_EQ(line(*pay, "work_pay@2025-03-16")->find("label")->text, "出勤工資（3/16 起）");
  EXPECT_EQ(amount_of(*pay, "work_pay@2025-03-16"), 720);

  Month monthly = month();
  // The same unscheduled punches that warn for hourly pay are ignored here, since a monthly wage
  // does not depend on them.
  monthly.add_day("2025-03-05").observed = 300;
  pay = compute(monthly);
  ASSERT_TRUE(pay);
  EXPECT_TRUE(pay->lines.empty());
  EXPECT_TRUE(pay->warnings.empty());
}

TEST_F(PersonPay, LeaveDaysOutsideServiceAndDayLength) {
  Month m = month();
  m.segments = {segment("hourly", 60)};
  m.first = "2025-03-05";
  // Leave is counted day by day when days are listed, so 3 March drops out as before service. The
  // entry without a date is kept: 300 + 60 here and 120 from the official leave on 7 March make
  // 480.
  m.leave("annual", 960, "2025-03-03", {{"2025-03-03", 480}, {"2025-03-06", 300}, {"", 60}});
  m.leave("official", 120, "2025-03-01");  // whole request before service
  m.leave("official", 120, "2025-03-07");
  auto pay = compute(m);
  ASSERT_TRUE(pay);
  EXPECT_EQ(line(*pay, "paid_leave:full")->find("minutes")->as_int64(), 480);

  // The stored day length is used as it is from 60 minutes up, and anything lower is raised to 60.
  // Only a missing value falls back to 480.
  const struct {
    std::optional<std::int64_t> day_minutes;
    std::int64_t length;
  } lengths[] = {{450, 450}, {61, 61}, {60, 60}, {0, 60}, {-5, 60}, {std::nullopt, 480}};
  for (const auto& l : lengths) {
    testing_support::CloseSnapshotFixture close;
    close.day_minutes = l.day_minutes;
    const auto d = close.document();
    EXPECT_EQ(payroll_derive::index_close_snapshot(d).day_minutes, l.length);
  }
}

TEST_F(PersonPay, AttendanceBonusCases) {
  struct Case {
    const char* name;
    std::function<void(Month&)> arrange;
    // A bonus reduced to 0 still has its line, so 0 and none are different results.
    std::optional<std::int64_t> bonus;  // none: no bonus line
  };
  const Case cases[] = {
      {"no bonus amount", [](Month& m) { m.rules.attendance_bonus_amount = 0; }, std::nullopt},
      {"negative bonus amount", [](Month& m) { m.rules.attendance_bonus_amount = -5; }, std::nullopt},
      {"hourly only, monthly_only", [](Month& m) { m.segments = {segment("hourly", 200)}; }, std::nullopt},
      {"hourly only, all",
       [](Month& m) {
         // Hourly pay earns no bonus under the default setting; "all" brings it in.
         m.segments = {segment("hourly", 200)};
         m.rules.bonus_pay_types = "all";
       },
       2000},
      {"monthly 15 pay days and hourly halves the bonus",
       [](Month& m) { m.segments = {segment("monthly", 30000, "2025-03-01", 15), segment("hourly", 200, "2025-03-16", 15)}; },
       1000},
      {"sick leave not affecting", [](Month& m) {
         // With the flag off, neither the leave in this month nor the year-to-date total touches
         // the bonus.
         m.rules.affects["sick"] = false;
         m.close.year_to_date.push_back({1, std::nullopt, 9600, 0, 0});
         m.leave("sick", 480);
       }, 2000},
      {"locked leave never reduces", [](Month& m) {
         // Every flag is switched on to show that annual, official and menstrual leave are exempt
         // regardless of what the rules store.
         for (auto& [k, v] : m.rules.affects) v = true;
         m.leave("annual", 480);
         m.leave("official", 480);
         m.leave("menstrual", 480);
       }, 2000},
      {"personal leave with the full method", [](Month& m) {
         // Under the full method the length does not matter: 30 minutes cost the whole bonus.
         m.rules.personal_method = "full";
         m.leave("personal", 30);
       }, 0},
      {"reductions beyond the base", [](Month& m) {
         // Lateness and absence would each take all 2,000. The total reduction stops at the bonus
         // itself, so the result is 0 and not −2,000.
         m.rules.late_bonus_method = "full";
         m.rules.absent_bonus_method = "full";
         m.add_day("2025-03-03").late = 5;
         m.add_day("2025-03-04").absent = 60;
       }, 0},
      {"schema 3 ignores lateness", [](Month& m) {
         // The same lateness and method that would cost the bonus have no effect when the close
         // carries schema 3.
         m.close.schema = 3;
         m.rules.late_bonus_method = "full";
         m.add_day("2025-03-03").late = 5;
       }, 2000},
      {"hourly lateness still reduces the bonus", [](Month& m) {
         m.segments = {segment("hourly", 200)};
         m.rules.bonus_pay_types = "all";
         // Switched on to show that hourly pay gets no late_early line even then; the lateness
         // acts on the bonus alone.
         m.rules.late_early_deduct = true;
         m.rules.late_bonus_method = "full";
         m.add_day("2025-03-03").late = 5;
       }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Month m = month();
    // Set before the case is arranged, so a case can replace it with 0 or a negative amount. With
    // 15 of 30 monthly pay days, 2,000 becomes 1,000.
    m.rules.attendance_bonus_amount = 2000;
    c.arrange(m);
    auto pay = compute(m);
    ASSERT_TRUE(pay) << pay.error().text;
    const auto* bonus = line(*pay, "attendance_bonus");
    if (!c.bonus) {
      EXPECT_EQ(bonus, nullptr);
      continue;
    }
    ASSERT_NE(bonus, nullptr);
    EXPECT_EQ(bonus->find("amount")->as_int64(), *c.bonus);
    EXPECT_EQ(line(*pay, "late_early"), nullptr);  // never on hourly segments, nor when not asked
  }
}

TEST_F(PersonPay, AnnualLeavePayoutOnlyFromThisYearsCurrentBalance) {
  Month staying = month();
  // Seven days are available, but the person is staying, so nothing is paid out.
  balance(7);
  auto pay = compute(staying);
  ASSERT_TRUE(pay);
  EXPECT_EQ(line(*pay, "annual_leave_payout"), nullptr);

  ASSERT_TRUE(db.exec("DELETE FROM attendance_leave_balances"));
  // A balance of the previous year does not count. The leaver is treated as having none, which
  // gives a warning and no line.
  balance(7, 0, 2024);
  Month leaving = month();
  leaving.leaving = true;
  pay = compute(leaving);
  ASSERT_TRUE(pay);
  EXPECT_EQ(line(*pay, "annual_leave_payout"), nullptr);
  EXPECT_EQ(pay->warnings, std::vector<std::string>{"王小明 本月離職，但沒有設定 2025 年特休額度，特休未休工資沒有推導；請設定"
                                                    "額度或以調整列輸入"});

  balance(2);
  // The 960 minutes already taken are two days of 480, the whole entitlement. Nothing is left to
  // pay, and since a balance does exist, there is no warning either.
  leaving.close.year_to_date.push_back({1, std::nullopt, 0, 0, 960});
  pay = compute(leaving);
  ASSERT_TRUE(pay);
  EXPECT_EQ(line(*pay, "annual_leave_payout"), nullptr);
  EXPECT_TRUE(pay->warnings.empty());

  // Hourly first, monthly last: priced from the monthly wage.
  ASSERT_TRUE(db.exec("DELETE FROM attendance_leave_balances"));
  balance(1);
  leaving.close.year_to_date.clear();
  // The last segment sets the price of a day: 30,000 ÷ 30 = 1,000 for the one day left. The hourly
  // rate would have given 200 × 8 = 1,600.
  leaving.segments = {segment("hourly", 200), segment("monthly", 30000, "2025-03-16")};
  pay = compute(leaving);
  ASSERT_TRUE(pay) << pay.error().text;
  EXPECT_EQ(amount_of(*pay, "annual_leave_payout"), 1000);
}

// Sends a close through the database and computes from the text read back, not from the Month in
// memory. The compute helper is bypassed for that reason, as it would index m.close again.
TEST_F(PersonPay, StoredCloseReadsBackAsTheSameComputation) {
  Month m = month();
  m.close.days.clear();
  auto& legacy = m.add_day("2025-03-08", "國定假日");
  legacy.engine = "legacy";
  legacy.worked = 480;
  const std::int64_t row = testing_support::store_close(db, m.close);
  auto stored = db.prepare("SELECT snapshot_json,snapshot_sha256,status FROM attendance_period_closes WHERE id=?1");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->bind_all(row));
  ASSERT_TRUE(*stored->step());
  // The stored hash covers the exact text of the snapshot, so any change in how the JSON is
  // written has to go into both columns together.
  EXPECT_EQ(stored->text(1), crypto::sha256_hex(stored->text(0)));
  EXPECT_EQ(stored->text(2), "closed");
  const auto parsed = base::json::parse(stored->text(0));
  ASSERT_TRUE(parsed);
  const auto read_back = payroll_derive::index_close_snapshot(*parsed);
  auto pay = payroll_derive::compute_person_payroll(db, "2025-03", &read_back, 1, id, m.period(), kName, m.rules);
  ASSERT_TRUE(pay);
  EXPECT_EQ(amount_of(*pay, "overtime:20:1:1"), 1000);  // the legacy holiday text still classifies
}

// Each case goes past the 64-bit range at a different step, and all of them must end in an error
// and not in a wrapped number. Attendance wages have their own message; the others share the one
// for overtime and leave.
TEST_F(PersonPay, AmountsBeyond64BitsStopWithThePersonsText) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::string amount_text = "王小明 的加班或請假金額超出整數可表示範圍；已停止試算";
  struct Case {
    const char* name;
    std::function<void(Month&)> arrange;
    std::string text;
  };
  const Case cases[] = {
      {"base salary plus wage allowances",
       [&](Month& m) {
         // The salary itself still fits, with 10 to spare, and the allowance of 100 pushes the sum
         // over.
         m.segments = {segment("monthly", kMax - 10)};
         recurring("allowance", "職務加給", 100, true, false);
       },
       amount_text},
      {"overtime on a huge base salary",
       [](Month& m) {
         m.segments = {segment("monthly", kMax)};
         // 20,000 minutes exceed the 14,400 of a month of 30 eight-hour days, so the pay is
         // greater than the salary and cannot fit whatever width the intermediate steps use.
         m.add_day("2025-03-03").overtime = 20000;
       },
       amount_text},
      {"work pay of a huge hourly rate",
       [](Month& m) {
         // Half the maximum per hour fits, but eight hours of it come to about four times the
         // maximum.
         m.segments = {segment("hourly", kMax / 2)};
         m.add_day("2025-03-03").worked = 480;
       },
       "王小明 的出勤工資超出整數可表示範圍；已停止試算"},
      {"leave deduction", [](Month& m) {
         m.segments = {segment("monthly", kMax)};
         m.leave("personal", 1000000);
       }, amount_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case stores an allowance that would otherwise be added to the salaries of the
    // later ones.
    ASSERT_TRUE(db.exec("DELETE FROM payroll_recurring_items"));
    Month m = month();
    c.arrange(m);
    auto pay = compute(m);
    ASSERT_FALSE(pay);
    EXPECT_EQ(pay.error().text, c.text);
  }
}

}  // namespace
