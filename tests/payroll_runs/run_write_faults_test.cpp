// A payroll trial, its approval and its reopening under every write fault in turn, through their
// routes as the console calls them: after a restart each stored version is whole (its text hashes
// to its digest) or absent, success was answered only where the change holds, every refusal is in
// words, and the staleness the running program keeps is the staleness of what is stored.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "api/payroll_routes.h"
#include "crypto/sha256.h"
#include "payroll/payroll_fixture.h"
#include "payroll_runs/payroll_runs.h"
#include "platform/clock.h"
#include "support/api_call.h"
#include "support/close_snapshot.h"
#include "support/faulting_files.h"
#include "support/kept_state.h"
#include "support/payroll_month.h"
#include "support/route_answers.h"

namespace {

class PayrollWriteFaults : public payroll_test::PayrollDb {
 protected:
  void SetUp() override {
    payroll_test::PayrollDb::SetUp();
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 6, 1, 9, 0, 0}); });
    month = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
    month->activate_tables();
    month->staff(1, "王小明", "2020-01-01");
    month->profile({.user_no = 1, .effective_from = "2020-01-01"});
    testing_support::CloseSnapshotFixture close;
    testing_support::CloseDay d;
    d.user_no = 1;
    d.person_id = 1;
    d.date = "2026-05-04";
    d.scheduled = d.worked = d.observed = 480;
    close.days.push_back(d);
    month->close(close);
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // One sweep over the route, each run on a copy of the database as it stands now, with the
  // staleness of every stored version kept before the route is called.
  void sweep(const std::string& name, api::Handler handler, const std::string& path, const std::string& body,
             std::int64_t account, const std::function<void(db::Db&, bool answered_ok, const std::string& where)>& check) {
    std::optional<testing_support::TempDb> run_file;
    testing_support::RouteAnswer answer;
    std::string memory;  // where the running program's kept staleness disagreed with the file
    testing_support::SweepSteps s;
    s.name = name;
    s.prepare = [&] {
      run_file.emplace();
      testing_support::copy_database(db, t.path(), run_file->path());
      ASSERT_EQ(testing_support::kept_staleness_disagrees(run_file->path()), "");
    };
    s.operate = [&] {
      testing_support::ApiCaller caller(run_file->path());
      caller.account = account;
      answer = testing_support::read_route_answer(caller.post(handler, path, body));
      memory = testing_support::power_is_lost() ? "" : testing_support::kept_staleness_disagrees(run_file->path());
      return answer.done;
    };
    s.close_all = [] {};
    s.check = [&](bool ok, const std::string& where) {
      EXPECT_EQ(memory, "") << where << ": before the restart";
      if (!ok) {
        EXPECT_TRUE(testing_support::shown_in_words(answer)) << where << ": refused with " << describe(answer);
      }
      ASSERT_EQ(testing_support::integrity_of(run_file->path()), "ok") << where;
      auto d = schema::open_db(run_file->path());
      ASSERT_TRUE(d) << where << ": " << d.error().display();
      auto runs = d->query_rows("SELECT snapshot_json,snapshot_sha256 FROM payroll_runs");
      ASSERT_TRUE(runs) << where;
      for (const auto& r : *runs) EXPECT_EQ(crypto::sha256_hex(r[0].s), r[1].s) << where << ": a version is not whole";
      check(*d, ok, where);
      EXPECT_EQ(testing_support::kept_staleness_disagrees(run_file->path()), "") << where << ": after the restart";
    };
    testing_support::sweep_write_faults(s);
  }
  std::int64_t count(db::Db& d, const std::string& sql) { return d.query_int(sql)->value_or(-1); }

  std::unique_ptr<testing_support::PayrollMonth> month;
};

TEST_F(PayrollWriteFaults, TrialApprovalAndReopenAreWholeOrAbsent) {
  sweep(
      "payroll trial", api::calculate_payroll_run, "/api/payroll/calculate", "month=2026-05", 7,
      [&](db::Db& d, bool ok, const std::string& where) {
        const std::int64_t runs = count(d, "SELECT COUNT(*) FROM payroll_runs");
        EXPECT_LE(runs, 1) << where;
        if (ok) {
          EXPECT_EQ(runs, 1) << where << ": success answered, no version stored";
        }
      });

  auto calculated = payroll_runs::calculate_payroll_run(db, "2026-05", 7);
  ASSERT_TRUE(calculated) << calculated.error().text;
  const std::int64_t id = calculated->id;
  const auto status = [&](db::Db& d) {
    auto s = d.query_text("SELECT status FROM payroll_runs WHERE id=?1", id);
    return s && *s ? **s : std::string("<none>");
  };
  sweep(
      "payroll approval", api::approve_payroll_run, "/api/payroll/approve", fmt::format("id={}", id), 8,
      [&](db::Db& d, bool ok, const std::string& where) {
        const std::string now = status(d);
        const std::int64_t audits = count(d, "SELECT COUNT(*) FROM auth_audit WHERE outcome='approved'");
        EXPECT_EQ(audits, now == "approved" ? 1 : 0) << where << ": " << now;
        if (ok) {
          EXPECT_EQ(now, "approved") << where;
        }
      });

  ASSERT_TRUE(payroll_runs::approve_payroll_run(db, id, 8));
  sweep(
      "payroll reopen", api::reopen_payroll_run, "/api/payroll/reopen",
      fmt::format("id={}&reason={}", id, testing_support::form_encode("補發加班費用")), 1,
      [&](db::Db& d, bool ok, const std::string& where) {
        const std::string now = status(d);
        EXPECT_TRUE(now == "approved" || now == "reopened") << where << ": " << now;
        EXPECT_EQ(count(d, "SELECT COUNT(*) FROM auth_audit WHERE outcome='reopened'"), now == "reopened" ? 1 : 0)
            << where;
        if (ok) {
          EXPECT_EQ(now, "reopened") << where;
        }
      });
}

}  // namespace
