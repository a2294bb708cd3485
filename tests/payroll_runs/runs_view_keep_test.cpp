// The whole runs view keeps a month's checked snapshots while the runs' change stamp stays: every
// answer after it is the one read from scratch, byte for byte, whatever changed in between.
#include "payroll_runs/runs_view.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/sha256.h"
#include "payroll/payroll_fixture.h"
#include "payroll/publish_signoff.h"
#include "payroll_runs/payroll_runs.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/answer_text.h"
#include "support/payroll_month.h"

namespace {

class RunsViewKeep : public payroll_test::PayrollDb {
 protected:
  void SetUp() override {
    payroll_test::PayrollDb::SetUp();
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 6, 1, 9, 0, 0}); });
    m = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
    m->activate_tables();
    m->staff(1, "王小明", "2020-01-01");
    m->profile({.user_no = 1, .effective_from = "2020-01-01"});
    m->item({.user_no = 1, .label = "獎勵", .amount = 1500});
    testing_support::CloseSnapshotFixture c;
    testing_support::CloseDay d;
    d.user_no = 1;
    d.person_id = 1;
    d.date = "2026-05-04";
    d.scheduled = d.worked = d.observed = 480;
    c.days.push_back(d);
    m->close(c);
    m->run("2026-04", "approved", R"({"people":[{"gross":30000,"net":28000,"person_id":1,"user_no":1}]})");
    first_id = calculate();
  }
  void TearDown() override {
    platform::set_wall_clock_for_tests({});
    payroll_runs::forget_kept_runs_views_for_tests();
  }

  std::int64_t calculate() {
    auto r = payroll_runs::calculate_payroll_run(db, "2026-05", 7);
    EXPECT_TRUE(r) << r.error().text;
    return r ? r->id : 0;
  }
  std::string view() {
    auto text = testing_support::answer_text(payroll_runs::payroll_runs_view(db, "2026-05"));
    return text ? *text : "failure: " + text.error().text;
  }
  // The answer read from scratch, as a process that kept nothing reads it.
  std::string fresh() {
    payroll_runs::forget_kept_runs_views_for_tests();
    return view();
  }
  static std::int64_t reads() { return payroll_runs::payroll_runs_view_snapshot_reads(); }

  std::unique_ptr<testing_support::PayrollMonth> m;
  std::int64_t first_id = 0;
};

// Each change of the runs, through the program or by plain SQL: the next answer reads the month
// again and is what reading it from scratch gives; the one after reads nothing.
TEST_F(RunsViewKeep, EveryChangeOfTheRunsIsReadAgain) {
  auto sql = [&](std::string text) {
    return [this, text] { ASSERT_TRUE(db.exec(text)) << text; };
  };
  struct Change {
    std::string what;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"an approval", [&] { ASSERT_TRUE(payroll_runs::approve_payroll_run(db, first_id, 8)); }},
      {"a publication", sql("UPDATE payroll_runs SET published_at='2026-06-02 10:00:00',published_by=8")},
      {"a reopen with its reason", [&] { ASSERT_TRUE(payroll_runs::reopen_payroll_run(db, first_id, "補發加班費用", 1)); }},
      {"a new version", [&] { calculate(); }},
      {"the preview computed again in its place",
       [&] {
         ASSERT_TRUE(db.exec("UPDATE payroll_items SET amount=2500"));
         calculate();
       }},
      {"a snapshot and its digest rewritten together",
       [&] {
         const std::string text = R"({"people":[{"net":1,"person_id":1,"user_no":1}],"totals":{"gross":1}})";
         ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_json=?1,snapshot_sha256=?2 WHERE id=?3", text,
                            crypto::sha256_hex(text), first_id));
       }},
      {"a reason rewritten", sql("UPDATE payroll_runs SET reopen_reason='更正' WHERE status='reopened'")},
      {"the previous month's version", sql("UPDATE payroll_runs SET snapshot_json=replace(snapshot_json,'28000','27000'),"
                                           "snapshot_sha256='' WHERE month='2026-04'")},
      {"a version removed", sql("DELETE FROM payroll_runs WHERE id=(SELECT MAX(id) FROM payroll_runs WHERE month='2026-05')")},
  };
  std::string before = view();
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(view(), before);
    const std::int64_t kept = reads();
    c.apply();
    const std::string now = view();
    EXPECT_GT(reads(), kept);
    EXPECT_NE(now, before);
    EXPECT_EQ(fresh(), now);
    const std::int64_t again = reads();
    EXPECT_EQ(view(), now);
    EXPECT_EQ(reads(), again);
    before = now;
  }
}

// A snapshot altered behind its digest after an answer was kept is refused as before, on every
// call, and the answer comes back byte for byte once the text is put back.
TEST_F(RunsViewKeep, AnAlteredSnapshotIsRefusedThoughAnAnswerWasKept) {
  ASSERT_TRUE(payroll_runs::approve_payroll_run(db, first_id, 8));
  ASSERT_TRUE(payroll_runs::reopen_payroll_run(db, first_id, "補發加班費用", 1));
  const std::int64_t second = calculate();
  const std::string whole = view();
  const std::string stored = db.query_text("SELECT snapshot_json FROM payroll_runs WHERE id=?1", first_id)->value_or("");
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_json=replace(snapshot_json,'王小明','王大明') WHERE id=?1", first_id));
  EXPECT_EQ(view(), "failure: 薪資版本 v1 快照完整性驗證失敗；已停止顯示");
  EXPECT_EQ(view(), "failure: 薪資版本 v1 快照完整性驗證失敗；已停止顯示");
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_sha256=upper(snapshot_sha256) WHERE id=?1", second));
  EXPECT_EQ(view(), "failure: 薪資版本 v2 快照完整性驗證失敗；已停止顯示");
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_sha256=lower(snapshot_sha256) WHERE id=?1", second));
  ASSERT_TRUE(db.run("UPDATE payroll_runs SET snapshot_json=?1 WHERE id=?2", stored, first_id));
  EXPECT_EQ(view(), whole);
}

// What is not the runs is read on every call: a payslip read, the sign-off, the staleness of the
// newest preview, who can review; the snapshots stay kept through them.
TEST_F(RunsViewKeep, WhatIsNotTheRunsIsReadOnEveryCall) {
  struct Change {
    std::string what;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"a payslip read", [&] {
         ASSERT_TRUE(db.run("INSERT INTO payroll_payslip_reads(run_id,person_id) VALUES(?1,1)", first_id));
       }},
      {"the sign-off", [&] {
         ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('payroll_publish_signoff_v1',?1)",
                            std::string(R"({"signer":"會計"})")));
       }},
      {"a pay item", [&] { ASSERT_TRUE(db.exec("UPDATE payroll_items SET amount=2500")); }},
      {"a reviewer", [&] {
         ASSERT_TRUE(db.exec("INSERT INTO auth_accounts(username,password_hash,role) VALUES('root','x','admin')"));
       }},
  };
  std::string before = view();
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    const std::int64_t kept = reads();
    c.apply();
    const std::string now = view();
    EXPECT_NE(now, before);
    EXPECT_EQ(reads(), kept);
    EXPECT_EQ(fresh(), now);
    before = now;
  }
}

// First answers asked at once on connections of their own read the month's snapshots once: one
// reads while the others wait and take what it kept, so that a dozen large texts are never held
// once per request. Each answer is the one read from scratch.
TEST_F(RunsViewKeep, FirstAnswersAskedAtOnceReadTheSnapshotsOnce) {
  ASSERT_TRUE(payroll_runs::approve_payroll_run(db, first_id, 8));
  ASSERT_TRUE(payroll_runs::reopen_payroll_run(db, first_id, "補發加班費用", 1));
  calculate();
  const std::string whole = fresh();
  payroll_runs::forget_kept_runs_views_for_tests();
  const std::int64_t versions = db.query_int("SELECT COUNT(*) FROM payroll_runs WHERE month='2026-05'")->value_or(0);
  ASSERT_GE(versions, 2);
  const std::int64_t before = reads();
  std::vector<std::string> answers(4);
  {
    std::vector<std::jthread> clients;
    for (std::string& answer : answers)
      clients.emplace_back([&answer, path = t.path()] {
        auto own = schema::open_db(path);
        if (!own) return;
        auto text = testing_support::answer_text(payroll_runs::payroll_runs_view(*own, "2026-05"));
        answer = text ? *text : "failure: " + text.error().text;
      });
  }
  for (const std::string& answer : answers) EXPECT_EQ(answer, whole);
  EXPECT_EQ(reads() - before, versions);
}

}  // namespace
