// A month's payroll versions through the real router: calculate, approval by a second payroll
// manager, reopen by a system administrator, the stale preview, two calculations at once, and
// the month overrides and row attachments that run in the payroll block's transaction.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <fmt/format.h>

#include "api/payroll_route_fixture.h"
#include "auth/person_login.h"
#include "crypto/sha256.h"
#include "db/settings.h"
#include "payroll/payroll_rules.h"
#include "support/payroll_month.h"

namespace {

using payroll_routes_test::msg;
using payroll_routes_test::status;
namespace json = base::json;

// The routes drive one state cycle: calculate leaves a run in 'preview', approve turns it into
// 'approved', reopen into 'reopened', and the next calculate then opens a new version.
constexpr const char* kCalculate = "/api/payroll/calculate";
constexpr const char* kApprove = "/api/payroll/approve";
constexpr const char* kReopen = "/api/payroll/reopen";

// Escapes each byte, plain ASCII included, so 修 becomes %E4%BF%AE. The unsigned char matters: a
// signed one would print bytes above 7F as negative numbers.
std::string encoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += fmt::format("%{:02X}", c);
  return out;
}

class PayrollRuns : public payroll_routes_test::PayrollRoutes {
 protected:
  // The base SetUp has to run first, because db, manager and sign_in are inherited from it.
  void SetUp() override {
    PayrollRoutes::SetUp();
    a = manager;
    b = sign_in("pay-b", {"payroll"});
    admin = sign_in("boss", {"payroll", "system"});
    // The role is written straight to the account row, which can only happen once sign_in has
    // returned the account id. The self-approval test needs this role.
    ASSERT_TRUE(db.run("UPDATE auth_accounts SET role='admin' WHERE id=?1", admin.account));
    month = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
    month->activate_tables();
    month->staff(1, "王小明", "2020-01-01");
    // The profile uses the same user_no as the staff line, and both start in 2020, well before the
    // calculated month.
    month->profile({.user_no = 1, .effective_from = "2020-01-01"});
    month->close({});
  }

  // The month is fixed to the one SetUp prepared, so a test varies only who asks.
  testing_support::HttpReply calculate(const payroll_routes_test::Signed& who) {
    return post_as(who, kCalculate, "month=2026-05");
  }
  testing_support::HttpReply approve(const payroll_routes_test::Signed& who, std::int64_t id) {
    return post_as(who, kApprove, fmt::format("id={}", id));
  }
  std::string run_status(std::int64_t id) {
    return db.query_text("SELECT status FROM payroll_runs WHERE id=?1", id)->value_or("<none>");
  }
  // Reads the newest audit row of the action, so it has to be called before the next request that
  // audits the same action: a second calculate hides "preview" behind "recalculated".
  std::string outcome(const std::string& action) {
    return db.query_text("SELECT outcome FROM auth_audit WHERE action=?1 ORDER BY id DESC LIMIT 1", action)
        ->value_or("<none>");
  }
  // Gives -1 when the body does not parse, or the member is missing or not an integer. Two failed
  // replies would therefore compare equal, so check their status before comparing ids. The parsed
  // tree v must outlive m, which points into it.
  static std::int64_t member_int(const testing_support::HttpReply& r, const char* name) {
    auto v = json::parse(r.body);
    const json::Value* m = v ? v->find(name) : nullptr;
    return m ? m->as_int64().value_or(-1) : -1;
  }

  // a calculates and b approves, both holding "payroll"; admin also holds "system", which
  // reopening requires.
  payroll_routes_test::Signed a, b, admin;
  // Held by pointer because it is built from db, after the base SetUp has run.
  std::unique_ptr<testing_support::PayrollMonth> month;
};

// One run is carried through its whole life, so each step depends on the status the step before it
// left behind.
TEST_F(PayrollRuns, AVersionIsCalculatedApprovedBySomeoneElseAndReopenedByAnAdministrator) {
  auto first = calculate(a);
  ASSERT_EQ(status(first), "200 OK") << first.body;
  const std::int64_t id = member_int(first, "id");
  // Hashing the text read back from the row proves that the sha256 in the reply covers exactly the
  // stored snapshot.
  const std::string text = db.query_text("SELECT snapshot_json FROM payroll_runs WHERE id=?1", id)->value_or("");
  EXPECT_EQ(first.body, fmt::format(R"({{"ok":true,"id":{},"version":1,"sha256":"{}","msg":"試算已保存為 v1；尚未定稿。"}})",
                                    id, crypto::sha256_hex(text)));
  EXPECT_EQ(outcome("payroll_calculate"), "preview");

  // A preview is recalculated in place: same id, still version 1, still one row. Only the audit
  // outcome tells the two calculations apart.
  auto again = calculate(a);
  EXPECT_EQ(member_int(again, "id"), id);
  EXPECT_EQ(member_int(again, "version"), 1);
  EXPECT_EQ(outcome("payroll_calculate"), "recalculated");
  EXPECT_EQ(count("SELECT COUNT(*) FROM payroll_runs"), 1);

  // a made the latest calculation, so a may not approve it although a holds the payroll
  // permission.
  auto own = approve(a, id);
  EXPECT_EQ(status(own), "400 Bad Request");
  EXPECT_EQ(msg(own), "試算人不能自己覆核，須由另一位薪資管理者定稿");
  EXPECT_EQ(msg(post_as(b, kApprove, "")), "找不到待覆核薪資試算");
  // The reason has six characters and would pass the length rule, so the refusal comes from the
  // run still being a preview.
  EXPECT_EQ(msg(post_as(admin, kReopen, fmt::format("id={}&reason={}", id, encoded("預覽不能重開")))), "找不到已定稿薪資版本");

  auto approved = approve(b, id);
  ASSERT_EQ(status(approved), "200 OK") << approved.body;
  // The recalculation rewrote the preview (its time may have moved a second): this is v1 as approved.
  const std::string approved_text = db.query_text("SELECT snapshot_json FROM payroll_runs WHERE id=?1", id)->value_or("");
  EXPECT_EQ(msg(approved), "覆核完成；薪資版本已鎖定並保留快照。");
  EXPECT_EQ(outcome("payroll_approve"), "approved");
  EXPECT_EQ(msg(calculate(a)), "此月份已有正式薪資版本；請由系統管理者重開後再試算");

  // The reason is long enough and the run is approved, so what stops b is the missing system
  // permission, answered with 403 instead of 400.
  auto not_system = post_as(b, kReopen, fmt::format("id={}&reason={}", id, encoded("發現錯誤需要修正")));
  EXPECT_EQ(status(not_system), "403 Forbidden");
  EXPECT_EQ(msg(not_system), "重開正式薪資需系統管理權限");
  EXPECT_EQ(run_status(id), "approved");

  // The plus signs decode to spaces. 修正 is two characters but six bytes, so a byte count would let
  // it through. The next case has four characters, six with its spaces, which shows that trimming
  // comes before counting.
  auto short_reason = post_as(admin, kReopen, fmt::format("id={}&reason=+{}+", id, encoded("修正")));
  EXPECT_EQ(status(short_reason), "400 Bad Request");
  EXPECT_EQ(msg(short_reason), "重開原因至少 5 個字");
  EXPECT_EQ(msg(post_as(admin, kReopen, fmt::format("id={}&reason=+{}+", id, encoded("四個字元")))), "重開原因至少 5 個字");
  // Five characters after trimming is the shortest accepted reason; it is stored and audited
  // without the spaces.
  auto reopened = post_as(admin, kReopen, fmt::format("id={}&reason=+{}+", id, encoded("獎金要修正")));
  ASSERT_EQ(status(reopened), "200 OK") << reopened.body;
  EXPECT_EQ(msg(reopened), "薪資月份已重開；舊版本保留，重新試算會建立新版本。");
  EXPECT_EQ(db.query_text("SELECT reopen_reason FROM payroll_runs WHERE id=?1", id)->value_or(""), "獎金要修正");
  // The query has no outcome filter and no order, so it relies on the refused attempts above
  // leaving no row of this action to be read instead.
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='payroll_reopen'")->value_or(""),
            fmt::format("month=2026-05;run={};reason=獎金要修正", id));

  // After a reopen the calculation adds a row instead of rewriting one: version 2 gets its own id,
  // while v1 keeps its status and its snapshot text unchanged.
  auto second = calculate(a);
  EXPECT_EQ(member_int(second, "version"), 2);
  EXPECT_NE(member_int(second, "id"), id);
  EXPECT_EQ(run_status(id), "reopened");
  EXPECT_EQ(db.query_text("SELECT snapshot_json FROM payroll_runs WHERE id=?1", id)->value_or(""), approved_text);
}

TEST_F(PayrollRuns, OnlyAnEnabledAdministratorApprovesAloneAndOnlyWhereThatIsAllowed) {
  // The setting is on for the whole test, yet a is still refused below, since a is not an
  // administrator.
  ASSERT_TRUE(auth::save_single_admin_self_approve(db, true));
  const std::int64_t by_a = member_int(calculate(a), "id");
  EXPECT_EQ(msg(approve(a, by_a)), "試算人不能自己覆核，須由另一位薪資管理者定稿");

  // Calculating again reuses the row but makes admin its calculator, so the approval that follows
  // is a self-approval. The audit records it as such in both outcome and target.
  const std::int64_t by_admin = member_int(calculate(admin), "id");
  EXPECT_EQ(by_admin, by_a);
  auto self = approve(admin, by_admin);
  ASSERT_EQ(status(self), "200 OK") << self.body;
  EXPECT_EQ(outcome("payroll_approve"), "self_approved");
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='payroll_approve'")->value_or(""),
            fmt::format("month=2026-05;run={};self_approved=true", by_admin));
}

TEST_F(PayrollRuns, AStalePreviewIsRefusedWithItsReasonsUntilCalculatedAgain) {
  const std::int64_t id = member_int(calculate(a), "id");
  // Only the rules setting changes after the preview, so the refusal lists exactly one reason.
  ASSERT_TRUE(db::upsert_app_setting(db, payroll::kPayrollRulesKey, R"({"overtime_basis":"approved_with_punch"})"));
  auto stale = approve(b, id);
  EXPECT_EQ(status(stale), "400 Bad Request");
  EXPECT_EQ(msg(stale), "不能定稿：資料已變更：薪資規則設定（全勤、遲到曠職或加班時數採計）已變更");
  EXPECT_EQ(run_status(id), "preview");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='payroll_approve'"), 0);

  // Recalculating refreshes the same preview under the same id, which is why b can now approve the
  // id that was refused a moment ago.
  calculate(a);
  EXPECT_EQ(status(approve(b, id)), "200 OK");
}

TEST_F(PayrollRuns, TwoCalculationsAtOnceShareOneVersion) {
  testing_support::HttpReply first, second;
  // Each thread writes its own reply and both are joined before any assertion. An ASSERT returns
  // from the test, and destroying a thread that is still joinable would end the process.
  std::thread t1([&] { first = calculate(a); });
  std::thread t2([&] { second = calculate(b); });
  t1.join();
  t2.join();
  ASSERT_EQ(status(first), "200 OK") << first.body;
  ASSERT_EQ(status(second), "200 OK") << second.body;
  // Either request may win, so the checks cover only what holds in both orders: one shared id,
  // version 1 and a single row.
  EXPECT_EQ(member_int(first, "id"), member_int(second, "id"));
  EXPECT_EQ(member_int(first, "version"), 1);
  EXPECT_EQ(member_int(second, "version"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM payroll_runs"), 1);
}

// ---- month overrides ---------------------------------------------------------------------------

class MonthOverrides : public payroll_routes_test::PayrollRoutes {
 protected:
  void SetUp() override {
    PayrollRoutes::SetUp();
    person(12, "王小明");
  }
  testing_support::HttpReply save(const std::string& body) {
    return post_payroll("/api/payroll/month-override/save", body);
  }
  std::int64_t rows() { return count("SELECT COUNT(*) FROM payroll_month_overrides"); }
};

TEST_F(MonthOverrides, ASaveIsRefusedAtItsFirstFault) {
  // Each body is valid up to its fault, which fixes the order of checks: month, number, existing
  // person, date format, date order. 2024-02-30 has the right shape but is no calendar day.
  const struct {
    const char* body;
    const char* refusal;
  } cases[] = {
      {"user_no=12", "月份格式必須為 YYYY-MM"},
      {"month=2024-5&user_no=12", "月份格式必須為 YYYY-MM"},
      {"month=2024-05&user_no=abc", "人員無效"},
      {"month=2024-05&user_no=-12", "人員無效"},
      {"month=2024-05&user_no=13", "找不到人員"},
      {"month=2024-05&user_no=12&insured_start=2024-5-20", "加退保日格式必須為 YYYY-MM-DD"},
      {"month=2024-05&user_no=12&insured_end=2024-02-30", "加退保日格式必須為 YYYY-MM-DD"},
      {"month=2024-05&user_no=12&insured_start=2024-05-20&insured_end=2024-05-10", "加保日不可晚於退保日"},
  };
  for (const auto& c : cases) {
    auto r = save(c.body);
    EXPECT_EQ(status(r), "400 Bad Request") << c.body;
    EXPECT_EQ(msg(r), c.refusal) << c.body;
  }
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(audits("payroll_month_override"), 0);
}

TEST_F(MonthOverrides, ASecondSaveEditsTheFirstAndAnApprovedMonthRefuses) {
  // The spaces around the date are trimmed, and both "on" and "true" count as a set flag.
  auto r = save("month=2024-05&user_no=12&insured_start=+2024-05-20+&health_moved_out=on&leave_prepaid=true");
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(msg(r), "已儲存當月加退保設定；請重新試算");
  const std::int64_t id = db.query_int("SELECT id FROM payroll_month_overrides")->value_or(0);
  // In SQL, joining with NULL gives NULL, so this match also proves that the absent end date is
  // stored as an empty string.
  EXPECT_EQ(db.query_text("SELECT insured_start||'|'||insured_end||'|'||health_moved_out||leave_prepaid||'|'||"
                          "(person_id IS NOT NULL) FROM payroll_month_overrides")
                ->value_or(""),
            "2024-05-20||11|1");
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='payroll_month_override'")->value_or(""),
            "#12 2024-05");

  // A save replaces the whole row under the same id. The start date left out here is cleared, the
  // missing leave_prepaid becomes 0, and "yes" does not count as set.
  ASSERT_EQ(status(save("month=2024-05&user_no=12&insured_end=2024-05-31&health_moved_out=yes")), "200 OK");
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(db.query_text("SELECT id||'|'||insured_start||'|'||insured_end||'|'||health_moved_out||leave_prepaid "
                          "FROM payroll_month_overrides")
                ->value_or(""),
            fmt::format("{}||2024-05-31|00", id));

  approved_run("2024-05");
  EXPECT_EQ(msg(save("month=2024-05&user_no=12")), "2024-05 薪資已定稿；請先重開再修改");
  // Reopening lifts the lock, so the same request that was just refused goes through.
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET status='reopened'"));
  EXPECT_EQ(status(save("month=2024-05&user_no=12")), "200 OK");
}

// ---- row attachment ----------------------------------------------------------------------------

TEST_F(MonthOverrides, AnAttachmentWhoseAuditFailsAttachesNothing) {
  // Identity 0 of the position: the id a missing person_id reads as.
  ASSERT_TRUE(db.run("UPDATE person_identity SET id=0 WHERE user_no=12"));
  ASSERT_TRUE(db.run("INSERT INTO attendance_leave_requests(id,user_no,leave_type,start_date,end_date,reason,status,"
                     "requested_by) VALUES(12,12,'personal','2024-05-02','2024-05-02','事','approved',1)"));
  // Cleared after the insert, so the row is without an identity whatever the insert stored.
  ASSERT_TRUE(db.run("UPDATE attendance_leave_requests SET person_id=NULL"));
  // Aborts only the audit insert of this action. The attachment must share a transaction with its
  // audit row, or person_id would stay filled after the failure.
  ASSERT_TRUE(db.exec("CREATE TRIGGER audit_down BEFORE INSERT ON auth_audit WHEN NEW.action='person_link_assign' "
                      "BEGIN SELECT RAISE(ABORT,'audit down'); END"));
  const char* body = "table=attendance_leave_requests&id=12";
  auto r = post_payroll("/api/payroll/person-link/assign", body);
  EXPECT_EQ(status(r), "400 Bad Request");
  EXPECT_EQ(count("SELECT COUNT(*) FROM attendance_leave_requests WHERE person_id IS NULL"), 1);

  ASSERT_TRUE(db.exec("DROP TRIGGER audit_down"));
  // The same body now succeeds, and person_id=0 in the target shows that identity 0 is treated as
  // a real one.
  r = post_payroll("/api/payroll/person-link/assign", body);
  ASSERT_EQ(status(r), "200 OK") << r.body;
  EXPECT_EQ(db.query_text("SELECT target FROM auth_audit WHERE action='person_link_assign'")->value_or(""),
            "table=attendance_leave_requests;id=12;person_id=0");
}

}  // namespace
