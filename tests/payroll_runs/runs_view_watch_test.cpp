// The review page reuses the newest preview's staleness while nothing a payroll computation
// reads has changed, and works it out again after any such change, with the same answer as
// working it out from scratch.
#include "payroll_runs/runs_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "db/settings.h"
#include "home/start_reads.h"
#include "home/usage_profile.h"
#include "payroll/payroll_fixture.h"
#include "payroll_runs/payroll_health.h"
#include "payroll/payroll_rules.h"
#include "payroll_runs/payroll_runs.h"
#include "payroll_runs/run_staleness.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "schema/payroll_tables.h"
#include "support/payroll_month.h"
#include "support/answer_text.h"

namespace {

namespace json = base::json;
using Reasons = std::vector<std::string>;

class RunsViewReuse : public payroll_test::PayrollDb {
 protected:
  void SetUp() override {
    payroll_test::PayrollDb::SetUp();
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 6, 1, 9, 0, 0}); });
    m = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
    m->activate_tables();
    person = m->staff(1, "王小明", "2020-01-01");
    m->profile({.user_no = 1, .effective_from = "2020-01-01"});
    m->item({.user_no = 1, .label = "獎勵", .amount = 1500});
    close(1);
    auto r = payroll_runs::calculate_payroll_run(db, "2026-05", 7);
    ASSERT_TRUE(r) << r.error().text;
    run_id = r->id;
    // Past what the calculation kept, so that each test starts from a version to work out.
    ASSERT_TRUE(db.exec("UPDATE payroll_runs SET created_by=created_by"));
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  void close(std::int64_t version) {
    testing_support::CloseSnapshotFixture c;
    testing_support::CloseDay d;
    d.user_no = 1;
    d.person_id = 1;
    d.date = "2026-05-04";
    d.scheduled = d.worked = d.observed = 480;
    c.days.push_back(d);
    m->close(c, version);
  }

  // The newest version's stale reasons as the page gets them.
  Reasons shown() {
    auto text = testing_support::answer_text(payroll_runs::payroll_runs_view(db, "2026-05"));
    if (!text) return {"failure: " + text.error().text};
    auto v = json::parse(*text);
    Reasons out;
    for (const json::Value& r : v->find("runs")->array.front().find("stale_reasons")->array) out.push_back(r.text);
    return out;
  }
  Reasons fresh() {
    auto r = payroll_runs::payroll_run_staleness(db, run_id);
    if (!r) return {"failure: " + r.error().text};
    return *r;
  }
  static std::int64_t computed() { return payroll_runs::payroll_runs_view_staleness_computations(); }

  std::unique_ptr<testing_support::PayrollMonth> m;
  std::int64_t person = 0;
  std::int64_t run_id = 0;
};

TEST_F(RunsViewReuse, AnUnchangedMonthIsWorkedOutOnceAndReadsChangeNothing) {
  const std::int64_t before = computed();
  const Reasons first = shown();
  EXPECT_EQ(computed(), before + 1);
  EXPECT_EQ(shown(), first);
  EXPECT_EQ(shown(), first);
  EXPECT_EQ(computed(), before + 1);
  EXPECT_EQ(first, fresh());
  // Approval's own check always works the month out; the page's reuse does not stand in for it.
  EXPECT_EQ(computed(), before + 1);
}

// One change to each watched table; every one must make the page work the month out again and
// give what working it out from scratch gives.
TEST_F(RunsViewReuse, EveryKindOfInputChangeIsWorkedOutAgain) {
  struct Change {
    std::string what;
    std::function<void()> apply;
  };
  auto sql = [&](std::string text) {
    return [this, text] { ASSERT_TRUE(db.exec(text)) << text; };
  };
  const std::vector<Change> changes = {
      {"a person's name", sql("UPDATE users SET name='王大明' WHERE user_no=1")},
      {"a second person with pay", [&] {
         m->staff(2, "李小華", "2020-01-01");
         m->profile({.user_no = 2, .effective_from = "2020-01-01"});
       }},
      {"an identity", sql("UPDATE person_identity SET created_at='2019-01-01 00:00:00' WHERE user_no=1")},
      {"a pay profile", sql("UPDATE payroll_profiles SET health_dependents=1 WHERE user_no=1")},
      {"an item's amount", sql("UPDATE payroll_items SET amount=12500")},
      {"a recurring item", [&] { m->recurring(person, "allowance", "伙食", 2000); }},
      {"a minimum wage", [&] { m->minimum_wage("2026-01-01", 40000, 200); }},
      {"a month override",
       sql("INSERT INTO payroll_month_overrides(user_no,month,health_moved_out,updated_by) VALUES(1,'2026-05',1,1)")},
      {"an official table", sql("UPDATE payroll_source_versions SET source_title='t2'")},
      {"another month's run", [&] { m->run("2026-03", "approved", R"({"people":[]})"); }},
      {"a new attendance close", [&] { close(2); }},
      {"the pay rules",
       [&] { ASSERT_TRUE(db::upsert_app_setting(db, payroll::kPayrollRulesKey, R"({"overtime_basis":"approved_with_punch"})")); }},
      {"a correction", sql("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                           "created_by) VALUES(1,'2026-07-01','2026-07-01','09:00','in','r',1)")},
      {"an overtime request", sql("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,"
                                  "requested_by) VALUES(1,'2026-07-01','18:00','19:00','r',1)")},
      {"a leave request", sql("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,"
                              "requested_by) VALUES(1,'2026-07-01','2026-07-01','annual','r',1)")},
      {"a leave balance",
       sql("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,updated_by) VALUES(1,2026,'annual',7,1)")},
      {"the month's own version", sql("UPDATE payroll_runs SET created_by=8 WHERE month='2026-05'")},
  };
  std::set<std::string> answers;
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    shown();
    const std::int64_t before = computed();
    c.apply();
    const Reasons now = shown();
    EXPECT_EQ(computed(), before + 1);
    EXPECT_EQ(now, fresh());
    EXPECT_EQ(shown(), now);
    EXPECT_EQ(computed(), before + 1);
    answers.insert(testing::PrintToString(now));
  }
  // The changes moved the answer, so a page that kept an old one would have been caught.
  EXPECT_GE(answers.size(), 4u);
}

int record_read(void* tables, int action, const char* table, const char*, const char*, const char*) {
  if (action == SQLITE_READ && table) static_cast<std::set<std::string>*>(tables)->insert(table);
  return SQLITE_OK;
}

// What the computation reads, watched on a fresh connection over a month that uses every kind of
// input; a table read but not watched would let the page show an old answer after it changes.
TEST_F(RunsViewReuse, EveryTableTheComputationReadsIsWatched) {
  m->select_template("general_office");
  m->minimum_wage("2026-01-01", 28590, 190);
  m->recurring(person, "allowance", "伙食", 2000);
  m->item({.user_no = 1, .label = "四月獎金", .amount = 900, .payment_date = "2026-05-03", .nhi_company_salary = true,
           .month = "2026-04"});
  m->approved_run_with_items("2026-03", 1, person, "王小明", {});
  ASSERT_TRUE(db.exec("INSERT INTO payroll_month_overrides(user_no,month,updated_by) VALUES(1,'2026-05',1)"));
  auto other = schema::open_db(t.path());
  ASSERT_TRUE(other) << other.error().display();
  std::set<std::string> read;
  sqlite3_set_authorizer(other->handle(), record_read, &read);
  ASSERT_TRUE(payroll_runs::payroll_run_staleness(*other, run_id));
  sqlite3_set_authorizer(other->handle(), nullptr, nullptr);

  ASSERT_TRUE(read.contains("payroll_profiles") && read.contains("attendance_period_closes"));
  const std::set<std::string> watched(schema::payroll_change_watched_tables.begin(),
                                      schema::payroll_change_watched_tables.end());
  auto views = db.query_rows("SELECT name FROM sqlite_master WHERE type='view'");
  ASSERT_TRUE(views);
  std::set<std::string> unwatched = read;
  for (const auto& v : *views) unwatched.erase(v.at(0).s);
  for (const std::string& t : watched) unwatched.erase(t);
  EXPECT_TRUE(unwatched.empty()) << testing::PrintToString(unwatched);
}

// The readiness checks reuse what the page worked out, and the page what they worked out.
TEST_F(RunsViewReuse, TheReadinessChecksShareThePagesStaleness) {
  const std::int64_t before = computed();
  ASSERT_TRUE(payroll_runs::payroll_health_checks(db, "2026-05"));
  EXPECT_EQ(computed(), before + 1);
  EXPECT_EQ(shown(), fresh());
  ASSERT_TRUE(payroll_runs::payroll_health_checks(db, "2026-05"));
  EXPECT_EQ(computed(), before + 1);
  ASSERT_TRUE(db.exec("UPDATE users SET name='王大明' WHERE user_no=1"));
  EXPECT_EQ(shown(), fresh());
  ASSERT_TRUE(payroll_runs::payroll_health_checks(db, "2026-05"));
  EXPECT_EQ(computed(), before + 2);
}

// A calculation keeps what stands in the new version's way in the database: the page's first read
// in a process (as after a start) needs no working out, and gives what working it out gives,
// until the next change.
TEST_F(RunsViewReuse, AJustCalculatedVersionIsNotWorkedOutAgainUntilAChange) {
  ASSERT_TRUE(payroll_runs::calculate_payroll_run(db, "2026-05", 7));
  const std::int64_t before = computed();
  const Reasons first = shown();
  EXPECT_EQ(computed(), before);
  EXPECT_EQ(first, fresh());
  ASSERT_TRUE(db.exec("UPDATE payroll_items SET amount=12500"));
  const Reasons changed = shown();
  EXPECT_EQ(computed(), before + 1);
  EXPECT_EQ(changed, fresh());
  EXPECT_NE(changed, first);
}

// Callers that ask for the same version at once wait for one working out of the month instead of
// each computing it beside the others, and all get its answer.
TEST_F(RunsViewReuse, CallersAtOnceWaitForOneWorkingOut) {
  constexpr int kCallers = 4;
  const std::int64_t before = computed();
  // The first to work it out goes on only once the others wait for it (or after the deadline,
  // when they do not).
  payroll_runs::set_staleness_computing_hook_for_tests([] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (payroll_runs::kept_staleness_waiting() < kCallers - 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  std::vector<Reasons> answers(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      auto own = schema::open_db(t.path());
      if (!own) return;
      auto r = payroll_runs::kept_payroll_run_staleness(*own, run_id);
      answers[i] = r ? *r : Reasons{"failure: " + r.error().text};
    });
  for (std::thread& c : callers) c.join();
  payroll_runs::set_staleness_computing_hook_for_tests({});
  EXPECT_EQ(computed(), before + 1);
  for (const Reasons& a : answers) EXPECT_EQ(a, fresh());
}

// What the server's start works out is stored for the page after the next start, as a
// calculation stores its own; not when the month changed while it was worked out.
TEST_F(RunsViewReuse, TheStartStoresTheStalenessItWorksOutWhileNothingChanged) {
  const std::string stored_now = fmt::format(
      "SELECT COUNT(*) FROM payroll_kept_staleness WHERE run_id={} AND stamp=(SELECT stamp FROM payroll_change_watch)",
      run_id);
  EXPECT_EQ(count(stored_now), 0);
  payroll_runs::set_staleness_computing_hook_for_tests([this] {
    auto own = schema::open_db(t.path());
    ASSERT_TRUE(own);
    ASSERT_TRUE(own->exec("UPDATE payroll_items SET amount=amount"));
  });
  ASSERT_TRUE(payroll_runs::store_worked_out_staleness(db, run_id));
  payroll_runs::set_staleness_computing_hook_for_tests({});
  EXPECT_EQ(count(stored_now), 0);

  const std::int64_t before = computed();
  ASSERT_TRUE(payroll_runs::store_worked_out_staleness(db, run_id));
  EXPECT_EQ(computed(), before + 1);
  EXPECT_EQ(count(stored_now), 1);
  json::Array expected;
  for (const std::string& r : fresh()) expected.emplace_back(r);
  EXPECT_EQ(db.query_text("SELECT reasons_json FROM payroll_kept_staleness WHERE run_id=?1", run_id)->value_or(""),
            json::dump(json::Value(std::move(expected))));
  // Found stored, it is not worked out again.
  ASSERT_TRUE(payroll_runs::store_worked_out_staleness(db, run_id));
  EXPECT_EQ(computed(), before + 1);
}

// The server's start makes the newest month's review list: the page's first read then works
// nothing out, and the staleness is stored for the start after it.
TEST_F(RunsViewReuse, TheStartMakesTheNewestMonthsReviewList) {
  ASSERT_TRUE(home::save_usage_profile(db, "company", true, true, false));
  const std::int64_t before = computed();
  home::make_start_reads(db);
  EXPECT_EQ(computed(), before + 1);
  EXPECT_EQ(shown(), fresh());
  EXPECT_EQ(computed(), before + 1);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM payroll_kept_staleness WHERE run_id={} AND "
                              "stamp=(SELECT stamp FROM payroll_change_watch)",
                              run_id)),
            1);
}

}  // namespace
