// Leave balances through their routes: one person's six balances, saving one entitlement with
// its checks and the leaver guard, the annual-leave mode, the bulk annual grant, and the company
// report with tenure and pay-out estimates. The clock stands at 2024-03-15 10:00.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/leave_balance_routes.h"
#include "attendance/day/day_board_fixture.h"
#include "attendance/leave/leave_balances.h"
#include "support/api_call.h"

namespace {

using attendance_test::Leave;
using attendance_test::text_of;
using testing_support::ApiCaller;
using testing_support::ApiReply;
using base::json::Value;

base::Date day(const char* text) { return *base::parse_iso_date(text); }

class LeaveBalances : public attendance_test::DayBoardDb {
 protected:
  ApiReply get(api::Handler h, const std::string& target, std::optional<std::uint32_t> linked = 1) {
    ApiCaller caller(temp.path());
    caller.user_no = linked;
    return caller.get(h, target);
  }
  ApiReply post(api::Handler h, const std::string& target, const std::string& body) {
    return ApiCaller(temp.path()).post(h, target, body);
  }
  Value json(const ApiReply& r) {
    auto v = base::json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : Value{};
  }
  void hired(std::uint32_t user_no, const char* date) {
    ASSERT_TRUE(db.run("UPDATE users SET employment_start=?2 WHERE user_no=?1", user_no, date));
  }
  void balance(std::uint32_t user_no, int year, const char* kind, double entitled, double carry = 0) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,"
                       "updated_by) VALUES(?1,?2,?3,?4,?5,1)",
                       user_no, year, kind, entitled, carry));
  }
  std::string balance_rows() {
    auto rows = db.query_rows("SELECT user_no,year,leave_type,entitled_days,carry_days,updated_by FROM "
                              "attendance_leave_balances ORDER BY 1,2,3");
    std::string out;
    for (const auto& r : *rows) {
      for (const auto& v : r) out += (v.type == db::Value::Type::Text ? v.s : v.type == db::Value::Type::Real ? std::to_string(v.r) : std::to_string(v.i)) + ",";
      out += ";";
    }
    return out;
  }
  const Value& row_of(const Value& answer, std::string_view kind) {
    for (const Value& r : answer.find("rows")->array)
      if (r.find("kind")->text == kind) return r;
    static const Value none;
    return none;
  }
};

TEST_F(LeaveBalances, OnePersonsSixBalances) {
  add_person(1);
  leave(1, "2024-02-01", "2024-02-01", {.type = "annual"});
  const std::string unset = get(api::read_leave_balances, "/api/attendance/leave-balances?user_no=1&year=2024").body;
  EXPECT_EQ(unset,
            R"({"ok":true,"user_no":1,"year":2024,"employment_status":"active","employment_end":"","rows":[)"
            R"({"kind":"annual","label":"特休","configured":false,"entitled_days":null,"carry_days":null,)"
            R"("available_days":null,"used_days":1.00,"pending_days":0.00},)"
            R"({"kind":"sick","label":"病假","configured":false,"entitled_days":null,"carry_days":null,)"
            R"("available_days":null,"used_days":0.00,"pending_days":0.00},)"
            R"({"kind":"menstrual","label":"生理假","configured":false,"entitled_days":null,"carry_days":null,)"
            R"("available_days":null,"used_days":0.00,"pending_days":0.00},)"
            R"({"kind":"personal","label":"事假","configured":false,"entitled_days":null,"carry_days":null,)"
            R"("available_days":null,"used_days":0.00,"pending_days":0.00},)"
            R"({"kind":"official","label":"公假","configured":false,"entitled_days":null,"carry_days":null,)"
            R"("available_days":null,"used_days":0.00,"pending_days":0.00},)"
            R"({"kind":"other","label":"其他","configured":false,"entitled_days":null,"carry_days":null,)"
            R"("available_days":null,"used_days":0.00,"pending_days":0.00}]})");

  // More taken than granted shows nothing left, never a negative figure; sick leave also counts
  // the menstrual days beyond the third. Rejected requests and other years do not count.
  balance(1, 2024, "annual", 7, 1);
  leave(1, "2024-03-04", "2024-03-05", {.type = "annual"});
  leave(1, "2024-04-01", "2024-04-06", {.type = "annual", .status = "pending"});
  leave(1, "2024-05-01", "2024-05-03", {.type = "annual", .status = "rejected"});
  leave(1, "2023-05-01", "2023-05-03", {.type = "annual"});
  balance(1, 2024, "sick", 30);
  leave(1, "2024-06-03", "2024-06-07", {.type = "menstrual"});
  const Value answer = json(get(api::read_leave_balances, "/api/attendance/leave-balances?user_no=1&year=2024"));
  EXPECT_EQ(text_of(row_of(answer, "annual"), "available_days"), "0.00");
  EXPECT_EQ(text_of(row_of(answer, "annual"), "used_days"), "3.00");
  EXPECT_EQ(text_of(row_of(answer, "annual"), "pending_days"), "6.00");
  EXPECT_EQ(text_of(row_of(answer, "sick"), "used_days"), "2.00");
  EXPECT_EQ(text_of(row_of(answer, "sick"), "available_days"), "28.00");
  EXPECT_EQ(text_of(row_of(answer, "menstrual"), "used_days"), "5.00");

  // No position, a member, and the own route without a linked person.
  add_person(2);
  ASSERT_TRUE(db.run("UPDATE users SET person_kind='member' WHERE user_no=2"));
  for (const char* target : {"/api/attendance/leave-balances", "/api/attendance/leave-balances?user_no=2"}) {
    const ApiReply r = get(api::read_leave_balances, target);
    EXPECT_EQ(r.status, "400 Bad Request") << target;
    EXPECT_EQ(text_of(json(r), "msg"), "找不到人員身分紀錄") << target;
  }
  const ApiReply own = get(api::read_own_leave_balances, "/api/attendance/self/leave-balances?year=2024x", std::nullopt);
  EXPECT_EQ(own.status, "403 Forbidden");
  EXPECT_EQ(text_of(json(own), "msg"), "此帳號尚未綁定員工");
  const Value mine = json(get(api::read_own_leave_balances, "/api/attendance/self/leave-balances?year=2024x"));
  EXPECT_EQ(text_of(mine, "year"), "2024");
  EXPECT_EQ(text_of(row_of(mine, "annual"), "entitled_days"), "7.00");
}

TEST_F(LeaveBalances, SavingOneEntitlement) {
  add_person(1);
  struct Case {
    std::string body;
    std::string msg;  // empty: saved
  };
  const std::vector<Case> cases = {
      {"user_no=1&year=2024&leave_type=annual&entitled_days=366&carry_days=0.5", ""},
      {"user_no=1&year=2024&leave_type=annual&entitled_days=366.5&carry_days=0", "額度與結轉需介於 0 至 366 日"},
      {"user_no=1&year=2024&leave_type=annual&entitled_days=-0.5&carry_days=0", "額度與結轉需介於 0 至 366 日"},
      {"user_no=1&year=2024&leave_type=annual&entitled_days=七&carry_days=0", "額度與結轉需介於 0 至 366 日"},
      {"user_no=1&year=2024&leave_type=annual&entitled_days=7", "額度與結轉需介於 0 至 366 日"},
      {"user_no=1&year=1999&leave_type=annual&entitled_days=7&carry_days=0", "年度需介於 2000 至 2100"},
      {"user_no=1&year=2024&leave_type=holiday&entitled_days=7&carry_days=0", "假別無效"},
      {"user_no=9&year=2024&leave_type=annual&entitled_days=7&carry_days=0", "找不到人員身分紀錄"},
  };
  for (const Case& c : cases) {
    const std::string before = balance_rows();
    const ApiReply r = post(api::save_leave_balance_entry, "/api/attendance/leave-balances", c.body);
    if (c.msg.empty()) {
      EXPECT_EQ(r.status, "200 OK") << c.body;
      EXPECT_EQ(r.body, R"({"ok":true,"msg":"假別額度已儲存；已核准與待覆核申請均列入占用額度。"})");
    } else {
      EXPECT_EQ(r.status, "400 Bad Request") << c.body;
      EXPECT_EQ(text_of(json(r), "msg"), c.msg) << c.body;
      EXPECT_EQ(balance_rows(), before) << c.body;
    }
  }
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit WHERE action='attendance_leave_balance_save' AND "
                "target='user=1;year=2024;kind=annual;days=366;carry=0.5' AND outcome='saved'"),
            1);
  // A second save of the same key keeps one row with the second figures.
  ASSERT_EQ(post(api::save_leave_balance_entry, "/api/attendance/leave-balances",
                 "user_no=1&year=2024&leave_type=annual&entitled_days=7&carry_days=0")
                .status,
            "200 OK");
  EXPECT_EQ(balance_rows(), "1,2024,annual,7.000000,0.000000,1,;");
}

TEST_F(LeaveBalances, ALeaversFinalPayrollFreezesTheLeavingYear) {
  add_person(1, "離職者", "inactive");
  ASSERT_TRUE(db.run("UPDATE users SET employment_end='2025-03-20' WHERE user_no=1"));
  ASSERT_TRUE(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                     "VALUES('2025-03',1,'approved','{}','h',1)"));
  auto save = [&](int year) {
    return attendance::save_leave_balance(db, 1, year, "annual", 7, 0, 1);
  };
  ASSERT_FALSE(save(2025));
  EXPECT_EQ(save(2025).error().text, "此離職人員的離職月薪資已定稿，不可修改該年度假別額度");
  EXPECT_TRUE(save(2026));
  exec("DROP TABLE payroll_runs");
  EXPECT_TRUE(save(2025));
}

TEST(AnnualLeaveScale, BothFormsOfTheStatutoryScale) {
  struct Case {
    const char* hire;
    int year;
    double prorated, anniversary;
  };
  const std::vector<Case> cases = {
      {"2024-03-01", 2025, 6.85, 7},  // 59 days of period 0 and 306 of period 1
      {"2020-01-01", 2025, 15.00, 15},
      {"2024-07-01", 2025, 6.53, 10},  // the six-month date and the first anniversary
      {"2024-07-01", 2026, 8.51, 10},
      {"2025-08-15", 2025, 0, 0},
      {"2026-01-01", 2025, 0, 0},
      {"1990-01-01", 2025, 30, 30},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(attendance::annual_days_prorated(day(c.hire), c.year), c.prorated) << c.hire << " " << c.year;
    EXPECT_DOUBLE_EQ(attendance::annual_days_by_anniversary(day(c.hire), c.year), c.anniversary)
        << c.hire << " " << c.year;
  }
  EXPECT_EQ(attendance::add_months_clamped(day("2024-08-31"), 6), day("2025-02-28"));
  EXPECT_EQ(attendance::add_months_clamped(day("2023-08-31"), 6), day("2024-02-29"));
  EXPECT_EQ(attendance::add_months_clamped(day("2024-01-15"), 23), day("2025-12-15"));
}

TEST_F(LeaveBalances, TheAnnualGrant) {
  add_person(1, "甲");
  hired(1, "2024-03-01");
  add_person(2, "乙");
  hired(2, "2020-01-01");
  add_person(3, "丙");  // no hire date
  add_person(4, "丁", "inactive");
  hired(4, "2020-01-01");
  balance(2, 2025, "annual", 3, 2);
  balance(2, 2025, "sick", 10, 1);

  Value r = json(post(api::grant_annual_leave, "/api/attendance/leave-balances/auto-annual",
                      "year=2025&include_sick_personal=1"));
  EXPECT_EQ(base::json::dump(r),
            R"({"annual_days":null,"mode":"calendar","msg":"已依勞基法曆年制（比例折算）為 1 位員工寫入 2025 年特休額度)"
            R"(（略過已設定 1 位、未填到職日 1 位）","ok":true,"skipped_existing":1,"skipped_no_hire":1,)"
            R"("updated_annual":1,"updated_other":5,"year":2025})");
  EXPECT_EQ(balance_rows(),
            "1,2025,annual,6.850000,0.000000,1,;1,2025,personal,14.000000,0.000000,1,;1,2025,sick,30.000000,0.000000,1,;"
            "2,2025,annual,3.000000,2.000000,1,;2,2025,personal,14.000000,0.000000,1,;2,2025,sick,10.000000,1.000000,1,;"
            "3,2025,personal,14.000000,0.000000,1,;3,2025,sick,30.000000,0.000000,1,;");

  // Overwriting keeps the carried days; one position with its own mode, never stored.
  r = json(post(api::grant_annual_leave, "/api/attendance/leave-balances/auto-annual",
                "year=2025&overwrite=1&include_sick_personal=1&user_no=2"));
  EXPECT_EQ(text_of(r, "annual_days"), "15");
  EXPECT_EQ(num("SELECT carry_days FROM attendance_leave_balances WHERE user_no=2 AND leave_type='annual'"), 2);
  EXPECT_EQ(num("SELECT entitled_days FROM attendance_leave_balances WHERE user_no=2 AND leave_type='sick'"), 30);
  hired(1, "2024-07-01");
  r = json(post(api::grant_annual_leave, "/api/attendance/leave-balances/auto-annual",
                "year=2025&overwrite=1&mode=anniversary&user_no=1"));
  EXPECT_EQ(text_of(r, "annual_days"), "10");
  EXPECT_EQ(text_of(r, "mode"), "anniversary");
  EXPECT_EQ(num("SELECT COUNT(*) FROM app_settings WHERE key='attendance_annual_leave_mode'"), 0);
  r = json(post(api::grant_annual_leave, "/api/attendance/leave-balances/auto-annual", "year=2025&user_no=4"));
  EXPECT_EQ(text_of(r, "updated_annual"), "0");
  EXPECT_EQ(text_of(r, "annual_days"), "null");

  // A refused mode grants nothing and leaves no audit row.
  const std::string before = balance_rows();
  const auto audits = num("SELECT COUNT(*) FROM auth_audit");
  const ApiReply refused = post(api::grant_annual_leave, "/api/attendance/leave-balances/auto-annual",
                                "year=2026&mode=weekly");
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(text_of(json(refused), "msg"), "特休制度無效，請選擇曆年制或週年制");
  EXPECT_EQ(balance_rows(), before);
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit"), audits);

  // The mode route stores the trimmed word.
  const ApiReply mode = post(api::save_annual_leave_mode_setting, "/api/attendance/leave-balances/mode",
                             "mode=+anniversary+");
  EXPECT_EQ(mode.body, R"({"ok":true,"mode":"anniversary","msg":"已更新公司特休制度設定"})");
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit WHERE action='attendance_annual_leave_mode_save' AND "
                "target='mode=anniversary' AND outcome='ok'"),
            1);
}

TEST_F(LeaveBalances, TheCompanyReport) {
  struct Person {
    const char* name;
    const char* emp_id;
    const char* hire;  // empty: none
    const char* tenure;
  };
  const std::vector<Person> staff = {
      {"ABC", "E01", "2024-01-15", "1 年 11 個月"}, {"乙", "XAB9", "2025-01-01", "11 個月"},
      {"丙", "E03", "2024-12-31", "1 年"},         {"丁", "E04", "2025-02-01", "10 個月"},
      {"戊", "E05", "", "未填到職日"},              {"己", "E06", "2026-01-01", "尚未到職"},
      {"庚", "E07", "1970-01-01", "50 年"},
  };
  std::uint32_t n = 0;
  for (const Person& p : staff) {
    add_person(++n, p.name);
    ASSERT_TRUE(db.run("UPDATE users SET emp_id=?2,employment_start=?3 WHERE user_no=?1", n, p.emp_id,
                       *p.hire ? db::Value(p.hire) : db::Value()));
  }
  balance(1, 2025, "annual", 7);
  leave(1, "2025-03-03", "2025-03-04", {.units = 1.25});
  leave(1, "2025-04-01", "2025-04-01", {.status = "pending"});
  balance(2, 2025, "annual", 5);
  balance(3, 2025, "annual", 2);
  auto profile = [&](std::uint32_t user_no, const char* type, int base, int daily, int hourly) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,pay_type,daily_rate,hourly_rate,"
                       "labor_wage,health_wage,pension_wage,created_by) VALUES(?1,'2025-01-01',?2,?3,?4,?5,0,0,0,1)",
                       user_no, base, type, daily, hourly));
  };
  profile(1, "monthly", 30000, 0, 0);
  profile(2, "hourly", 0, 0, 200);
  profile(3, "daily", 0, 0, 0);

  const Value report = json(get(api::read_company_leave_balances, "/api/attendance/leave-balances/company?year=2025"));
  ASSERT_EQ(report.find("rows")->array.size(), staff.size());
  for (std::size_t i = 0; i < staff.size(); ++i)
    EXPECT_EQ(text_of(report.find("rows")->array[i], "tenure"), staff[i].tenure) << staff[i].name;
  const Value& first = report.find("rows")->array[0];
  EXPECT_EQ(text_of(*first.find("balances")->find("annual"), "available"), "3.50");
  EXPECT_EQ(text_of(first, "daily_wage_est"), "1000.00");
  EXPECT_EQ(text_of(first, "unused_annual_pay_est"), "3500");
  EXPECT_EQ(base::json::dump(*first.find("balances")->find("sick")),
            R"({"available":null,"carry":0,"configured":false,"entitled":null,"pending":0.00,"used":0.00})");
  const Value& second = report.find("rows")->array[1];
  EXPECT_EQ(text_of(second, "daily_wage_est"), "1600.00");
  EXPECT_EQ(text_of(second, "unused_annual_pay_est"), "8000");
  EXPECT_EQ(text_of(report.find("rows")->array[2], "daily_wage_est"), "null");
  EXPECT_EQ(text_of(report.find("rows")->array[4], "suggested_annual"), "null");
  EXPECT_EQ(text_of(report.find("rows")->array[5], "suggested_annual"), "0");
  EXPECT_EQ(text_of(report, "missing_hire_date"), "1");
  EXPECT_EQ(text_of(report, "total_unused_annual_days"), "10.50");
  EXPECT_EQ(text_of(report, "total_unused_annual_pay_est"), "11500");
  EXPECT_EQ(text_of(report, "as_of"), "2025-12-31");
  EXPECT_EQ(text_of(report, "mode"), "calendar");

  const Value searched =
      json(get(api::read_company_leave_balances, "/api/attendance/leave-balances/company?year=2025&q=ab&mode=anniversary"));
  ASSERT_EQ(searched.find("rows")->array.size(), 2u);
  EXPECT_EQ(text_of(searched, "mode"), "anniversary");
  EXPECT_EQ(text_of(searched, "saved_mode"), "calendar");
  EXPECT_EQ(text_of(searched.find("rows")->array[0], "suggested_annual"), "7");

  exec("DROP TABLE payroll_profiles");
  const Value bare = json(get(api::read_company_leave_balances, "/api/attendance/leave-balances/company?year=2025"));
  EXPECT_EQ(text_of(bare.find("rows")->array[0], "unused_annual_pay_est"), "null");
  EXPECT_EQ(text_of(bare, "total_unused_annual_pay_est"), "0");
  EXPECT_EQ(text_of(bare, "total_unused_annual_days"), "10.50");

  const ApiReply bad = get(api::read_company_leave_balances, "/api/attendance/leave-balances/company?year=1999");
  EXPECT_EQ(bad.status, "400 Bad Request");
  EXPECT_EQ(text_of(json(bad), "msg"), "年度需介於 2000 至 2100");
}

}  // namespace
