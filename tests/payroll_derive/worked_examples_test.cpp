// The worked examples of the pay derivation, each pinning the line's key, amount, label and
// formula: recurring items, overtime and holiday tiers, work pay of daily and hourly segments,
// leave, the attendance bonus, the late deduction and the annual leave pay-out.
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "payroll_derive/person_pay_fixture.h"

namespace {

using payroll_derive_test::Month;
using payroll_derive_test::segment;
using testing_support::CloseLeaveDay;

// The suite adds nothing to PersonPayTest but a name for its examples; the db and last_item used
// below are inherited from the fixture.
class WorkedExamples : public payroll_derive_test::PersonPayTest {};

// One row of the table. arrange changes a new Month that already holds the default rules, key then
// picks one line out of the computed pay, and the other members are what that line must hold. The
// remaining lines of the same pay are not looked at, so two rows may share an arrangement and look
// at different keys.
struct Example {
  const char* name;
  std::function<void(Month&)> arrange;
  std::string key;                    // "recurring:" takes the id of the item made last
  // Amounts are signed: what is taken from the pay is negative, although the formula text shows
  // the figure without a sign. When this is empty, label and formula are never compared and stay
  // "".
  std::optional<std::int64_t> amount;  // none: no line with the key
  std::string label;
  std::string formula;
};

// The EXPECT checks let the loop go on to the next example, while a failed ASSERT leaves the whole
// test, so the examples after it are then not run.
TEST_F(WorkedExamples, EachLinePinsAmountLabelAndFormula) {
  const auto monthly = [](std::int64_t base) { return std::vector{segment("monthly", base)}; };
  const auto hourly = [](std::int64_t rate) { return std::vector{segment("hourly", rate)}; };
  // The arrange lambdas capture monthly and hourly by reference, so the table has to be used
  // within this function. An example that sets no segments is computed on a monthly wage of
  // 30,000, as its formula shows.
  const Example examples[] = {
      {"meal allowance counted as wage",
       [&](Month& m) {
         m.with_close = false;
         // The first flag counts the item as wage, which adds 計入工資 to an allowance's formula; the
         // second prorates it by the days employed. With the second one false the 2,400 stays
         // whole.
         recurring("meal", "伙食津貼", 2400, true, false);
       },
       "recurring:", 2400, "伙食津貼", "固定伙食津貼 2,400 元（2025-01 起，計入工資）"},
      {"prorated deduction",
       [&](Month& m) {
         m.with_close = false;
         m.full_month = false;
         // 1,000 × 12 ÷ 30 = 400, and a deduction turns it into -400. The two months given to
         // recurring bound the item and are printed as a range instead of 起.
         m.employed_days = 12;
         recurring("deduction", "福利金", 1000, true, true, "2025-01", "2025-06");
       },
       "recurring:", -400, "福利金", "固定代扣 400 元（2025-01～2025-06，破月 1,000 × 12 日 ÷ 30）"},
      {"prorated allowance at 29 days",
       [&](Month& m) {
         m.full_month = false;
         // 1,000 × 29 ÷ 30 = 966.67 becomes 967, and the 7 days of the next example give 233.33
         // and 233: the amount is rounded to the nearest unit, not cut. The divisor is 30 although
         // March has 31 days.
         m.employed_days = 29;
         recurring("allowance", "交通津貼", 1000, false, true);
       },
       "recurring:", 967, "交通津貼", "固定津貼 967 元（2025-01 起，破月 1,000 × 29 日 ÷ 30）"},
      {"prorated allowance at 7 days",
       [&](Month& m) {
         m.full_month = false;
         m.employed_days = 7;
         recurring("allowance", "交通津貼", 1000, false, true);
       },
       "recurring:", 233, "交通津貼", "固定津貼 233 元（2025-01 起，破月 1,000 × 7 日 ÷ 30）"},
      {"weekday overtime first two hours",
       [&](Month& m) {
         m.segments = monthly(36000);
         // 150 minutes are split at 120: 36,000 × 120 × 4/3 ÷ 14,400 = 400 in tier 0, and the
         // other 30 minutes at 5/3 give 125 in tier 1. The key holds the tier and then the
         // multiplier as numerator and denominator.
         m.add_day("2025-03-03").overtime = 150;
       },
       "overtime:0:4:3", 400, "平日加班 前 2 小時", "月工資 36,000 × 120 分 ×4/3 ÷ (240 × 60)"},
      {"weekday overtime from the third hour",
       [&](Month& m) {
         m.segments = monthly(36000);
         m.add_day("2025-03-03").overtime = 150;
       },
       "overtime:1:5:3", 125, "平日加班 第 3 小時起", "月工資 36,000 × 30 分 ×5/3 ÷ (240 × 60)"},
      {"rest day tier 10", [&](Month& m) { m.add_day("2025-03-08", "rest").overtime = 600; }, "overtime:10:4:3", 333,
       "休息日加班 前 2 小時", "月工資 30,000 × 120 分 ×4/3 ÷ (240 × 60)"},
      {"rest day tier 11", [&](Month& m) { m.add_day("2025-03-08", "rest").overtime = 600; }, "overtime:11:5:3", 1250,
       "休息日加班 第 3～8 小時", "月工資 30,000 × 360 分 ×5/3 ÷ (240 × 60)"},
      {"rest day tier 12", [&](Month& m) { m.add_day("2025-03-08", "rest").overtime = 600; }, "overtime:12:8:3", 667,
       "休息日加班 第 9 小時起", "月工資 30,000 × 120 分 ×8/3 ÷ (240 × 60)"},
      {"legacy rest day carries the note",
       [&](Month& m) {
         auto& d = m.add_day("2025-03-08", "休息日");
         // The legacy day lands in the same tier 10 at the same rate as an ordinary rest day,
         // 30,000 × 60 × 4/3 ÷ 14,400 = 166.67, so 167. What differs is the note at the end of the
         // formula.
         d.engine = "legacy";
         d.overtime = 60;
       },
       "overtime:10:4:3", 167, "休息日加班 前 2 小時",
       "月工資 30,000 × 60 分 ×4/3 ÷ (240 × 60)；舊式班表不區分例假與休息日，不上班的日子一律以休息日計，請自行核對"},
      {"rounded once per bucket",
       [&](Month& m) {
         m.segments = hourly(183);
         // Three days of 40 minutes are added up before rounding: 183 × 120 × 4/3 ÷ 60 = 488.
         // Rounding each day would give 162.67, so 163 three times and 489.
         for (const char* d : {"2025-03-03", "2025-03-04", "2025-03-05"}) m.add_day(d).overtime = 40;
       },
       "overtime:0:4:3", 488, "平日加班 前 2 小時", "時薪 183 × 120 分 ×4/3 ÷ 60"},
      {"holiday worked without a request",
       [&](Month& m) { m.add_day("2025-03-05", "holiday").worked = 480; }, "overtime:20:1:1", 1000,
       "國定假日出勤 加發 1 日工資",
       "月工資 30,000 × 1 日 × 480 分 ÷ (240 × 60)（當日有出勤即加發 1 日，8 小時內免稅）"},
      {"holiday with punches beyond the approved overtime",
       [&](Month& m) {
         auto& d = m.add_day("2025-03-05", "holiday");
         d.worked = 480;
         // The punches reach 600 - 480 = 120 minutes beyond the work, so of the 180 approved
         // minutes 120 are paid, all in tier 21.
         d.observed = 600;
         d.overtime = 180;
       },
       "overtime:21:4:3", 333, "國定假日出勤 第 9～10 小時", "月工資 30,000 × 120 分 ×4/3 ÷ (240 × 60)"},
      {"holiday tier 22 not reached",
       [&](Month& m) {
         auto& d = m.add_day("2025-03-05", "holiday");
         d.worked = 480;
         d.observed = 600;
         // Taken without regard to the punches, 180 minutes would leave 60 for tier 22 after the
         // 120 of tier 21. The missing line shows that the limit applies before the split into
         // tiers.
         d.overtime = 180;
       },
       "overtime:22:5:3", std::nullopt, "", ""},
      {"holiday punches shorter than the work give no tier",
       [&](Month& m) {
         auto& d = m.add_day("2025-03-05", "holiday");
         d.worked = 480;
         // 400 observed minutes do not even cover the 480 worked, so nothing lies beyond the work
         // and the approved 180 minutes earn no tier.
         d.observed = 400;
         d.overtime = 180;
       },
       "overtime:21:4:3", std::nullopt, "", ""},
      {"hourly holiday one times the minutes",
       [&](Month& m) {
         m.segments = hourly(183);
         // On an hourly rate the tiers come from the worked minutes alone, with no overtime set:
         // 700 = 480 + 120 + 100. They pay 1,464, 488 and, from 508.33, 508.
         m.add_day("2025-03-05", "holiday").worked = 700;
       },
       "overtime:20:1:1", 1464, "國定假日出勤 加發 1 倍工資",
       "時薪 183 × 480 分 ÷ 60（依實際出勤時數加發 1 倍，8 小時內免稅）"},
      {"hourly holiday tier 21",
       [&](Month& m) {
         m.segments = hourly(183);
         m.add_day("2025-03-05", "holiday").worked = 700;
       },
       "overtime:21:4:3", 488, "國定假日出勤 第 9～10 小時", "時薪 183 × 120 分 ×4/3 ÷ 60"},
      {"hourly holiday tier 22",
       [&](Month& m) {
         m.segments = hourly(183);
         m.add_day("2025-03-05", "holiday").worked = 700;
       },
       "overtime:22:5:3", 508, "國定假日出勤 第 11 小時起", "時薪 183 × 100 分 ×5/3 ÷ 60"},
      {"approved_with_punch without the overlap member pays nothing",
       [&](Month& m) {
         // Under this basis the 120 approved minutes need punches to match them. The day sets no
         // overlap, so there is no line at all, not a line of 0.
         m.rules.overtime_basis = "approved_with_punch";
         m.add_day("2025-03-03").overtime = 120;
       },
       "overtime:0:4:3", std::nullopt, "", ""},
      {"second segment suffix",
       [&](Month& m) {
         // Each segment gets a line of its own, so the amount is 1,000 and not 2,000 for the two
         // holidays. The later segment's key ends in its start date.
         m.segments = {segment("monthly", 30000), segment("monthly", 30000, "2025-03-16")};
         m.add_day("2025-03-05", "holiday").worked = 480;
         m.add_day("2025-03-20", "holiday").worked = 480;
       },
       "overtime:20:1:1@2025-03-16", 1000, "國定假日出勤 加發 1 日工資（3/16 起）",
       "月工資 30,000 × 1 日 × 480 分 ÷ (240 × 60)（當日有出勤即加發 1 日，8 小時內免稅）"},
      {"first segment label when there are two",
       [&](Month& m) {
         // The first segment's key stays without a suffix even when a second segment exists; its
         // label alone gains the start, 3/1 起.
         m.segments = {segment("monthly", 30000), segment("monthly", 30000, "2025-03-16")};
         m.add_day("2025-03-05", "holiday").worked = 480;
       },
       "overtime:20:1:1", 1000, "國定假日出勤 加發 1 日工資（3/1 起）",
       "月工資 30,000 × 1 日 × 480 分 ÷ (240 × 60)（當日有出勤即加發 1 日，8 小時內免稅）"},
      {"hourly work pay",
       [&](Month& m) {
         m.segments = hourly(200);
         // The 3rd to the 22nd are 20 days of 480 minutes, 9,600 in all, and 200 × 9,600 ÷ 60 =
         // 32,000.
         for (int d = 3; d <= 22; ++d) {
           auto& row = m.add_day(fmt::format("2025-03-{:02}", d));
           row.scheduled = 480;
           row.worked = 480;
         }
       },
       "work_pay", 32000, "出勤工資", "時薪 200 × 實際工時 9600 分 ÷ 60（遲到早退、事假已反映在工時，不另扣）"},
      {"hourly holiday pay",
       [&](Month& m) {
         m.segments = hourly(200);
         m.add_day("2025-03-05", "holiday").scheduled = 480;
       },
       "holiday_pay", 1600, "國定假日照給", "1 日落在原約定工作日：時薪 200 × 480 分 ÷ 60（照給 1 倍，出勤另依加班規則加發）"},
      {"holiday schedule inferred from the same weekday",
       [&](Month& m) {
         m.segments = hourly(200);
         m.add_day("2025-03-12", "holiday");
         m.add_day("2025-03-05", "holiday").scheduled = 240;  // a holiday itself: passed over
         // 03-12 has no schedule and takes that of another Wednesday. This one is nearer than
         // 03-26, so 480 is used and not 300: 240 + 480 = 720 minutes, and 200 × 720 ÷ 60 = 2,400.
         m.add_day("2025-03-19").scheduled = 480;
         m.add_day("2025-03-26").scheduled = 300;
       },
       "holiday_pay", 2400 /* 03-05 at 240 and 03-12 inferred at 480 */, "國定假日照給",
       "2 日落在原約定工作日：時薪 200 × 720 分 ÷ 60（照給 1 倍，出勤另依加班規則加發；其中 1 日當天沒有排班，依同星期幾的排班推定 ⚠）"},
      {"sick leave within the yearly half pay",
       [&](Month& m) {
         // The third number is the sick leave already taken this year, in minutes. The half-pay
         // allowance is 30 days of 480, or 14,400, so 2,400 of the new 3,360 minutes are half-paid
         // and 960 unpaid, the subject of the next example.
         m.close.year_to_date.push_back({1, std::nullopt, 12000, 0, 0});
         m.leave("sick", 3360);
       },
       "leave:half_paid", -2500, "病假半薪扣薪", "月工資 30,000 × 2400 分 ×1/2 ÷ (240 × 60)，從應發扣除"},
      {"sick leave beyond 30 days",
       [&](Month& m) {
         m.close.year_to_date.push_back({1, std::nullopt, 12000, 0, 0});
         m.leave("sick", 3360);
       },
       "leave:unpaid_sick", -2000, "病假逾 30 日扣薪", "月工資 30,000 × 960 分 ×1 ÷ (240 × 60)，從應發扣除"},
      {"menstrual minutes beyond 3 days stay half-paid within the allowance",
       [&](Month& m) {
         // The fourth number is the menstrual leave taken this year. 1,200 + 480 passes 3 days
         // (1,440) by 240 minutes; those count against the untouched sick allowance, so all 480
         // stay at half pay and cost 500.
         m.close.year_to_date.push_back({1, std::nullopt, 0, 1200, 0});
         m.leave("menstrual", 480);
       },
       "leave:half_paid", -500, "病假／生理假半薪扣薪", "月工資 30,000 × 480 分 ×1/2 ÷ (240 × 60)，從應發扣除"},
      {"sick allowance spent: sick unpaid, menstrual half-paid",
       [&](Month& m) {
         // 14,400 minutes use up the allowance. The 480 sick minutes lose full pay, 1,000; were
         // the menstrual minutes unpaid as well, this line would be -2,000.
         m.close.year_to_date.push_back({1, std::nullopt, 14400, 0, 0});
         m.leave("sick", 480);
         m.leave("menstrual", 480);
       },
       "leave:unpaid_sick", -1000, "病假逾 30 日扣薪", "月工資 30,000 × 480 分 ×1 ÷ (240 × 60)，從應發扣除"},
      {"the earlier segment uses the allowance first",
       [&](Month& m) {
         m.segments = {segment("monthly", 30000), segment("monthly", 30000, "2025-03-16")};
         // 480 minutes of the allowance are left and 03-10 takes them. 03-11 is unpaid in the
         // first segment, so both days after 03-16 are unpaid in the second: 960 minutes, 2,000.
         m.close.year_to_date.push_back({1, std::nullopt, 13920, 0, 0});
         m.leave("sick", 1920, "2025-03-10",
                 {{"2025-03-10", 480}, {"2025-03-11", 480}, {"2025-03-17", 480}, {"2025-03-18", 480}});
       },
       "leave:unpaid_sick@2025-03-16", -2000, "病假逾 30 日扣薪（3/16 起）",
       "月工資 30,000 × 960 分 ×1 ÷ (240 × 60)，從應發扣除"},
      {"the later segment has no half pay left",
       [&](Month& m) {
         m.segments = {segment("monthly", 30000), segment("monthly", 30000, "2025-03-16")};
         m.close.year_to_date.push_back({1, std::nullopt, 13920, 0, 0});
         m.leave("sick", 1920, "2025-03-10",
                 {{"2025-03-10", 480}, {"2025-03-11", 480}, {"2025-03-17", 480}, {"2025-03-18", 480}});
       },
       "leave:half_paid@2025-03-16", std::nullopt, "", ""},
      {"hourly half pay added",
       [&](Month& m) {
         m.segments = hourly(200);
         // Hourly work pay covers worked minutes alone, so half pay for leave is added as a
         // positive line where a monthly wage would have a deduction.
         m.leave("sick", 480);
       },
       "paid_leave:half", 800, "病假半薪", "時薪 200 × 480 分 × 1/2 ÷ 60（加項法，不另扣）"},
      {"hourly annual leave paid in full",
       [&](Month& m) {
         m.segments = hourly(200);
         m.leave("annual", 480);
       },
       "paid_leave:full", 1600, "有薪假（特休、公假等）",
       "時薪 200 × 480 分 ÷ 60（全薪假照給 1 倍；其他假別是否有薪 ⚠ 依假別核對）"},
      {"bonus reduced by personal leave and lateness",
       [&](Month& m) {
         m.rules.attendance_bonus_amount = 2000;
         m.rules.late_bonus_method = "prorate";
         m.leave("personal", 240);
         auto& a = m.add_day("2025-03-03");
         a.late = 15;
         // An acknowledged day still counts: 15 late + 10 early = 25 minutes. Each cut is rounded
         // by itself, 33.33 to 33 and 3.47 to 3, leaving 1,964; rounding their sum would leave
         // 1,963.
         a.acked = {"late_early"};
         m.add_day("2025-03-04").early = 10;
       },
       "attendance_bonus", 1964, "全勤獎金",
       "全勤 2,000 元：事假 0.5 日，依比例扣 33 元（全勤 ÷ 30 × 日數）；遲到早退 25 分（含管理者確認免處理 1 天，仍計入），依比例扣 3 元（全勤 ÷ 30 × 分鐘 ÷ 480）；發 1,964 元"},
      {"bonus prorated for 20 days",
       [&](Month& m) {
         m.rules.attendance_bonus_amount = 2000;
         m.full_month = false;
         m.employed_days = 20;
       },
       "attendance_bonus", 1333, "全勤獎金", "全勤 2,000 元：依在職月薪日數比例 20/30（基準 1,333 元）；發 1,333 元"},
      {"bonus withheld for a partial month",
       [&](Month& m) {
         m.rules.attendance_bonus_amount = 2000;
         // The bonus line is still produced with an amount of 0, so the formula can give the
         // reason.
         m.rules.bonus_partial_month = "none";
         m.full_month = false;
         m.employed_days = 20;
       },
       "attendance_bonus", 0, "全勤獎金", "全勤 2,000 元：破月到離職，依公司設定須做滿整月才發全勤；發 0 元"},
      {"bonus in full for a partial month",
       [&](Month& m) {
         m.rules.attendance_bonus_amount = 2000;
         m.rules.bonus_partial_month = "full";
         m.full_month = false;
         m.employed_days = 20;
       },
       "attendance_bonus", 2000, "全勤獎金", "全勤 2,000 元：本月沒有影響全勤的請假，全額發給；發 2,000 元"},
      {"sick leave within the protected days",
       [&](Month& m) {
         m.rules.attendance_bonus_amount = 2000;
         m.close.year_to_date.push_back({1, std::nullopt, 4320, 0, 0});
         m.leave("sick", 480);
       },
       "attendance_bonus", 2000, "全勤獎金",
       "全勤 2,000 元：病假 1 日，本年累計 10 日，在保障 10 日內，不扣；發 2,000 元"},
      {"sick leave beyond the protected days",
       [&](Month& m) {
         m.rules.attendance_bonus_amount = 2000;
         // 4,320 minutes are 9 days, and 2 more make 11. One day passes the protected 10 and costs
         // 2,000 ÷ 30 = 66.67, so 67.
         m.close.year_to_date.push_back({1, std::nullopt, 4320, 0, 0});
         m.leave("sick", 960);
       },
       "attendance_bonus", 1933, "全勤獎金",
       "全勤 2,000 元：本年病假累計 11 日，超過保障 10 日的 1 日，依比例扣 67 元（全勤 ÷ 30 × 日數）；發 1,933 元"},
      {"lateness deducted from a monthly wage",
       [&](Month& m) {
         m.rules.late_early_deduct = true;
         // 30,000 × 45 ÷ 14,400 = 93.75, rounded to 94 and deducted.
         m.add_day("2025-03-03").late = 45;
       },
       "late_early", -94, "遲到早退扣款", "月工資 30,000 × 遲到早退 45 分 ÷ (240 × 60)，從應發扣除（公司設定扣款）"},
      {"a schema 3 close has no lateness",
       [&](Month& m) {
         m.close.schema = 3;
         m.rules.late_early_deduct = true;
         m.add_day("2025-03-03").late = 45;
       },
       "late_early", std::nullopt, "", ""},
      {"annual leave pay-out on a monthly wage",
       [&](Month& m) {
         m.segments = monthly(36000);
         m.leaving = true;
         balance(7);
         // The fifth number is the annual leave taken earlier in the year. 960 + 480 minutes are 3
         // days, so 4 of the 7 remain at 36,000 ÷ 30 = 1,200 each.
         m.close.year_to_date.push_back({1, std::nullopt, 0, 0, 960});
         m.leave("annual", 480);
       },
       "annual_leave_payout", 4800, "特休未休工資",
       "2025 年特休 7 日、已休 3 日、剩 4 日；月工資 36,000 ÷ 30 × 剩餘日數（應稅，併入當月扣繳 ⚠）"},
      {"annual leave pay-out on an hourly rate",
       [&](Month& m) {
         m.segments = hourly(200);
         m.leaving = true;
         balance(2);
       },
       "annual_leave_payout", 3200, "特休未休工資",
       "2025 年特休 2 日、已休 0 日、剩 2 日；時薪 200 × 剩餘分鐘 ÷ 60（應稅，併入當月扣繳 ⚠）"},
      {"prepaid pay-out offset after tax",
       [&](Month& m) {
         m.segments = monthly(36000);
         m.leaving = true;
         m.prepaid = true;
         // The two arguments add up: 7.5 days × 1,200 = 9,000. The offset takes back the whole
         // pay-out because it was already handed over on leaving.
         balance(5, 2.5);
       },
       "annual_leave_prepaid", -9000, "離職先行結清", "已付特休未休工資已在離職時先行發放，等額抵銷、不重複匯款"},
  };
  const auto defaults = payroll::load_payroll_rules(db);
  ASSERT_TRUE(defaults);
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    // The database is shared by all examples. Without this an item of an earlier row, such as the
    // deduction running to 2025-06, would still be in force in the March of the later ones.
    ASSERT_TRUE(db.exec("DELETE FROM payroll_recurring_items; DELETE FROM attendance_leave_balances"));
    Month m;
    // The defaults go in before arrange, so that a rule set by the example stands and does not
    // carry over to the next one.
    m.rules = *defaults;
    e.arrange(m);
    auto pay = compute(m);
    ASSERT_TRUE(pay) << pay.error().text;
    // The id is known once arrange has inserted the item, so the full key cannot be written in the
    // table.
    const std::string key = e.key == "recurring:" ? e.key + std::to_string(last_item) : e.key;
    const base::json::Value* l = line(*pay, key);
    if (!e.amount) {
      EXPECT_EQ(l, nullptr);
      continue;
    }
    // Stops before the null pointer is read below, and prints the keys that were produced to show
    // a renamed or shifted tier.
    ASSERT_NE(l, nullptr) << key << " among " << fmt::format("{}", fmt::join(keys(*pay), " "));
    EXPECT_EQ(l->find("amount")->as_int64(), *e.amount);
    EXPECT_EQ(l->find("label")->text, e.label);
    EXPECT_EQ(l->find("formula")->text, e.formula);
    EXPECT_EQ(l->find("source")->text, "derived");
  }
}

}  // namespace
