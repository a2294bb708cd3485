// The readiness checks of a payroll month: every check in its fixed order, the leave drift of
// the year's closes, the rows not bound to a person, and a month with nothing to report.
#include "http/answers.h"
#include "support/answer_text.h"
#include "payroll_runs/payroll_health.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "db/settings.h"
#include "payroll/payroll_fixture.h"
#include "payroll/payroll_rules.h"
#include "support/payroll_month.h"

namespace {

namespace json = base::json;
using testing_support::CloseDay;
using testing_support::CloseSnapshotFixture;

// Every test starts from a PayrollMonth for 2026-05, arranges rows through it or by plain SQL, and
// reads the answer of payroll_health_checks through the helpers below.
class PayrollHealth : public payroll_test::PayrollDb {
 protected:
  void SetUp() override {
    // The base set-up comes first because PayrollMonth is built on db.
    payroll_test::PayrollDb::SetUp();
    m = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
  }
  // A failed call comes back as a plain text value starting with "failure: ", so a test can
  // compare the error through .text. Such a value has no checks list, so codes, check and message
  // are for successful answers.
  json::Value checks(const std::string& month = "2026-05") {
    auto r = testing_support::answer_text(payroll_runs::payroll_health_checks(db, month));
    if (!r) return json::Value("failure: " + r.error().text);
    return *json::parse(*r);
  }
  // Codes keep the order of the answer and their repeats. Each is followed by a space, the last
  // one too, which is why the expected strings end in one.
  static std::string codes(const json::Value& answer) {
    std::string out;
    for (const json::Value& c : answer.find("checks")->array) out += c.find("code")->text + " ";
    return out;
  }
  // Returns the first check with the code, or null. The pointer leads into answer, so it must not
  // be used after that value is gone or assigned again.
  static const json::Value* check(const json::Value& answer, const std::string& code) {
    for (const json::Value& c : answer.find("checks")->array)
      if (c.find("code")->text == code) return &c;
    return nullptr;
  }
  // A missing check gives "<no code>" in place of a crash, and a test can also expect that text to
  // state that the check is absent.
  static std::string message(const json::Value& answer, const std::string& code) {
    const json::Value* c = check(answer, code);
    return c ? c->find("message")->text : "<no " + code + ">";
  }
  void reviewer(const std::string& name, bool must_change) {
    ASSERT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role,must_change_password) "
                       "VALUES(?1,'x','admin',?2)",
                       name, must_change ? 1 : 0));
  }
  // approved and overlap are minutes: what was approved as overtime and how much of it the punches
  // cover. The comparison of the two is what overtime_basis_diff reports.
  static CloseDay overtime_day(std::int64_t user_no, const std::string& date, std::int64_t approved,
                               std::int64_t overlap) {
    CloseDay d;
    d.user_no = user_no;
    d.date = date;
    d.overtime = approved;
    d.overlap = overlap;
    return d;
  }
  std::unique_ptr<testing_support::PayrollMonth> m;
};

TEST_F(PayrollHealth, AMonthWithEveryKindOfFindingListsThemInOrder) {
  m->activate_tables();
  // Removing one source after all were activated leaves exactly one source_missing in the expected
  // list.
  ASSERT_TRUE(db.run("DELETE FROM payroll_source_versions WHERE source_key='health_share'"));
  ASSERT_TRUE(db::upsert_app_setting(db, payroll::kPayrollRulesKey, R"({"attendance_bonus_amount":2000})"));
  CloseSnapshotFixture close;
  close.schema = 3;
  // Minutes are summed per person: #12 has 120 + 60 = 180 approved against 60 + 0 covered and is
  // named, while person 3 has 30 against 30 and is not.
  close.days = {overtime_day(12, "2026-05-04", 120, 60), overtime_day(12, "2026-05-05", 60, 0),
                overtime_day(3, "2026-05-06", 30, 30)};
  m->close(close);
  CloseSnapshotFixture february;
  february.month = "2026-02";
  // February is closed before the approved February leave is inserted further down. That order
  // makes the leave a change after the close and gives leave_drift.
  store_close(db, february);
  m->staff(3, "陳月薪", "2020-01-01");
  m->profile({.user_no = 3, .effective_from = "2020-01-01", .base_salary = 27000});
  const std::int64_t daily = m->staff(4, "林日薪", "2020-01-01");
  // One below the limit: 190 × 8 = 1,520 for a day. For the insured grades the month's wage is
  // 1,519 × 30 = 45,570, which leaves out the 3,000 allowance added next.
  m->profile({.user_no = 4, .effective_from = "2020-01-01", .base_salary = 0, .pay_type = "daily", .daily_rate = 1519});
  m->recurring(daily, "allowance", "津貼", 3000);
  m->staff(5, "無到職", "");
  // With a pay set-up but no hire date this person falls under missing_hire_date.
  m->profile({.user_no = 5, .effective_from = "2026-01-01", .base_salary = 30000});
  m->staff(7, "無到職無設定", "");  // without either: named as without a pay set-up
  m->staff(6, "無設定", "2026-05-10");
  m->minimum_wage("2026-01-01", 28590, 190);
  ASSERT_TRUE(db.run("INSERT INTO attendance_leave_requests(user_no,leave_type,start_date,end_date,reason,status,"
                     "requested_by) VALUES(3,'personal','2026-02-10','2026-02-10','事','approved',1)"));
  // No status is given, so the request keeps the table's default and is the one counted as
  // pending; the leave above is approved and does not count.
  ASSERT_TRUE(db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,"
                     "requested_by) VALUES(3,'2026-05-31','18:00','20:00','趕工',1)"));
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,person_kind) VALUES(15,'member')"));  // a position without a name
  m->item({.user_no = 15, .label = "舊獎金", .amount = 12000, .origin = "unknown"});
  reviewer("solo", false);

  const json::Value answer = checks();
  // The whole string is compared, so a new check, a lost one or a changed order all fail. When a
  // check is added to the code, its place belongs in this list.
  EXPECT_EQ(codes(answer),
            "attendance_no_late_absent overtime_basis_diff leave_drift missing_hire_date missing_profile "
            "below_minimum_wage below_minimum_hourly_wage insured_below_wage pending_requests source_missing "
            "item_origin_unknown "
            "cannot_calculate single_payroll_reviewer ");
  EXPECT_TRUE(answer.find("blocking")->boolean);
  EXPECT_EQ(message(answer, "overtime_basis_diff"),
            "加班核准時數與打卡不一致，目前依公司設定採「核准時數」：#12（核准 180 分、打卡重疊 60 分）");
  EXPECT_EQ(message(answer, "leave_drift"), "2026-02 月結後，該月核准假單有變動；要採用新資料請重開 2026-02 月重結");
  EXPECT_EQ(message(answer, "missing_hire_date"), "缺到職日（有薪資設定者本月不試算）：無到職");
  // The names follow the position number, 6 before 7, although 7 was created first.
  EXPECT_EQ(message(answer, "missing_profile"), "尚未設定本月薪資：無設定、無到職無設定");
  EXPECT_EQ(message(answer, "below_minimum_wage"), "月工資低於基本工資 28,590 元：陳月薪（27,000 元）");
  EXPECT_EQ(message(answer, "below_minimum_hourly_wage"),
            "日薪／時薪低於基本時薪 190 元（日薪以 8 小時 1,520 元計）：林日薪（日薪 1,519 元）");
  EXPECT_EQ(message(answer, "insured_below_wage"),
            "投保級距低於月工資，本月保費仍照這些級距計算：林日薪（月工資 45,570 元；勞保 30,300、職災 30,300、健保 30,300、勞退 "
            "30,300）");
  EXPECT_EQ(message(answer, "pending_requests"), "本月還有 1 筆請假、加班或補登待審；核准後要重開考勤月結才會算進來");
  // rfind with position 0 tests the beginning of the text, leaving the rest of the message open.
  EXPECT_EQ(message(answer, "source_missing").rfind("健保保費負擔表：官方資料「有一定雇主受僱者健保費負擔金額表」", 0), 0u);
  EXPECT_EQ(message(answer, "item_origin_unknown"), "#15「舊獎金」12,000 元：無法判斷是舊考勤帶入還是人工項目，標記前不能定稿");
  EXPECT_EQ(check(answer, "item_origin_unknown")->find("item_id")->text, "1");
  EXPECT_EQ(message(answer, "cannot_calculate").rfind("目前無法試算：", 0), 0u);
  EXPECT_EQ(json::dump(*check(answer, "single_payroll_reviewer")->find("go")), R"("system/accounts")");
  // It names the switch's page as the navigation names it.
  EXPECT_NE(message(answer, "single_payroll_reviewer").find("或至「考勤 → 考勤設定」開啟單人微型案場模式"), std::string::npos)
      << message(answer, "single_payroll_reviewer");
  EXPECT_EQ(answer.find("minimum_wages")->array.size(), 1u);
  // The checks that name people carry each of them with the position, so the console can link them.
  const std::pair<std::string, std::string> listed[] = {
      {"missing_hire_date", R"([{"text":"無到職","user_no":5}])"},
      {"missing_profile", R"([{"text":"無設定","user_no":6},{"text":"無到職無設定","user_no":7}])"},
      {"below_minimum_wage", R"([{"text":"陳月薪（27,000 元）","user_no":3}])"},
      {"below_minimum_hourly_wage", R"([{"text":"林日薪（日薪 1,519 元）","user_no":4}])"},
  };
  for (const auto& [code, people] : listed) {
    const json::Value* found = check(answer, code)->find("people");
    EXPECT_EQ(found ? json::dump(*found) : "<none>", people) << code;
  }
  // This check reports a count and names nobody, so it has no people member at all rather than an
  // empty list.
  EXPECT_EQ(check(answer, "pending_requests")->find("people"), nullptr);
}

// Each person the month cannot pay is named once, by what the month lacks: a pay set-up in force
// by the month's end, else a hire date.
TEST_F(PayrollHealth, WhoLacksAHireDateOrAPaySetUpIsToldForTheMonthAsked) {
  m->activate_tables();
  m->staff(1, "已設定", "2020-01-01");
  m->profile({.user_no = 1, .effective_from = "2020-01-01"});
  m->staff(5, "六月起設定", "");
  // The set-up starts after May, so in May the person counts as lacking one and the missing hire
  // date is not mentioned. In June the set-up is in force and the hire date becomes what is
  // lacking.
  m->profile({.user_no = 5, .effective_from = "2026-06-01"});
  m->staff(6, "有到職無設定", "2026-01-01");
  m->staff(7, "都沒有", "");
  struct Case {
    std::string month, no_hire, no_profile;
  };
  const Case cases[] = {
      {"2026-05", "<no missing_hire_date>", "尚未設定本月薪資：六月起設定、有到職無設定、都沒有"},
      {"2026-06", "缺到職日（有薪資設定者本月不試算）：六月起設定", "尚未設定本月薪資：有到職無設定、都沒有"},
  };
  for (const Case& c : cases) {
    const json::Value answer = checks(c.month);
    EXPECT_EQ(message(answer, "missing_hire_date"), c.no_hire) << c.month;
    EXPECT_EQ(message(answer, "missing_profile"), c.no_profile) << c.month;
  }
}

// A wage allowance added after the pay set-up leaves the grades below the wage; a corrected
// version whose grades were left to start next month does not change this month, and the check
// says so, until its grades start in the month.
TEST_F(PayrollHealth, GradesBelowTheWageAreNamedWithWhyACorrectionWaits) {
  m->activate_tables();
  m->close({});
  const std::int64_t wang = m->staff(1, "王小明", "2020-01-01");
  m->profile({.user_no = 1, .effective_from = "2020-01-01", .base_salary = 30000});
  // Runs the checks anew on each call, so every expectation below sees the rows as they are at
  // that point.
  const auto listed = [&](const std::string& month) {
    const json::Value answer = checks(month);
    const json::Value* c = check(answer, "insured_below_wage");
    return c ? json::dump(*c->find("people")) : "<none>";
  };
  // The default grades of 30,300 cover the wage of 30,000, so the finding below can come from
  // nothing but the allowance.
  EXPECT_EQ(listed("2026-05"), "<none>");
  // The allowance counts as wage and is open-ended from 2026-05, which lifts the wage to 32,000
  // and above the grades of 30,300.
  ASSERT_TRUE(db.run("INSERT INTO payroll_recurring_items(person_id,kind,label,amount,counts_as_wage,"
                     "prorate_on_partial_month,from_month,to_month,created_by) VALUES(?1,'allowance','職務加給',2000,1,0,"
                     "'2026-05','',1)",
                     wang));
  // The closing bracket is left off so the same beginning serves both messages: the plain one and
  // the one that goes on with the reason the correction waits.
  const std::string below = "王小明（月工資 32,000 元；勞保 30,300、職災 30,300、健保 30,300、勞退 30,300";
  EXPECT_EQ(listed("2026-05"), R"([{"text":")" + below + R"(）","user_no":1}])");
  // The version is in force from 05-01 but its grades start on 06-01. May is therefore still
  // measured by the old 30,300, and June by the new grades, where the finding ends.
  const std::int64_t corrected = m->profile({.user_no = 1, .effective_from = "2026-05-01", .base_salary = 30000,
                                             .labor_wage = testing_support::kHighGrade, .health_wage = testing_support::kHighGrade,
                                             .pension_wage = testing_support::kHighGrade,
                                             .disaster_wage = testing_support::kHighGrade, .insured_from = "2026-06-01"});
  EXPECT_EQ(listed("2026-05"), R"([{"text":")" + below +
                                   R"(；2026-05-01 起那一版的級距要到 2026-06-01 才適用，要本月就用，請把那一版的「級距生效日」改為 2026-05-01）","user_no":1}])");
  EXPECT_EQ(listed("2026-06"), "<none>");
  // Moving the start of the grades into May is the remedy the message names, and it clears the
  // finding for May.
  ASSERT_TRUE(db.run("UPDATE payroll_profiles SET insured_from='2026-05-01' WHERE id=?1", corrected));
  EXPECT_EQ(listed("2026-05"), "<none>");
}

TEST_F(PayrollHealth, AnOpenMonthWithAStoredPreviewAndReviewersStillToChangePasswords) {
  // The month has a stored preview but no close, so it cannot be computed again and the preview is
  // reported as run_stale.
  m->run("2026-05", "preview", "{}");
  reviewer("ready", false);
  reviewer("fresh", true);
  reviewer("fresh2", true);
  const json::Value answer = checks();
  // No tables were activated and no minimum wage was entered, so each missing source is listed by
  // itself under the same code.
  EXPECT_EQ(codes(answer), "attendance_open minimum_wage_missing source_missing source_missing source_missing "
                           "source_missing source_missing source_missing source_missing run_stale "
                           "reviewer_must_change_password ");
  EXPECT_EQ(message(answer, "attendance_open"), "2026-05 考勤尚未月結");
  EXPECT_EQ(message(answer, "run_stale"),
            "試算 v1 已過期或不能定稿：目前無法重算：請先完成並鎖定同月份考勤月結，再進行薪資試算");
  // Both accounts that still have to change their password are named in one message; the one that
  // is ready is left out.
  EXPECT_EQ(message(answer, "reviewer_must_change_password"),
            "薪資協審帳號（fresh、fresh2）尚未首次登入修改初始密碼，直接呼叫覆核將回 403；請先以該帳號登入修改密碼後再覆核定稿");

  // Allowed to approve alone: neither reviewer check.
  ASSERT_TRUE(db::upsert_app_setting(db, "single_admin_self_approve", "1"));
  // The checks are run again, because the earlier answer was built before the setting changed.
  EXPECT_EQ(check(checks(), "reviewer_must_change_password"), nullptr);
}

TEST_F(PayrollHealth, OldClosesAndLeaveDriftOfTheYear) {
  CloseSnapshotFixture old;
  old.schema = 2;
  m->close(old);
  // A March close whose year-to-date leave no longer matches February's leave days; a close of
  // the year before is never compared.
  CloseSnapshotFixture march, december;
  march.month = "2026-03";
  december.month = "2025-12";
  store_close(db, march);
  store_close(db, december);
  // One sick day falls in February 2026 and one in December 2025, both entered after the closes
  // were stored. Each would make a close disagree if the year were not taken into account.
  ASSERT_TRUE(db.run("INSERT INTO attendance_leave_requests(id,user_no,leave_type,start_date,end_date,reason,status,"
                     "requested_by) VALUES(40,3,'sick','2026-02-10','2026-02-10','病','approved',1),"
                     "(41,3,'sick','2025-12-10','2025-12-10','病','approved',1)"));
  ASSERT_TRUE(db.run("INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date) "
                     "VALUES(40,3,'sick','2026-02-10'),(41,3,'sick','2025-12-10')"));
  const json::Value answer = checks();
  EXPECT_EQ(message(answer, "attendance_old_close"),
            "2026-05 的考勤月結是舊版（v2），加班與請假不會自動推導、沿用手動項目；重開重結後才能用新規則試算");
  EXPECT_EQ(codes(answer).find("attendance_no_late_absent"), std::string::npos);
  std::vector<std::string> drift;
  // Gathers every leave_drift, not just the first, so the comparison also proves that neither
  // December nor the old May close is named.
  for (const json::Value& c : answer.find("checks")->array)
    if (c.find("code")->text == "leave_drift") drift.push_back(c.find("message")->text);
  EXPECT_EQ(drift, std::vector<std::string>{"2026-03 月結後，本年度先前月份的假單有變動；2026-03 月封存的年度請假累計"
                                            "（病假上限、全勤判斷用）可能需要重開重結"});

  // An unreadable close of the same year fails the call.
  ASSERT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_json='{bad' WHERE month='2026-05'"));
  EXPECT_EQ(checks().text.rfind("failure: ", 0), 0u);
  // The May close is still unreadable at this point, yet the answer is about the format: the month
  // is checked before any close is read.
  EXPECT_EQ(checks("2026-5").text, "failure: 月份格式必須為 YYYY-MM");
}

// A close snapshot is read once and its findings kept while nothing changes; any change to
// payroll data, a rewrite of the close in place included, reads it again, and the findings follow.
TEST_F(PayrollHealth, AClosesFindingsAreReadOnceUntilPayrollDataChanges) {
  CloseSnapshotFixture close;
  close.month = "2026-05";
  close.days = {overtime_day(12, "2026-05-04", 120, 60)};
  const std::int64_t id = m->close(close);
  // The counter is reached through a free function and may already stand above zero, so the test
  // compares with its value beforehand.
  const std::int64_t before = payroll_runs::payroll_health_close_reads();
  const json::Value first = checks();
  EXPECT_NE(message(first, "overtime_basis_diff").find("#12（核准 120 分、打卡重疊 60 分）"), std::string::npos)
      << message(first, "overtime_basis_diff");
  EXPECT_EQ(payroll_runs::payroll_health_close_reads(), before + 1);
  // The second answer must be the same to the letter, and the counter below must stay where it
  // was: the findings came from what was kept.
  EXPECT_EQ(json::dump(checks()), json::dump(first));
  EXPECT_EQ(payroll_runs::payroll_health_close_reads(), before + 1);

  close.days = {overtime_day(12, "2026-05-04", 120, 90)};
  // The update touches neither the row's id nor its stored hash. Findings kept under either of
  // those would still show 60 minutes instead of 90.
  ASSERT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_json=?1 WHERE id=?2", close.text(), id));
  EXPECT_NE(message(checks(), "overtime_basis_diff").find("#12（核准 120 分、打卡重疊 90 分）"), std::string::npos);
  EXPECT_EQ(payroll_runs::payroll_health_close_reads(), before + 2);
}

// A large staff's close is more than the reader builds as one tree; its rows are read one by one
// and the findings are those of a small close.
TEST_F(PayrollHealth, ACloseTooLargeForOneTreeStillGivesItsFindings) {
  CloseSnapshotFixture close;
  close.month = "2026-05";
  close.days = {overtime_day(12, "2026-05-04", 120, 60)};
  m->close(close);
  // The one row a thousand times, each with a long list (a list of zeros builds the most for its
  // text).
  const std::string small = close.text();
  // 14 is the length of the searched text, so at points to the first character after the bracket.
  // This depends on close.text() writing the name, colon and bracket without spaces.
  const std::size_t at = small.find("\"daily_rows\":[") + 14;
  // The search first passes the row's closing brace and then looks for the bracket, so an array
  // inside the row is not taken for the end of the list.
  const std::size_t end = small.find("]", small.find("}", at));
  std::string zeros = "[0";
  for (int i = 1; i < 2000; ++i) zeros += ",0";
  std::string row = small.substr(at, end - at);
  // Inserted before the last character of the row, its closing brace, so that the list becomes one
  // more member of the row.
  row.insert(row.size() - 1, ",\"zeros\":" + zeros + "]");
  std::string rows = row;
  for (int i = 1; i < 1000; ++i) rows += "," + row;
  const std::string text = small.substr(0, at) + rows + small.substr(end);
  // The premise of the test: if the text could be parsed whole, the reading of single rows would
  // not be exercised.
  ASSERT_FALSE(json::parse(text));  // too large to read whole
  // Text and hash are replaced together, so the stored hash agrees with the enlarged snapshot.
  ASSERT_TRUE(db.run("UPDATE attendance_period_closes SET snapshot_json=?1,snapshot_sha256=?2 WHERE month='2026-05'",
                     text, crypto::sha256_hex(text)));
  const json::Value answer = checks();
  ASSERT_TRUE(answer.find("checks")) << answer.text;
  // A thousand copies of 120 approved and 60 covered minutes add up to 120,000 and 60,000, so a
  // skipped or repeated row would show in the figures.
  EXPECT_NE(message(answer, "overtime_basis_diff").find("#12（核准 120000 分、打卡重疊 60000 分）"), std::string::npos)
      << message(answer, "overtime_basis_diff");
  // A reader that lost the schema number while taking the rows one by one could report the close
  // as old.
  EXPECT_EQ(check(answer, "attendance_old_close"), nullptr);
}

TEST_F(PayrollHealth, UnboundRowsWarnUntilTheirPositionChangedHands) {
  m->activate_tables();
  m->close({});
  m->staff(9, "王小明", "2020-01-01");
  ASSERT_TRUE(db.run("UPDATE users SET emp_id='E9' WHERE user_no=9"));
  m->profile({.user_no = 9, .effective_from = "2020-01-01"});
  // Takes the person off the row while its position number stays, which makes it an unbound row.
  ASSERT_TRUE(db.run("UPDATE payroll_profiles SET person_id=NULL"));
  const std::int64_t row = db.query_int("SELECT id FROM payroll_profiles")->value_or(0);

  json::Value answer = checks();
  const json::Value* unlinked = check(answer, "person_unlinked");
  ASSERT_NE(unlinked, nullptr) << codes(answer);
  EXPECT_EQ(unlinked->find("level")->text, "warn");
  EXPECT_EQ(unlinked->find("message")->text,
            "1 筆舊請假、加班或薪資資料尚未綁定人員識別（單一人員位置仍正常計入），建議確認歸屬");

  m->retire(9);
  // Read before the next insert, because afterwards two identities share position 9 and the query
  // would no longer name one person.
  const std::int64_t former = db.query_int("SELECT id FROM person_identity WHERE user_no=9")->value_or(0);
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(9,'2025-01-01 00:00:00')"));
  const std::int64_t current = db.last_insert_rowid();
  // Assigning answer ends the life of the value unlinked pointed into, so the check is looked up
  // again before it is used.
  answer = checks();
  unlinked = check(answer, "person_unlinked");
  ASSERT_NE(unlinked, nullptr) << codes(answer);
  // With two people having held the position, the owner of the row is open and the finding rises
  // from warn to block.
  EXPECT_EQ(unlinked->find("level")->text, "block");
  EXPECT_TRUE(answer.find("blocking")->boolean);
  // The present holder comes first. The former one has no name or number, and the row's date of
  // 2020-01-01, before the retirement, does not settle the owner: both remain candidates.
  EXPECT_EQ(json::dump(*unlinked->find("rows")),
            fmt::format(R"([{{"candidates":[{{"active":true,"emp_id":"E9","name":"王小明","person_id":{},"retired_at":null}},)"
                        R"({{"active":false,"emp_id":"","name":"","person_id":{},"retired_at":"2024-06-01 00:00:00"}}],)"
                        R"("date":"2020-01-01","id":{},"table":"payroll_profiles","user_no":9}}])",
                        current, former, row));
}

// Everything a month needs: active tables, a close, a hire date, a minimum wage, and a wage of
// 30,000 that lies above the minimum of 28,590 and within the default grades.
TEST_F(PayrollHealth, AMonthWithoutFindings) {
  m->activate_tables();
  m->close({});
  m->staff(1, "王小明", "2020-01-01");
  m->profile({.user_no = 1, .effective_from = "2020-01-01", .base_salary = 30000});
  m->minimum_wage("2026-01-01", 28590, 190);
  const json::Value answer = checks();
  // Compares the whole list with an empty one, so any check that reports without cause fails this
  // test.
  EXPECT_EQ(json::dump(*answer.find("checks")), "[]");
  EXPECT_FALSE(answer.find("blocking")->boolean);
}

}  // namespace
