// The month's one-off payroll items through the real router: adding one with every refusal,
// deleting one, and the approved-month guard under a concurrent approval.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "api/payroll_route_fixture.h"
#include "schema/open.h"

namespace {

using payroll_routes_test::msg;
using payroll_routes_test::status;

constexpr const char* kSave = "/api/payroll/item/save";
constexpr const char* kDelete = "/api/payroll/item/delete";

// Every test starts with user 7, employed since 2020-01-01 and with an included profile from the
// same day, so form() names somebody who can be paid in 2026-05 and a case only has to state what
// it changes.
class PayrollItems : public payroll_routes_test::PayrollRoutes {
 protected:
  void SetUp() override {
    PayrollRoutes::SetUp();
    employ(7, "王小明", "2020-01-01");
    profile(7, "2020-01-01");
  }
  void employ(std::uint32_t user_no, const std::string& name, const std::string& start) {
    // person() has to come first: the UPDATE only fills in an existing row, and in SQLite an
    // UPDATE that matches no row is no error, so a wrong order would go unnoticed here.
    person(user_no, name);
    ASSERT_TRUE(db.run("UPDATE users SET employment_start=?2 WHERE user_no=?1", user_no, start));
  }
  void profile(std::uint32_t user_no, const std::string& effective, bool included = true) {
    ASSERT_TRUE(db.run("INSERT INTO payroll_profiles(user_no,effective_from,base_salary,labor_wage,health_wage,"
                       "pension_wage,included,created_by) VALUES(?1,?2,30000,30300,30300,30300,?3,1)",
                       user_no, effective, included));
  }
  // A valid earning of user 7 in 2026-05; `extra` is appended and overrides earlier fields.
  static std::string form(const std::string& extra = "") {
    // The percent-encoded label is 獎勵 and the note 專案完成獎勵, six characters, so the note meets the
    // minimum of five.
    return "month=2026-05&user_no=7&payment_date=2026-05-10&kind=earning&amount=1000&withholding_method=monthly_table"
           "&label=%E7%8D%8E%E5%8B%B5&note=%E5%B0%88%E6%A1%88%E5%AE%8C%E6%88%90%E7%8D%8E%E5%8B%B5" +
           extra;
  }
  std::int64_t items() { return count("SELECT COUNT(*) FROM payroll_items"); }
  // Reads the newest item only, so call it right after a save and with at least one row in the
  // table. `columns` is pasted into the SELECT as an expression; a NULL joined with || would turn
  // the whole text NULL.
  std::string stored(const std::string& columns) {
    return *db.query_text("SELECT " + columns + " FROM payroll_items ORDER BY id DESC LIMIT 1").value();
  }
};

TEST_F(PayrollItems, EachRefusalAnswers400WithItsTextAndStoresNothing) {
  // June has an approved run for the sake of the last case, while May, the month of form(), stays
  // open. User 9 of the fourth case is never created.
  approved_run("2026-06");
  employ(8, "黃排除", "2020-01-01");
  profile(8, "2020-01-01");
  profile(8, "2026-01-01", false);  // the version in force is the excluded one
  // Limits are tried right beside their edge: 2026-04-30 is one day before the month's first, and
  // 100000001 is one above the largest amount the next test saves. The June case moves the payment
  // date along, as the form's 2026-05-10 would be too early for June and earn a different refusal.
  struct Case {
    std::string extra, text;
  } cases[] = {
      {"&month=2026-13", "月份格式必須為 YYYY-MM"},
      {"&user_no=abc", "人員編號無效"},
      {"&user_no=8", "該人員已設定為不納入本月份薪資，不能新增薪資項目"},
      {"&user_no=9", "該人員本月份沒有可計薪的生效薪資設定；請先確認任職日期與薪資設定"},
      {"&payment_date=2026-04-30", "發放日須為有效日期，且不能早於所選薪資月份的 1 日"},
      {"&payment_date=2026-5-10", "發放日須為有效日期，且不能早於所選薪資月份的 1 日"},
      {"&kind=gift", "薪資項目類型無效"},
      {"&amount=1.5", "金額必須是整數"},
      {"&kind=adjustment&adjustment_target=", "請選擇要更正的薪資項目"},
      {"&withholding_method=none", "請選擇有效的所得稅扣繳方式"},
      {"&kind=adjustment&adjustment_target=meal&amount=0", "請輸入項目名稱與不為 0 的調整金額（可正可負）"},
      {"&kind=adjustment&adjustment_target=meal&amount=-100000001", "請輸入項目名稱與不為 0 的調整金額（可正可負）"},
      {"&amount=100000001", "請輸入有效項目名稱與非負金額"},
      {"&kind=deduction&amount=-1", "請輸入有效項目名稱與非負金額"},
      {"&label=%20%20", "請輸入有效項目名稱與非負金額"},
      {"&note=%E5%8E%9F%E5%9B%A0%E4%B8%8D%E8%B6%B3", "請填寫 5 至 240 字的薪資調整原因"},  // four characters
      {"&month=2026-06&payment_date=2026-06-01", "此月份已有正式薪資版本；請先由系統管理者重開"},
  };
  for (const auto& c : cases) {
    auto r = post_payroll(kSave, form(c.extra));
    EXPECT_EQ(status(r), "400 Bad Request") << c.extra;
    EXPECT_EQ(msg(r), c.text) << c.extra;
  }
  // One count after the loop covers all cases: a row written before any of the refusals would
  // still be here.
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(audits("payroll_item_save"), 0);
}

TEST_F(PayrollItems, AcceptedItemsStoreTheirKindsRules) {
  // What is stored may differ from what was sent. form() asks for monthly_table, yet a deduction
  // and an after_tax adjustment store none and a bonus stores nonmonthly_5. Of the two nhi flags a
  // bonus keeps the employee one and an earning the company one, though both were sent; the meal
  // adjustment gets the company flag without sending it.
  struct Case {
    std::string extra, columns;
  } cases[] = {
      {"&kind=deduction&amount=0", "deduction|0|none|0|0|"},
      {"&amount=100000000&payment_date=2026-05-01", "earning|100000000|monthly_table|0|0|"},
      {"&kind=adjustment&adjustment_target=meal&amount=-100000000", "adjustment|-100000000|monthly_table|1|0|meal"},
      {"&kind=adjustment&adjustment_target=after_tax&amount=-500", "adjustment|-500|none|0|0|after_tax"},
      {"&kind=bonus&withholding_method=monthly_table&nhi_employee_bonus=1&nhi_company_salary=true",
       "bonus|1000|nonmonthly_5|0|1|"},
      {"&withholding_method=nonmonthly_5&nhi_company_salary=1&nhi_employee_bonus=1&payment_date=2026-07-01",
       "earning|1000|nonmonthly_5|1|0|"},
  };
  for (const auto& c : cases) {
    auto r = post_payroll(kSave, form(c.extra));
    ASSERT_EQ(status(r), "200 OK") << c.extra << " " << r.body;
    EXPECT_EQ(msg(r), "本月薪資項目已新增");
    EXPECT_EQ(stored("kind||'|'||amount||'|'||withholding_method||'|'||nhi_company_salary||'|'||nhi_employee_bonus||'|'||"
                     "adjustment_target"),
              c.columns)
        << c.extra;
  }
  // Still the last case's row. COALESCE makes a missing person show as 0 instead of turning the
  // joined text into NULL.
  EXPECT_EQ(stored("origin||'|'||COALESCE(person_id,0)||'|'||label||'|'||note||'|'||created_by"),
            fmt::format("manual|1|獎勵|專案完成獎勵|{}", manager.account));
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='payroll_item_save' ORDER BY id LIMIT 1"),
            "month=2026-05;user_no=7;kind=deduction;label=獎勵;amount=0");
}

TEST_F(PayrollItems, DeleteOnceWithItsAuditRowThenNotFound) {
  ASSERT_TRUE(db.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,adjustment_target,created_by) "
                     "VALUES('2024-05',7,'adjustment','X',-500,'base_wage',1)"));
  // Read at once: a later insert on this connection would change the value.
  const std::string id = std::to_string(db.last_insert_rowid());
  for (const char* body : {"", "id=abc", "id=999"}) {
    auto r = post_payroll(kDelete, body);
    EXPECT_EQ(status(r), "400 Bad Request") << body;
    EXPECT_EQ(msg(r), "找不到此薪資項目") << body;
  }
  auto r = post_payroll(kDelete, "id=" + id);
  EXPECT_EQ(status(r), "200 OK");
  EXPECT_EQ(msg(r), "薪資項目已刪除");
  EXPECT_EQ(items(), 0);
  // The item is gone by now, so the audit target has to carry its month, person, label and amount
  // itself.
  EXPECT_EQ(*db.query_text("SELECT target||'|'||outcome||'|'||actor_id FROM auth_audit WHERE action='payroll_item_delete'"),
            fmt::format("month=2024-05;user_no=7;label=X;amount=-500|deleted|{}", manager.account));
  r = post_payroll(kDelete, "id=" + id);
  EXPECT_EQ(msg(r), "找不到此薪資項目");
  EXPECT_EQ(audits("payroll_item_delete"), 1);
}

TEST_F(PayrollItems, ApprovedMonthKeepsItsItemsUntilReopened) {
  ASSERT_TRUE(db.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) VALUES('2026-05',7,'earning','A',1,1)"));
  const std::string id = std::to_string(db.last_insert_rowid());
  approved_run("2026-05");
  auto r = post_payroll(kDelete, "id=" + id);
  EXPECT_EQ(status(r), "400 Bad Request");
  EXPECT_EQ(msg(r), "此月份已正式定稿；請先由系統管理者重開");
  EXPECT_EQ(items(), 1);
  // The run row stays and only its status changes, so the guard goes by the status and not by a
  // run being there.
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET status='reopened' WHERE month='2026-05'"));
  EXPECT_EQ(msg(post_payroll(kDelete, "id=" + id)), "薪資項目已刪除");
}

TEST_F(PayrollItems, AFailedAuditRowLeavesTheItem) {
  ASSERT_TRUE(db.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) VALUES('2026-05',7,'earning','A',1,1)"));
  const std::string id = std::to_string(db.last_insert_rowid());
  // The trigger fires for both payroll_item_save and payroll_item_delete. ABORT undoes just the
  // audit INSERT, so an unchanged item count afterwards shows that the route takes back the item
  // change together with it.
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_item_audit BEFORE INSERT ON auth_audit WHEN NEW.action LIKE 'payroll_item_%' "
                      "BEGIN SELECT RAISE(ABORT,'audit refused'); END"));
  auto r = post_payroll(kDelete, "id=" + id);
  EXPECT_EQ(status(r), "400 Bad Request");
  EXPECT_NE(msg(r).find("audit refused"), std::string::npos) << msg(r);
  EXPECT_EQ(items(), 1);
  r = post_payroll(kSave, form());
  EXPECT_EQ(status(r), "400 Bad Request");
  EXPECT_EQ(items(), 1);
}

TEST_F(PayrollItems, ASaveWaitsForAConcurrentApprovalAndThenRefuses) {
  auto other = schema::open_db(temp.path());
  ASSERT_TRUE(other) << other.error().display();
  // IMMEDIATE takes SQLite's write lock at once, so the save cannot write its item until this
  // connection commits.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE(other->run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                         "VALUES('2026-05',1,'approved','{}','',1)"));
  // The flag only tells that the thread is about to post. Whether the COMMIT lands before or
  // during the request, the save has to see the approved run and refuse.
  std::atomic<bool> sending{false};
  testing_support::HttpReply reply;
  std::thread save([&] {
    sending = true;
    reply = post_payroll(kSave, form());
  });
  while (!sending) std::this_thread::yield();
  ASSERT_TRUE(other->exec("COMMIT"));
  // The thread writes `reply`, so reading it before the join would be a data race.
  save.join();
  EXPECT_EQ(status(reply), "400 Bad Request");
  EXPECT_EQ(msg(reply), "此月份已有正式薪資版本；請先由系統管理者重開");
  EXPECT_EQ(items(), 0);
}

TEST_F(PayrollItems, AccountsDeniedCalculationCannotChangeItems) {
  const auto viewer = sign_in("nocalc", {"payroll"}, {"payroll.calculate"});
  for (const char* path : {kSave, kDelete}) {
    auto r = post_as(viewer, path, form());
    EXPECT_NE(status(r), "200 OK") << path;
  }
  EXPECT_EQ(items(), 0);
}

TEST_F(PayrollItems, AnUnattributableRowIsAttachedByHandWithItsAuditRow) {
  const std::int64_t first = *db.query_int("SELECT id FROM person_identity WHERE user_no=7").value();
  ASSERT_TRUE(db.run("UPDATE person_identity SET retired_at='2025-01-01 00:00:00' WHERE id=?1", first));
  person(7, "林小美");
  ASSERT_TRUE(db.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,created_by) VALUES('2024-05',7,'earning','A',1,1)"));
  const std::int64_t row = db.last_insert_rowid();
  // Set to NULL by hand, so the row is unattributed whatever the INSERT stored for its person.
  ASSERT_TRUE(db.run("UPDATE payroll_items SET person_id=NULL WHERE id=?1", row));
  const std::string body = fmt::format("table=payroll_items&id={}&person_id={}", row, first);

  // Reuses body from its first `id=` on, so only the table name differs from the valid request
  // that follows.
  auto r = post_payroll("/api/payroll/person-link/assign", "table=users&" + body.substr(body.find("id=")));
  EXPECT_EQ(status(r), "400 Bad Request");
  EXPECT_EQ(msg(r), "不支援的資料類型");
  r = post_payroll("/api/payroll/person-link/assign", body);
  EXPECT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(msg(r), "已指定歸屬");
  EXPECT_EQ(*db.query_int("SELECT person_id FROM payroll_items WHERE id=?1", row).value(), first);
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='person_link_assign'"),
            fmt::format("table=payroll_items;id={};person_id={}", row, first));
  // The row has its person now, so the same request no longer finds an unattributed row.
  EXPECT_EQ(msg(post_payroll("/api/payroll/person-link/assign", body)), "找不到這筆未歸戶資料，或指定的人沒用過這個位置");
}

}  // namespace
