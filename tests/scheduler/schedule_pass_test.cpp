// The scheduler's pass: which duties one pass starts at an injected local time (the backup from
// 02:00, the digest from 09:00, the clock slots and their window, the start-up run and what
// suppresses it), and the state it keeps between passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/settings.h"
#include "jobs/jobs_fixture.h"
#include "platform/clock.h"
#include "scheduler/clock_sync.h"
#include "scheduler/scheduler.h"

namespace {

// Steps the scheduler through chosen local times and checks which duties a pass hands out. The
// duties are callbacks in ScheduleSteps that append a label to a list, so the order of the labels
// is the order of the calls. pass_at() sets the wall clock, empties the list and runs one pass,
// while the SchedulerState lives on between passes and remembers that the start-up work is done.
// The schedule itself is read from app_settings, so tests save it before the pass.
platform::WallTime local_at(int year, int month, int day, int hour, int minute, int second) {
  return platform::from_local({year, month, day, hour, minute, second});
}

TEST(DueClockSlots, WindowOfTenMinutesThatNeverWrapsOverMidnight) {
  struct Case {
    int hour, minute, second;
    std::vector<std::string> due;
  };
  const std::vector<std::string> times = {"00:00", "07:30", "23:55", "7:45", "bad"};
  // A slot is due from its own minute up to, but not including, ten minutes later: 07:39:59 is in
  // and 07:40:00 is out. The window of 23:55 would reach 00:05, but at 00:00:00 the list holds
  // 00:00 alone.
  const Case cases[] = {
      {0, 0, 0, {"00:00"}},      {0, 9, 59, {"00:00"}},    {0, 10, 0, {}},
      {7, 29, 59, {}},           {7, 30, 0, {"07:30"}},    {7, 39, 59, {"07:30"}},
      {7, 40, 0, {}},            {7, 45, 0, {}},  // one-digit hours are never due
      {23, 55, 0, {"23:55"}},    {23, 59, 59, {"23:55"}},
  };
  for (const Case& c : cases) {
    platform::LocalTime at{2026, 12, 27, c.hour, c.minute, c.second};
    EXPECT_EQ(scheduler::due_clock_slots(times, at), c.due) << c.hour << ":" << c.minute << ":" << c.second;
  }
}

// Holds one scheduler's world: database, kept state and recording steps. connect is a member that
// pass_at() reads at each call, so a test can replace it to make opening fail. TearDown clears the
// injected wall clock, which would otherwise reach later tests in the process.
class SchedulePass : public ::testing::Test {
 public:
  jobs_test::Site site;
  db::Connect connect = [this] { return schema::open_db(site.path); };
  scheduler::SchedulerState state;
  std::vector<std::string> calls;
  scheduler::ScheduleSteps steps;

  void SetUp() override {
    steps.check_trusted_time = [this] { calls.push_back("trusted"); };
    steps.ensure_second_backup_location = [this](db::Db&) -> base::Outcome<void> {
      calls.push_back("second");
      return {};
    };
    steps.run_daily_backup = [this](const std::string& today) { calls.push_back("backup " + today); };
    steps.send_daily_digest = [this](const std::string& today) { calls.push_back("digest " + today); };
    steps.run_clock_sync = [this](const std::string& slot, const std::string& today, bool startup) {
      calls.push_back("clock " + slot + " " + today + (startup ? " startup" : ""));
    };
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  void at(platform::WallTime t) {
    platform::set_wall_clock_for_tests([t] { return t; });
  }
  std::vector<std::string> pass_at(platform::WallTime t) {
    at(t);
    // Cleared per pass, so the result holds this pass's calls and none from before.
    calls.clear();
    scheduler::schedule_pass(connect, state, steps);
    return calls;
  }
  void save_schedule(const std::string& enabled, const std::string& startup, const std::string& times) {
    // Replacing lets a test save the schedule repeatedly, as the loop over start-up cases does.
    site.run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('clock_sync_enabled',?1)", enabled);
    site.run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('clock_sync_startup',?1)", startup);
    site.run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('clock_sync_times',?1)", times);
  }
};

using Calls = std::vector<std::string>;

TEST_F(SchedulePass, BackupFromTwoAndDigestFromNine) {
  // Marks the start-up work as done, so the second-location check and the start-up run stay out of
  // the expected calls.
  state.first_pass_done = true;
  save_schedule("1", "0", "");
  EXPECT_EQ(pass_at(local_at(2026, 12, 27, 1, 59, 59)), Calls{});
  EXPECT_EQ(pass_at(local_at(2026, 12, 27, 2, 0, 0)), Calls{"backup 2026-12-27"});
  // The backup is handed out again although it was called at 02:00. The pass checks the hour and
  // does not itself hold the backup to once a day; that is left to the step.
  EXPECT_EQ(pass_at(local_at(2026, 12, 27, 8, 59, 59)), Calls{"backup 2026-12-27"});
  EXPECT_EQ(pass_at(local_at(2026, 12, 27, 9, 0, 0)), (Calls{"backup 2026-12-27", "digest 2026-12-27"}));
}

TEST_F(SchedulePass, FirstPassChecksTheSecondLocationAndRunsAtStartupOnce) {
  save_schedule("1", "1", "");
  // The slot of a start-up run carries the time to the second, which keeps it apart from the HH:MM
  // slots. At 01:15 it is too early for the backup.
  EXPECT_EQ(pass_at(local_at(2026, 12, 27, 1, 15, 42)), (Calls{"second", "clock startup 01:15:42 2026-12-27 startup"}));
  EXPECT_TRUE(state.first_pass_done);
  EXPECT_EQ(pass_at(local_at(2026, 12, 27, 1, 16, 12)), Calls{});
}

TEST_F(SchedulePass, StartupRunNeedsTheSwitchesAndNoRecentUpdate) {
  const platform::WallTime t = local_at(2026, 12, 27, 1, 15, 0);
  // Taken from the injected time and not from the real clock, so the ages below are exact to the
  // second.
  const auto now = static_cast<std::int64_t>(std::chrono::system_clock::to_time_t(t));
  struct Case {
    std::string enabled, startup, update;
    bool runs;
  };
  // Both switches must be on. An update that succeeded 60 seconds ago or is still applying holds
  // the run back, while a failed one does not, however recent.
  const Case cases[] = {
      {"1", "1", "", true},
      {"0", "1", "", false},
      {"1", "0", "", false},
      {"1", "1", "success 60", false},
      {"1", "1", "applying 100", false},
      {"1", "1", "success 200", true},  // finished longer than 120 s ago
      {"1", "1", "failed 10", true},
  };
  for (const Case& c : cases) {
    site.run("DELETE FROM update_runs");
    save_schedule(c.enabled, c.startup, "");
    if (!c.update.empty()) {
      // "success 60" splits at the blank into the state "success" and an age of 60 seconds.
      const std::string st = c.update.substr(0, c.update.find(' '));
      const std::int64_t ago = std::stoll(c.update.substr(c.update.find(' ') + 1));
      site.run("INSERT INTO update_runs(from_version,to_version,trigger,state,started_at,finished_at) "
               "VALUES('1.0.0','1.0.1','manual',?1,?2,?3)",
               st, now - ago, now - ago);
    }
    // A new state makes every case a first pass again; without it the start-up run could happen in
    // the first case alone.
    state = {};
    // The calls also include the second-location check, so the test searches for the start-up
    // label and does not compare the whole list.
    const Calls got = pass_at(t);
    const bool ran = std::ranges::find(got, "clock startup 01:15:00 2026-12-27 startup") != got.end();
    EXPECT_EQ(ran, c.runs) << c.enabled << c.startup << " " << c.update;
  }
}

TEST_F(SchedulePass, HostYearBefore2026RunsTheTrustedTimeCheckAndNoClockRun) {
  save_schedule("1", "1", "03:00");
  // 03:00 is a due slot and the start-up switch is on, yet neither clock run happens in 2025. The
  // backup does not depend on the year check.
  EXPECT_EQ(pass_at(local_at(2025, 6, 1, 3, 0, 0)), (Calls{"trusted", "second", "backup 2025-06-01"}));
  // The first pass was used up in 2025, so the start-up run is not made up for once the year is
  // right; the due slot runs as usual.
  EXPECT_EQ(pass_at(local_at(2026, 6, 1, 3, 0, 0)), (Calls{"backup 2026-06-01", "clock 03:00 2026-06-01"}));
}

TEST_F(SchedulePass, DisabledScheduleRunsNoSlotAndAFailedLoadFallsBackToMidnight) {
  state.first_pass_done = true;
  save_schedule("0", "0", "01:00");
  EXPECT_EQ(pass_at(local_at(2026, 12, 27, 1, 0, 0)), Calls{});
  // With the table gone the stored "off" is lost too, and the default schedule applies: on, at
  // 00:00. 00:05 lies within that slot's window.
  site.run("DROP TABLE app_settings");
  EXPECT_EQ(pass_at(local_at(2026, 12, 27, 0, 5, 0)), Calls{"clock 00:00 2026-12-27"});
}

TEST_F(SchedulePass, UntilTheDatabaseOpensNothingRunsAndTheFirstPassWaits) {
  save_schedule("1", "1", "");
  int opens = 0;
  connect = [this, &opens]() -> db::Result<db::Db> {
    // A failed open ends the pass, so the three passes below use up exactly the three failures.
    if (++opens <= 3) return std::unexpected(db::Error{db::ErrorKind::Sqlite, 14, "unavailable"});
    return schema::open_db(site.path);
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pass_at(local_at(2026, 12, 27, 1, 0, i)), Calls{});
  EXPECT_FALSE(state.first_pass_done);
  // The start-up run is labelled with the time of the first pass that could open the database, not
  // with that of the earlier attempts.
  EXPECT_EQ(pass_at(local_at(2026, 12, 27, 1, 1, 30)), (Calls{"second", "clock startup 01:01:30 2026-12-27 startup"}));
}

// A slot that stays due over twenty passes is worked once: the run's row claims it for the date.
TEST_F(SchedulePass, ASlotDueOverTwentyPassesRunsOnceAndAgainTheNextDay) {
  state.first_pass_done = true;
  save_schedule("1", "0", "07:30");
  // Swaps the recorder for the real run, because the row it writes is what stops the repetition;
  // the pass would hand out the slot each time.
  steps.run_clock_sync = [this](const std::string& slot, const std::string& today, bool startup) {
    scheduler::run_clock_sync(connect, slot, today, startup);
  };
  // Twenty passes 30 seconds apart reach from 07:30:00 to 07:39:30, all inside the window that
  // closes at 07:40.
  for (int i = 0; i < 20; ++i) pass_at(local_at(2026, 12, 27, 7, 30, 0) + std::chrono::seconds(30 * i));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM clock_sync_runs WHERE slot='07:30'"), 1);
  pass_at(local_at(2026, 12, 28, 7, 31, 0));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM clock_sync_runs WHERE slot='07:30'"), 2);
}

}  // namespace
