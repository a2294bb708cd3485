// The payroll trial run of a whole month.
#include "payroll/trial_run.h"

#include <gtest/gtest.h>

#include <memory>

#include "crypto/sha256.h"
#include "payroll/payroll_fixture.h"
#include "platform/clock.h"
#include "support/payroll_month.h"

namespace {

namespace json = base::json;
using testing_support::PayItem;
using testing_support::PayProfile;

// Runs the trial calculation for May 2026 against a fresh database and prints what it yields.
// SetUp fixes the wall clock at 1 June 2026, 09:00, so the month under test has already ended, and
// then activates the tables before a test adds staff.
class TrialRun : public payroll_test::PayrollDb {
 protected:
  void SetUp() override {
    payroll_test::PayrollDb::SetUp();
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 6, 1, 9, 0, 0}); });
    m = std::make_unique<testing_support::PayrollMonth>(db, "2026-05");
    m->activate_tables();
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // A refusal is returned as text with "stop: " in front, so a caller can print either outcome
  // without unpacking it.
  std::string text() {
    auto r = payroll::payroll_trial_run(db, "2026-05");
    return r ? payroll::payroll_snapshot_text(*r) : "stop: " + r.error().text;
  }

  std::unique_ptr<testing_support::PayrollMonth> m;
};

TEST_F(TrialRun, Explore) {
  m->staff(1, "王小明", "2020-01-01");
  m->profile({.user_no = 1, .effective_from = "2020-01-01"});
  m->close({});
  std::cerr << text() << "\n";
}

}  // namespace
