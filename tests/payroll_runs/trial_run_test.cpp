// The payroll trial run of a whole month: the document as stored, its determinism, and every
// condition that stops a run.
#include "payroll_runs/trial_run.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>

#include "crypto/sha256.h"
#include "db/settings.h"
#include "payroll/company_disaster_rate.h"
#include "payroll/payroll_fixture.h"
#include "platform/clock.h"
#include "payroll/small_month_golden.h"
#include "support/payroll_month.h"

namespace {

namespace json = base::json;
using testing_support::CloseDay;
using testing_support::PayItem;
using testing_support::PayProfile;

class TrialRun : public payroll_test::PayrollDb {
 protected:
  void SetUp() override {
    payroll_test::PayrollDb::SetUp();
    at(9, 0);
    m = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
    m->activate_tables();
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  static void at(int hour, int minute) {
    platform::set_wall_clock_for_tests([=] { return platform::from_local({2026, 6, 1, hour, minute, 0}); });
  }

  base::Outcome<json::Value> run(const std::string& month = "2026-05") {
    return payroll_runs::payroll_trial_run(db, month);
  }
  std::string text() {
    auto r = run();
    return r ? payroll_runs::payroll_snapshot_text(*r) : "stop: " + r.error().text;
  }
  std::string stop_text(const std::string& month = "2026-05") {
    auto r = run(month);
    return r ? "<document>" : r.error().text;
  }

  // A new empty month on a database of its own, for a table of cases.
  void fresh_database() {
    spare.push_back(std::make_unique<testing_support::TempDb>());
    auto opened = schema::open_db(spare.back()->path());
    ASSERT_TRUE(opened) << opened.error().display();
    db = std::move(*opened);
    m = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
    m->activate_tables();
  }

  // One monthly person paid the whole month, for the runs that only look at one condition.
  void one_person(std::int64_t close_schema = 4) {
    m->staff(1, "王小明", "2020-01-01");
    m->profile({.user_no = 1, .effective_from = "2020-01-01"});
    testing_support::CloseSnapshotFixture close;
    close.schema = close_schema;
    m->close(close);
  }

  static CloseDay worked(std::int64_t user_no, const std::string& date, std::int64_t minutes) {
    CloseDay d;
    d.user_no = user_no;
    d.date = date;
    d.scheduled = d.worked = d.observed = minutes;
    return d;
  }

  // The small month of the golden document: a monthly person for the whole month and one whose
  // pay changes on the 16th, a daily and an hourly person, a leaver paid out for untaken annual
  // leave, one whose profile is set not to be paid and one without a hire date.
  void small_month() {
    const std::int64_t wang = m->staff(1, "王小明", "2020-01-01");
    m->profile({.user_no = 1, .effective_from = "2020-01-01"});
    m->recurring(wang, "meal", "伙食津貼", 2400);
    m->item({.user_no = 1, .kind = "bonus", .label = "績效獎金", .amount = 60000, .payment_date = "2026-05-20",
             .withholding_method = "nonmonthly_5", .nhi_employee_bonus = true});
    m->item({.user_no = 1, .kind = "deduction", .label = "借支", .amount = 500, .withholding_method = "none"});

    m->staff(2, "李大華", "2020-01-01");
    m->profile({.user_no = 2, .effective_from = "2020-01-01"});
    m->profile({.user_no = 2, .effective_from = "2026-05-16", .base_salary = 45000, .labor_wage = testing_support::kHighGrade,
                .health_wage = testing_support::kHighGrade, .pension_wage = testing_support::kHighGrade,
                .disaster_wage = testing_support::kHighGrade});

    m->staff(3, "陳日薪", "2025-01-01");
    m->profile({.user_no = 3, .effective_from = "2025-01-01", .base_salary = 0, .pay_type = "daily", .daily_rate = 1600});
    m->staff(4, "林時薪", "2025-01-01");
    m->profile({.user_no = 4, .effective_from = "2025-01-01", .base_salary = 0, .pay_type = "hourly", .hourly_rate = 200});

    m->staff(5, "張離職", "2024-01-01", "2026-05-20");
    m->profile({.user_no = 5, .effective_from = "2024-01-01", .base_salary = 36000});
    EXPECT_TRUE(db.run("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,updated_by) "
                       "VALUES(5,2026,'annual',7,0,1)"));

    m->staff(6, "黃排除", "2020-01-01");
    m->profile({.user_no = 6, .effective_from = "2020-01-01", .included = false, .exception_note = "留職停薪"});
    m->staff(7, "吳未到", "");
    m->profile({.user_no = 7, .effective_from = "2020-01-01"});

    testing_support::CloseSnapshotFixture close;
    close.days = {worked(3, "2026-05-04", 480), worked(3, "2026-05-05", 480), worked(4, "2026-05-04", 240)};
    m->close(close);
  }

  std::unique_ptr<testing_support::PayrollMonth> m;
  std::vector<std::unique_ptr<testing_support::TempDb>> spare;
};

TEST_F(TrialRun, SmallMonthDocumentIsPinnedByteForByte) {
  small_month();
  const std::string doc = text();
  EXPECT_EQ(doc, payroll_test::kSmallMonthGolden);
  EXPECT_EQ(crypto::sha256_hex(doc), payroll_test::kSmallMonthGoldenSha256);
  // What a reader of the stored text relies on, said once more in plain terms.
  EXPECT_LT(doc.find("\"negative_net\":"), doc.find("\"net\":"));
  EXPECT_LT(doc.find("\"attendance_close\":"), doc.find("\"attendance_rules\":"));
  EXPECT_NE(doc.find("\"employer_pension_rate_percent\":6.0,"), std::string::npos);
  EXPECT_NE(doc.find("\"supplementary_health_employer\":null"), std::string::npos);
  EXPECT_NE(doc.find("\"industry_template\":null"), std::string::npos);
  EXPECT_NE(doc.find("王小明"), std::string::npos);  // Chinese is not escaped
}

// A large staff's close is more than the reader builds as one tree: it is read row by row, and
// the month comes out as from the same close small. A close of another layout is read whole.
TEST_F(TrialRun, ACloseTooLargeForOneTreeGivesTheRunOfTheSameCloseSmall) {
  small_month();
  const std::string small = text();
  const std::string close = db.query_text("SELECT snapshot_json FROM attendance_period_closes")->value_or("");
  const auto with_close = [&](const std::string& stored) {
    std::string expected = small;
    expected.replace(expected.find(crypto::sha256_hex(close)), 64, crypto::sha256_hex(stored));
    return expected;
  };
  const std::string large = testing_support::too_large_for_one_tree(close);
  ASSERT_FALSE(json::parse(large));
  testing_support::replace_close_text(db, "2026-05", large);
  EXPECT_EQ(text(), with_close(large));
  const std::string spaced = "{ " + close.substr(1);
  testing_support::replace_close_text(db, "2026-05", spaced);
  EXPECT_EQ(text(), with_close(spaced));
}

TEST_F(TrialRun, SameDataGivesSameBytesAndOnlyTheInstantChangesLater) {
  small_month();
  const std::string first = text();
  EXPECT_EQ(text(), first);
  at(9, 5);
  const std::string later = text();
  EXPECT_NE(later, first);
  EXPECT_NE(later.find("\"generated_at\":\"2026-06-01 09:05:00\""), std::string::npos);
  std::string rewound = later;
  rewound.replace(rewound.find("09:05:00"), 8, "09:00:00");
  EXPECT_EQ(rewound, first);
}

TEST_F(TrialRun, TemplateParametersHashIgnoresMemberOrderButNotContent) {
  one_person();
  m->select_template("general_office");
  const auto digest_of = [&](const std::string& parameters) {
    EXPECT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('industry_template_parameters_v1_general_office',?1) "
                       "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                       parameters));
    auto r = run();
    if (!r) return "stop: " + r.error().text;
    const json::Value* t = r->find("industry_template");
    EXPECT_EQ(t->find("id")->text, "general_office");
    EXPECT_EQ(t->find("name")->text, "一般辦公室");
    return t->find("parameters_sha256")->text;
  };
  const std::string a = digest_of(
      R"({"late_grace_minutes":5,"leave_allowances":{},"official_rate_tables":{},"salary_rates":{"a":1,"b":2}})");
  const std::string b = digest_of(
      R"({"salary_rates":{"b":2,"a":1},"official_rate_tables":{},"leave_allowances":{},"late_grace_minutes":5})");
  const std::string c = digest_of(
      R"({"late_grace_minutes":6,"leave_allowances":{},"official_rate_tables":{},"salary_rates":{"a":1,"b":2}})");
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

struct StopCase {
  const char* what;
  std::function<void(TrialRun&, testing_support::PayrollMonth&, db::Db&)> arrange;
  std::string month;
  std::string text;
};

TEST_F(TrialRun, EachStopEndsTheRunWithItsText) {
  using M = testing_support::PayrollMonth;
  const StopCase cases[] = {
      {"month 13", [](TrialRun&, M&, db::Db&) {}, "2026-13", "月份格式必須為 YYYY-MM"},
      {"one-digit month", [](TrialRun&, M&, db::Db&) {}, "2026-1", "月份格式必須為 YYYY-MM"},
      {"only a reopened close",
       [](TrialRun&, M&, db::Db& db) {
         EXPECT_TRUE(db.run("UPDATE attendance_period_closes SET status='reopened'"));
       },
       "2026-05", "請先完成並鎖定同月份考勤月結，再進行薪資試算"},
      {"a long-gone person's start in another form",
       [](TrialRun&, M& m, db::Db&) { m.staff(9, "老員工", "2020-1-05", "2021-03-31"); }, "2026-05",
       "人員 #9 的到職日資料「2020-1-05」無效；請修正後再試算"},
      {"end not a date", [](TrialRun&, M& m, db::Db&) { m.staff(9, "老員工", "2020-01-05", "2021/03/31"); }, "2026-05",
       "人員 #9 的離職日資料「2021/03/31」無效；請修正後再試算"},
      {"start after end", [](TrialRun&, M& m, db::Db&) { m.staff(9, "老員工", "2021-04-01", "2021-03-31"); },
       "2026-05", "人員 #9 的到職日晚於離職日；請修正任職日期後再試算"},
      {"template in other letter case", [](TrialRun&, M& m, db::Db&) { m.select_template("General_office"); },
       "2026-05", "已選行業範本無效；請重新選擇範本後再試算"},
      {"empty template text", [](TrialRun&, M& m, db::Db&) { m.select_template(""); }, "2026-05",
       "已選行業範本無效；請重新選擇範本後再試算"},
      {"close digest in upper case",
       [](TrialRun&, M&, db::Db& db) { EXPECT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_sha256=upper(snapshot_sha256)")); },
       "2026-05", "2026-05 的考勤月結快照完整性驗證失敗；已停止薪資試算"},
      {"close not JSON",
       [](TrialRun&, M&, db::Db& db) {
         EXPECT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_json='{',snapshot_sha256=?1",
                            crypto::sha256_hex("{")));
       },
       "2026-05", "2026-05 的考勤月結快照格式無效；已停止薪資試算"},
      {"a row of a close laid out as the close writes it not JSON",
       [](TrialRun&, M&, db::Db& db) {
         const std::string text = R"({"daily_rows":[{"user_no":1,"date":}],"schema":4})";
         testing_support::replace_close_text(db, "2026-05", text);
       },
       "2026-05", "2026-05 的考勤月結快照格式無效；已停止薪資試算"},
      {"another month's approved snapshot not JSON",
       [](TrialRun&, M& m, db::Db&) { m.run("2025-11", "approved", "not json"); }, "2026-05",
       "2025-11 定稿薪資快照格式無效"},
      {"a person in service without a profile",
       [](TrialRun&, M& m, db::Db&) { m.staff(9, "新人", "2026-05-01"); }, "2026-05",
       "有 1 位在職人員尚未設定本月份薪資；請建立薪資設定，或明確排除並註明原因後再試算"},
      {"residency not verified",
       [](TrialRun&, M&, db::Db& db) { EXPECT_TRUE(db.run("UPDATE payroll_profiles SET tax_residency='unverified'")); },
       "2026-05", "王小明 的所得稅居住者身分尚未確認；本版只計算境內居住者，請確認身分或排除後再試算"},
      {"nonresident", [](TrialRun&, M&, db::Db& db) { EXPECT_TRUE(db.run("UPDATE payroll_profiles SET tax_residency='nonresident'")); },
       "2026-05", "王小明 的所得稅居住者身分尚未確認；本版只計算境內居住者，請確認身分或排除後再試算"},
      {"an item of an excluded person",
       [](TrialRun&, M& m, db::Db&) {
         m.staff(6, "黃排除", "2020-01-01");
         m.profile({.user_no = 6, .effective_from = "2020-01-01", .included = false});
         m.item({.user_no = 6, .amount = 1000});
       },
       "2026-05", "有 1 筆薪資項目不會納入本月份試算；請確認人員任職期間與計薪狀態，或移除項目後再試算"},
      {"a rate table starting mid-month",
       [](TrialRun&, M&, db::Db& db) {
         EXPECT_TRUE(db.run("INSERT INTO payroll_source_versions(source_key,source_title,source_url,payload,sha256,"
                            "record_count,applicable_from,status,reviewed_by,reviewed_at) "
                            "VALUES('health_share','t','u','x',?1,1,'2026-05-15','active',1,'2026-05-01 09:00:00')",
                            crypto::sha256_hex("x")));
       },
       "2026-05", "官方資料「有一定雇主受僱者健保費負擔金額表」於 2026-05 月中有新版本；本版不會套用未核定的月中拆算，已停止試算"},
  };
  for (const StopCase& c : cases) {
    fresh_database();
    one_person();
    c.arrange(*this, *m, db);
    EXPECT_EQ(stop_text(c.month), c.text) << c.what;
  }
}

// People are computed partly side by side, yet the run stops as it would person by person: at
// the first person whose pay cannot be computed, whichever step of theirs stops and whatever a
// later person's earlier step would say.
TEST_F(TrialRun, TheFirstPersonWhoseStepStopsGivesTheText) {
  struct Order {
    std::uint32_t too_large;   // an item beyond 64 bits: stops after the person's pay lines
    std::uint32_t unverified;  // residency not verified: stops before them
    std::string text;
  };
  const Order orders[] = {
      {2, 3, "陳大文 的金額超出整數可表示範圍；已停止試算"},
      {3, 2, "陳大文 的所得稅居住者身分尚未確認；本版只計算境內居住者，請確認身分或排除後再試算"},
  };
  for (const Order& o : orders) {
    fresh_database();
    one_person();
    m->staff(2, "陳大文", "2020-01-01");
    m->profile({.user_no = 2, .effective_from = "2020-01-01"});
    m->staff(3, "林美華", "2020-01-01");
    m->profile({.user_no = 3, .effective_from = "2020-01-01"});
    m->item({.user_no = o.too_large, .amount = std::numeric_limits<std::int64_t>::max() - 1000});
    EXPECT_TRUE(db.run("UPDATE payroll_profiles SET tax_residency='unverified' WHERE user_no=?1", o.unverified));
    EXPECT_EQ(stop_text(), o.text) << o.too_large;
  }
}

// Each person's entry is what the person's pay comes to when computed alone, though people's pay
// lines are derived side by side: people without attendance, joining or leaving within the month,
// paid by the day or the hour with overtime, insured from a day set for the month.
TEST_F(TrialRun, EachPersonComesOutAsWhenComputedAlone) {
  constexpr std::uint32_t kPeople = 9;
  const auto month_of_people = [&](std::optional<std::uint32_t> alone) {
    fresh_database();
    testing_support::CloseSnapshotFixture close;
    for (std::uint32_t u = 1; u <= kPeople; ++u) {
      const bool daily = u % 3 == 1 && u > 1, hourly = u % 3 == 2 && u > 2;
      const std::string start = u == 2 || u == 8 ? "2026-05-12" : "2020-01-01";
      const std::int64_t id = m->staff(u, fmt::format("員工{}", u), start, u == 3 || u == 7 ? "2026-05-20" : "");
      m->profile({.user_no = u, .effective_from = start, .base_salary = daily || hourly ? 0 : 30000 + 1000 * u,
                  .pay_type = daily ? "daily" : hourly ? "hourly" : "monthly", .daily_rate = daily ? 1600 : 0,
                  .hourly_rate = hourly ? 200 : 0, .included = !alone || *alone == u});
      if (u % 2 == 1) m->recurring(id, "meal", "伙食津貼", 2400);
      if (u == 9 && (!alone || *alone == u))
        m->item({.user_no = u, .kind = "bonus", .label = "績效獎金", .amount = 60000, .payment_date = "2026-05-20",
                 .withholding_method = "nonmonthly_5", .nhi_employee_bonus = true});
      if (u == 6)
        EXPECT_TRUE(db.run("INSERT INTO payroll_month_overrides(user_no,month,insured_start,health_moved_out,person_id,"
                           "updated_by) VALUES(6,'2026-05','2026-05-05',1,?1,1)",
                           id));
      if (u == 3)
        EXPECT_TRUE(db.run("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,"
                           "updated_by) VALUES(3,2026,'annual',7,0,1)"));
      if (u == 1) continue;  // no attendance at all
      for (int d = 12; d <= 16; ++d) {
        CloseDay day = worked(u, fmt::format("2026-05-{:02}", d), 480);
        if ((d + u) % 2 == 0) day.overtime = 60 * static_cast<std::int64_t>(u % 4 + 1);
        close.days.push_back(day);
      }
    }
    m->close(close);
    auto r = run();
    EXPECT_TRUE(r) << r.error().text;
    return r ? *r : json::Value();
  };
  const json::Value together = month_of_people(std::nullopt);
  const json::Value* people = together.find("people");
  ASSERT_TRUE(people);
  ASSERT_EQ(people->array.size(), kPeople);
  for (std::uint32_t u = 1; u <= kPeople; ++u) {
    const json::Value& entry = people->array[u - 1];
    EXPECT_EQ(entry.find("user_no")->text, std::to_string(u));
    EXPECT_FALSE(entry.find("excluded")->boolean);
    const json::Value alone = month_of_people(u);
    ASSERT_TRUE(alone.find("people")) << u;
    EXPECT_EQ(json::dump(alone.find("people")->array[u - 1]), json::dump(entry)) << u;
  }
}

TEST_F(TrialRun, AcceptedDatesAndNobodyToPay) {
  m->close({});
  EXPECT_EQ(stop_text(), "沒有已設定薪資的人員；請先建立生效中的人員薪資設定");
  m->staff(1, "王小明", "2026-05-31", "2026-05-31");  // start and end on one day
  m->staff(9, "老員工", "2020-01-05", "2021-03-31");
  m->profile({.user_no = 1, .effective_from = "2026-05-31"});
  auto r = run();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->find("totals")->find("employee_count")->text, "1");
}

TEST_F(TrialRun, OldCloseLeavesDailyPayOutAndComputesMonthlyWithoutAttendance) {
  one_person(2);
  m->staff(3, "陳日薪", "2025-01-01");
  m->profile({.user_no = 3, .effective_from = "2025-01-01", .base_salary = 0, .pay_type = "daily", .daily_rate = 1600});
  auto r = run();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->find("attendance_rules")->text, "legacy_manual");
  const auto& people = r->find("people")->array;
  ASSERT_EQ(people.size(), 2u);
  EXPECT_FALSE(people[0].find("excluded")->boolean);
  EXPECT_TRUE(people[1].find("excluded")->boolean);
  EXPECT_EQ(people[1].find("reason")->text, "日薪或時薪要依新版考勤月結（v3）推導工資；請重開本月考勤並重新月結");
  EXPECT_EQ(people[1].find("inputs")->find("pay_type")->text, "daily");
  EXPECT_EQ(json::dump(*r->find("warnings")),
            R"(["陳日薪 未納入本月試算：日薪或時薪要依新版考勤月結（v3）推導工資；請重開本月考勤並重新月結"])");
  EXPECT_TRUE(r->find("totals")->find("supplementary_health_employer")->is_null());
}

TEST_F(TrialRun, TemplateAndMinimumWageWarnings) {
  one_person();
  m->select_template("general_office");
  m->minimum_wage("2026-01-01", 29500, 190);
  m->staff(3, "陳日薪", "2025-01-01");
  m->profile({.user_no = 3, .effective_from = "2025-01-01", .base_salary = 0, .pay_type = "daily", .daily_rate = 1500});
  m->staff(4, "林日薪", "2025-01-01");
  m->profile({.user_no = 4, .effective_from = "2025-01-01", .base_salary = 0, .pay_type = "daily", .daily_rate = 1520});
  m->staff(5, "周時薪", "2025-01-01");
  m->profile({.user_no = 5, .effective_from = "2025-01-01", .base_salary = 0, .pay_type = "hourly", .hourly_rate = 189});
  auto r = run();
  ASSERT_TRUE(r) << r.error().text;
  // Nobody worked a day, so the three also get the negative-net warning after these.
  const json::Array& all = r->find("warnings")->array;
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(json::dump(json::Array(all.begin(), all.begin() + 5)),
            "[\"陳日薪 的計薪類型為「日薪」，與已選「一般辦公室」範本不符；已依個人計薪類型繼續試算\","
            "\"林日薪 的計薪類型為「日薪」，與已選「一般辦公室」範本不符；已依個人計薪類型繼續試算\","
            "\"周時薪 的計薪類型為「時薪」，與已選「一般辦公室」範本不符；已依個人計薪類型繼續試算\","
            "\"陳日薪 的日薪 1500 元低於基本時薪 × 8（2026-05-01 起 1520 元）⚠\","
            "\"周時薪 的時薪 189 元低於基本時薪（2026-05-01 起 190 元）⚠\"]");
  EXPECT_EQ(r->find("people")->array[1].find("inputs")->find("pay_type")->text, "daily");
}

TEST_F(TrialRun, UnattributableRowsAndUnknownItemsAreBlockers) {
  one_person();
  EXPECT_TRUE(db.run("INSERT INTO users(user_no,name,person_kind) VALUES(9,'前任','member')"));
  EXPECT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at,retired_at) VALUES(9,'2020-01-01','2024-01-01')"));
  EXPECT_TRUE(db.run("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,updated_by) "
                     "VALUES(9,2026,'annual',3,0,1)"));
  m->item({.user_no = 1, .label = "舊獎勵", .amount = 700, .origin = "unknown"});
  m->item({.user_no = 1, .label = "舊帶入", .amount = 900, .origin = "legacy_import"});
  auto r = run();
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(json::dump(*r->find("blockers")),
            "[\"有 1 筆舊請假、加班或薪資資料無法確認是哪一位（位置換過人），請在健檢區逐筆指定後再定稿\","
            "\"王小明「舊獎勵」無法判斷是舊考勤帶入還是人工項目；請在健檢區標記後重新試算\"]");
  const json::Value& person = r->find("people")->array[0];
  EXPECT_EQ(person.find("gross")->text, "30700");  // the legacy item counts toward nothing
  ASSERT_EQ(person.find("legacy_items")->array.size(), 1u);
  EXPECT_EQ(person.find("legacy_items")->array[0].find("label")->text, "舊帶入");
}

TEST_F(TrialRun, CompanySalaryPaidNextMonthIsDeferredThenCarriedIn) {
  one_person();
  testing_support::PayrollMonth april(db, "2026-04");
  april.close({});
  m->item({.user_no = 1, .label = "年中獎金", .amount = 7000, .payment_date = "2026-05-10", .nhi_company_salary = true,
           .month = "2026-04"});
  const auto insurance = [](const json::Value& doc, const char* member) {
    return doc.find("people")->array[0].find("insurance")->find(member)->text;
  };

  auto apr = run("2026-04");
  ASSERT_TRUE(apr) << apr.error().text;
  EXPECT_EQ(insurance(*apr, "health_supplementary_company_deferred"), "7000");
  EXPECT_EQ(insurance(*apr, "health_supplementary_company_salary"), "30000");
  EXPECT_EQ(json::dump(*apr->find("warnings")),
            R"(["王小明「年中獎金」7,000 元給付日為 2026-05-10（非 2026-04），將於給付月定稿後計入該月雇主補充保費費基"])");

  auto may = run();
  ASSERT_TRUE(may) << may.error().text;
  EXPECT_EQ(json::dump(*may->find("warnings")),
            R"(["王小明 在 2026-04（尚未定稿）有一筆於本月發放之「年中獎金」7,000 元；待 2026-04 定稿後再重新試算本月，才會併入本月雇主補充保費費基"])");
  EXPECT_EQ(insurance(*may, "health_supplementary_company_carry_in"), "0");

  m->run("2026-04", "approved", payroll_runs::payroll_snapshot_text(*apr));
  may = run();
  ASSERT_TRUE(may) << may.error().text;
  EXPECT_EQ(json::dump(*may->find("warnings")), "[]");
  EXPECT_EQ(insurance(*may, "health_supplementary_company_carry_in"), "7000");
  EXPECT_EQ(insurance(*may, "health_supplementary_company_paid_total"), "37000");
  const json::Value* totals = may->find("totals");
  EXPECT_EQ(totals->find("supplementary_health_carry_in")->text, "7000");
  EXPECT_EQ(totals->find("supplementary_health_employer_base")->text, "6700");  // 37,000 − 30,300
  EXPECT_EQ(totals->find("supplementary_health_employer")->text, "141");
}

TEST_F(TrialRun, FinalizedRunsOfOtherMonthsCountTheirBonusesAndPayments) {
  one_person();
  m->staff(2, "張已離", "2020-01-01", "2026-03-31");
  const auto nhi_bonus = [](std::int64_t amount, const std::string& date) {
    return json::Value(json::Object{{"amount", amount},          {"kind", "bonus"},
                                    {"nhi_company_salary", false}, {"nhi_employee_bonus", true},
                                    {"payment_date", date},        {"section", "gross"}});
  };
  // February's run paid 121,200 in bonuses, which fills the year's threshold of 4 × 30,300.
  m->approved_run_with_items("2026-02", 1, 1, "王小明", {nhi_bonus(121200, "2026-02-10")});
  // March's run of a person gone since then pays 5,000 toward the employer's premium in May.
  m->approved_run_with_items("2026-03", 2, 2, "張已離",
                             {json::Object{{"amount", 5000},
                                           {"kind", "earning"},
                                           {"nhi_company_salary", true},
                                           {"payment_date", "2026-05-05"}}});
  m->item({.user_no = 1, .kind = "bonus", .label = "端午獎金", .amount = 1000, .payment_date = "2026-05-20",
           .withholding_method = "nonmonthly_5", .nhi_employee_bonus = true});
  auto r = run();
  ASSERT_TRUE(r) << r.error().text;
  const json::Value* insurance = r->find("people")->array[0].find("insurance");
  EXPECT_EQ(insurance->find("health_supplementary_base")->text, "1000");
  EXPECT_EQ(insurance->find("health_supplementary_employee")->text, "21");
  EXPECT_EQ(json::dump(*r->find("warnings")),
            R"(["張已離 已無本月在職投保紀錄，其 2026-03 延後至本月發放之給付 5,000 元已全額計入本月雇主補充保費費基"])");
  const json::Value* totals = r->find("totals");
  EXPECT_EQ(totals->find("supplementary_health_carry_in")->text, "5000");
  EXPECT_EQ(totals->find("supplementary_health_employer_base")->text, "4700");  // 30,000 − 30,300 + 5,000
}

TEST_F(TrialRun, ItemsBecomePayLinesByKindAndPaymentDate) {
  one_person(2);
  m->item({.user_no = 1, .kind = "adjustment", .label = "扣回溢付", .amount = -300, .payment_date = "2026-05-31",
           .withholding_method = "none", .adjustment_target = "after_tax"});
  m->item({.user_no = 1, .kind = "adjustment", .label = "補發底薪", .amount = 1200, .payment_date = "2026-05-31",
           .withholding_method = "none", .adjustment_target = "base_wage"});
  m->item({.user_no = 1, .label = "舊帶入", .amount = 900, .payment_date = "2026-05-01", .origin = "legacy_import"});
  auto r = run();
  ASSERT_TRUE(r) << r.error().text;
  const json::Value& person = r->find("people")->array[0];
  std::string lines;
  for (const json::Value& l : person.find("items")->array)
    lines += fmt::format("{}|{}|{}|{}|{}|{}\n", l.find("key")->text, l.find("amount")->text, l.find("section")->text,
                         l.find("withholding_method")->text, l.find("nhi_company_salary")->boolean,
                         l.find("rule_ref")->text);
  // Under an old close the older attendance's item is an ordinary line; same dates go by id.
  EXPECT_EQ(lines,
            "item:3|900|gross|monthly_table|false|\n"
            "item:1|-300|after_tax|none|false|R11\n"
            "item:2|1200|gross|monthly_table|true|R11\n");
  EXPECT_EQ(person.find("gross")->text, "32100");
  EXPECT_EQ(person.find("manual_deduction")->text, "300");
  EXPECT_TRUE(person.find("legacy_items")->array.empty());
}

TEST_F(TrialRun, ProfilesWithoutTheirOwnAccidentRateTakeTheCompanyRate) {
  m->staff(1, "王小明", "2020-01-01");
  m->profile({.user_no = 1, .effective_from = "2020-01-01", .disaster_rate_bp = 0});
  m->staff(2, "陳大文", "2020-01-01");
  m->profile({.user_no = 2, .effective_from = "2020-01-01", .disaster_rate_bp = 30});
  m->staff(3, "林美華", "2020-01-01");
  m->profile({.user_no = 3, .effective_from = "2020-01-01", .disaster_rate_bp = 21});
  m->close({});
  EXPECT_EQ(stop_text(), "王小明 尚未設定公司核定職災費率；為避免低估公司成本，暫停此月份試算");

  ASSERT_TRUE(db::upsert_app_setting(db, payroll::kCompanyDisasterRateKey, "21"));
  auto r = run();
  ASSERT_TRUE(r) << r.error().text;
  std::map<std::string, std::pair<std::string, std::string>> rates;  // name → rate, employer premium
  for (const json::Value& p : r->find("people")->array)
    rates[p.find("name")->text] = {p.find("inputs")->find("disaster_rate_basis_points")->text,
                                   p.find("insurance")->find("disaster_employer")->text};
  EXPECT_EQ(rates["王小明"].first, "21");
  EXPECT_EQ(rates["王小明"], rates["林美華"]);  // the company rate counts as if typed on the profile
  EXPECT_EQ(rates["陳大文"].first, "30");       // a person's own rate is kept
  EXPECT_NE(rates["陳大文"].second, rates["林美華"].second);

  ASSERT_TRUE(db::upsert_app_setting(db, payroll::kCompanyDisasterRateKey, ""));  // cleared
  EXPECT_EQ(stop_text(), "王小明 尚未設定公司核定職災費率；為避免低估公司成本，暫停此月份試算");
}

}  // namespace
