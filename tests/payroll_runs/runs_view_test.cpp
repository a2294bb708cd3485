// The review page of a payroll month: every version with its review data, the previous month's
// figures, the sign-off and who can review.
#include "payroll_runs/runs_view.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "crypto/sha256.h"
#include "payroll/payroll_fixture.h"
#include "support/payroll_month.h"
#include "support/answer_text.h"

namespace {

namespace json = base::json;

// People of a stored snapshot: one paid with an identity, one excluded, one without identity.
constexpr const char* kPeople =
    R"({"people":[{"gross":30000,"net":28000,"person_id":5,"user_no":5},)"
    R"({"excluded":true,"gross":0,"net":0,"person_id":6,"user_no":6},)"
    R"({"excluded":false,"gross":100,"person_id":null,"user_no":7}]})";

class RunsView : public payroll_test::PayrollDb {
 protected:
  void SetUp() override {
    payroll_test::PayrollDb::SetUp();
    m = std::make_unique<testing_support::PayrollMonth>(db, "2025-01");
  }
  json::Value view(const std::string& month = "2025-01") {
    auto r = testing_support::answer_text(payroll_runs::payroll_runs_view(db, month));
    if (!r) return json::Value("failure: " + r.error().text);
    return *json::parse(*r);
  }
  void account(const std::string& name, const std::string& role, bool must_change,
               std::vector<std::string> permissions = {}, std::vector<std::string> denied = {}) {
    ASSERT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role,must_change_password) VALUES(?1,'x',?2,?3)",
                       name, role, must_change ? 1 : 0));
    const std::int64_t id = db.last_insert_rowid();
    if (permissions.empty()) return;
    ASSERT_TRUE(db.run("INSERT INTO auth_groups(name) VALUES(?1)", "g-" + name));
    const std::int64_t group = db.last_insert_rowid();
    ASSERT_TRUE(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, group));
    for (const auto& p : permissions)
      ASSERT_TRUE(db.run("INSERT INTO auth_group_permissions(group_id,permission) VALUES(?1,?2)", group, p));
    for (const auto& d : denied) ASSERT_TRUE(db.run("INSERT INTO auth_group_denied(group_id,item) VALUES(?1,?2)", group, d));
  }
  std::unique_ptr<testing_support::PayrollMonth> m;
};

TEST_F(RunsView, AnEmptyMonthAndABadMonth) {
  EXPECT_EQ(json::dump(view()),
            R"({"month":"2025-01","ok":true,"payroll_reviewer_count":0,"pending_password_reviewers":[],)"
            R"("previous_month":null,"publish_signoff":null,"runs":[],"single_admin_self_approve":false})");
  EXPECT_EQ(view("").text, "failure: 月份格式必須為 YYYY-MM");
}

TEST_F(RunsView, VersionsNewestFirstWithPublicationAndThePreviousMonth) {
  m->run("2025-01", "reopened", kPeople, 1);
  m->run("2025-01", "approved", kPeople, 2);
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET approved_at='2025-02-03 10:00:00',published_at='2025-02-04 09:00:00',"
                     "published_by=3 WHERE version=2"));
  const std::int64_t newest = db.query_int("SELECT id FROM payroll_runs WHERE version=2")->value_or(0);
  ASSERT_TRUE(db.run("INSERT INTO payroll_payslip_reads(run_id,person_id) VALUES(?1,5),(?1,6)", newest));
  m->run("2024-12", "approved", kPeople, 1);
  m->run("2024-12", "preview", R"({"people":[]})", 2);
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('payroll_publish_signoff_v1',?1)",
                     std::string(R"({"signer":"會計","x":1})")));

  const json::Value v = view();
  const json::Array& runs = v.find("runs")->array;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].find("version")->text, "2");
  EXPECT_EQ(json::dump(*runs[0].find("publish")),
            R"({"published_at":"2025-02-04 09:00:00","published_by":3,"read_count":2,"recipients":1})");
  EXPECT_EQ(json::dump(*runs[0].find("stale_reasons")), "[]");  // an approved newest version
  EXPECT_EQ(runs[1].find("approved_at")->text, "");
  EXPECT_TRUE(runs[1].find("publish")->find("published_at")->is_null());
  EXPECT_EQ(json::dump(*runs[1].find("snapshot")->find("people")->array[0].find("net")), "28000");
  EXPECT_EQ(json::dump(*v.find("publish_signoff")), R"({"signer":"會計","x":1})");
  EXPECT_EQ(json::dump(*v.find("previous_month")),
            R"({"month":"2024-12","people":[{"gross":30000,"net":28000,"person_id":5,"user_no":5},)"
            R"({"gross":100,"net":null,"person_id":null,"user_no":7}],"version":1})");

  // Altered: the previous month only drops out; a version of the month stops the view.
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_json=replace(snapshot_json,'28000','28001') WHERE month='2024-12'"));
  EXPECT_TRUE(view().find("previous_month")->is_null());
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_json=replace(snapshot_json,'30000','30001') "
                     "WHERE month='2025-01' AND version=1"));
  EXPECT_EQ(view().text, "failure: 薪資版本 v1 快照完整性驗證失敗；已停止顯示");
}

TEST_F(RunsView, OnlyTheNewestPreviewCarriesItsStaleReasons) {
  m->run("2025-01", "reopened", kPeople, 1);
  m->run("2025-01", "preview", kPeople, 2);
  const json::Value v = view();
  const json::Array& runs = v.find("runs")->array;
  ASSERT_EQ(runs.size(), 2u);
  // The month is not closed, so the preview can no longer be computed.
  EXPECT_EQ(json::dump(*runs[0].find("stale_reasons")),
            R"(["目前無法重算：請先完成並鎖定同月份考勤月結，再進行薪資試算"])");
  EXPECT_EQ(json::dump(*runs[1].find("stale_reasons")), "[]");
}

TEST_F(RunsView, ReviewersAreEnabledAdministratorsAndPayrollGroupsThatMayCalculate) {
  account("root", "admin", false);
  account("pay", "viewer", false, {"payroll"});
  account("new-pay", "viewer", true, {"payroll"});
  account("no-calc", "viewer", false, {"payroll"}, {"payroll.calculate"});
  account("hr", "viewer", false, {"people"});
  account("gone", "admin", false);
  ASSERT_TRUE(db.run("UPDATE auth_accounts SET enabled=0 WHERE username='gone'"));
  const json::Value v = view();
  EXPECT_EQ(v.find("payroll_reviewer_count")->text, "2");
  EXPECT_EQ(json::dump(*v.find("pending_password_reviewers")), R"(["new-pay"])");
}

// The whole answer, byte for byte: a stored text already as answers write it goes out as it is,
// any other form (spaces, members out of order, named escapes, escaped plain characters) is
// written as it reads, and the previous month's figures are copied from its entries.
TEST_F(RunsView, TheWholeAnswerByteForByte) {
  struct Case {
    const char* stored;
    const char* written;
  };
  const Case cases[] = {
      {R"({"people":[{"name":"王小明","net":1.50,"person_id":1}],"totals":{"gross":-0}})",
       R"({"people":[{"name":"王小明","net":1.50,"person_id":1}],"totals":{"gross":-0}})"},
      {R"({"a":"\"\\\u0001\u001f","b":[[],{}],"c":[true,false,null,1e5,-2.5E-3]})",
       R"({"a":"\"\\\u0001\u001f","b":[[],{}],"c":[true,false,null,1e5,-2.5E-3]})"},
      {R"( {"totals":{},"people" : [ {"net":2 , "name":"A\tB\n"} ]} )",
       R"({"people":[{"name":"A\u0009B\u000a","net":2}],"totals":{}})"},
      {R"({"people":[{"name":"\u738b\/\u001F\ud83d\ude00"}]})", R"({"people":[{"name":"王/\u001f😀"}]})"},
      {R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db.run("DELETE FROM payroll_runs"));
    m->run("2025-01", "approved", c.stored, 1);
    const std::string digest = db.query_text("SELECT snapshot_sha256 FROM payroll_runs")->value_or("");
    auto answer = testing_support::answer_text(payroll_runs::payroll_runs_view(db, "2025-01"));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, std::string(R"({"month":"2025-01","ok":true,"payroll_reviewer_count":0,)"
                                   R"("pending_password_reviewers":[],"previous_month":null,"publish_signoff":null,)"
                                   R"("runs":[{"approved_at":"","created_at":")") +
                           db.query_text("SELECT created_at FROM payroll_runs")->value_or("") +
                           R"(","created_by":1,"id":)" + std::to_string(db.query_int("SELECT id FROM payroll_runs")->value_or(0)) +
                           R"(,"publish":{"published_at":null,"published_by":null,"read_count":0,"recipients":)" +
                           (std::string(c.stored).find("person_id") != std::string::npos ? "1" : "0") +
                           R"(},"reopen_reason":"","sha256":")" + digest + R"(","snapshot":)" + c.written +
                           R"(,"stale_reasons":[],"status":"approved","version":1}],"single_admin_self_approve":false})")
        << c.stored;
  }

  // The previous month's entries, from a stored text in either form.
  for (const char* stored : {kPeople, R"({ "people":[{"user_no":5,"person_id":5,"net":28000,"gross":30000},)"
                                      R"({"user_no":6,"excluded":true},{"user_no":7,"gross":100,"person_id":null,)"
                                      R"("excluded":false}]})"}) {
    ASSERT_TRUE(db.run("DELETE FROM payroll_runs"));
    m->run("2024-12", "approved", stored, 3);
    auto answer = testing_support::answer_text(payroll_runs::payroll_runs_view(db, "2025-01"));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, R"({"month":"2025-01","ok":true,"payroll_reviewer_count":0,"pending_password_reviewers":[],)"
                       R"("previous_month":{"month":"2024-12","people":[{"gross":30000,"net":28000,"person_id":5,)"
                       R"("user_no":5},{"gross":100,"net":null,"person_id":null,"user_no":7}],"version":3},)"
                       R"("publish_signoff":null,"runs":[],"single_admin_self_approve":false})")
        << stored;
  }
}

// A stored text that does not read stops the view with its version, whatever it looks like.
TEST_F(RunsView, AStoredTextThatDoesNotReadStopsTheView) {
  for (const char* stored : {R"({"people":[}])", R"({"a":1,"a":2})", "{\"a\":\"\x01\"}", "{\"a\":\"\xff\"}",
                             R"({"a":01})", R"({"a":1} x)", R"({"a":"\x"})", ""}) {
    ASSERT_TRUE(db.run("DELETE FROM payroll_runs"));
    m->run("2025-01", "approved", stored, 4);
    EXPECT_EQ(view().text, "failure: 薪資版本 v4 快照格式無效") << stored;
  }
}

// The review page's list over many versions, read side by side: each version's recipients and
// totals, the same when read again; an altered or unreadable version stops it with the newest
// such version's message, whichever is read first.
TEST_F(RunsView, TheReviewListOfManyVersionsNamesTheNewestFaultyOne) {
  const auto stored = [](int v) {
    return fmt::format(R"({{"people":[{{"person_id":{},"user_no":1}},{{"excluded":true,"person_id":2}}],"totals":{{"net":{}}}}})", v,
                       v * 100);
  };
  const auto fill = [&] {
    ASSERT_TRUE(db.run("DELETE FROM payroll_runs"));
    for (int v = 1; v <= 9; ++v) m->run("2025-01", v == 9 ? "approved" : "reopened", stored(v), v);
  };
  const auto review = [&]() -> std::string {
    auto r = testing_support::answer_text(payroll_runs::payroll_runs_review(db, "2025-01"));
    return r ? *r : "failure: " + r.error().text;
  };
  fill();
  const std::string first = review();
  const json::Value read = *json::parse(first);
  ASSERT_EQ(read.find("runs")->array.size(), 9u) << first;
  for (const json::Value& run : read.find("runs")->array) {
    const std::int64_t v = *run.find("version")->as_int64();
    EXPECT_EQ(json::dump(*run.find("totals")), fmt::format(R"({{"net":{}}})", v * 100));
    EXPECT_EQ(*run.find("publish")->find("recipients")->as_int64(), 1);
  }
  EXPECT_EQ(review(), first);

  struct Case {
    std::vector<std::pair<int, bool>> changes;  // version, whether its text is left unreadable (else altered)
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{3, false}}, "failure: 薪資版本 v3 快照完整性驗證失敗；已停止顯示"},
      {{{2, false}, {6, false}}, "failure: 薪資版本 v6 快照完整性驗證失敗；已停止顯示"},
      {{{7, true}, {5, false}}, "failure: 薪資版本 v7 快照格式無效"},
  };
  for (const Case& c : cases) {
    fill();
    for (const auto& [v, unreadable] : c.changes)
      ASSERT_TRUE(unreadable ? db.run("UPDATE payroll_runs SET snapshot_json='{\"a\":01}',snapshot_sha256=?2 WHERE version=?1",
                                      v, crypto::sha256_hex("{\"a\":01}"))
                             : db.run("UPDATE payroll_runs SET snapshot_json=replace(snapshot_json,'\"user_no\":1',"
                                      "'\"user_no\":2') WHERE version=?1",
                                      v));
    EXPECT_EQ(review(), c.message);
  }
}

}  // namespace
