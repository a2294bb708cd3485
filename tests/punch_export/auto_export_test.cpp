// The automatic export: the ranges of a pass, the triggers, the worker's cycles over a real
// database at fixed clock times, catch-up and back-off after failures, and the status that the
// manual folder write and a failing pass share.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/settings.h"
#include "devices/device_register.h"
#include "platform/clock.h"
#include "base/strings.h"
#include "punch_export/auto_pass.h"
#include "punch_export/auto_status.h"
#include "punch_export/auto_worker.h"
#include "punches/changed_dates.h"
#include "punch_export/export_settings_json.h"
#include "punch_export/file_double.h"
#include "punch_export/folder_write.h"
#include "punch_export/punch_db.h"
#include "punch_export/punch_export.h"
#include "schema/open.h"

namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using namespace punch_export;
using punch_export_test::Ev;
using punch_export_test::FileDouble;

// The parse result is dereferenced unchecked, so only real dates in ISO form may be passed. Texts
// such as 2024-02-30 reach the code under test as plain strings instead.
base::Date day(const char* text) { return *base::parse_iso_date(text); }

// Renders ranges as first~last joined by single spaces, in the order export_ranges gave them, so
// one string comparison checks number, order and bounds together. No ranges give an empty string.
std::string range_text(const std::vector<DateRange>& ranges) {
  std::string out;
  for (const auto& [a, b] : ranges) out += (out.empty() ? "" : " ") + base::format_date(a) + "~" + base::format_date(b);
  return out;
}

// Needs a full stamp with seconds that parses, as the result is dereferenced unchecked.
PunchTime at(const char* stamp) { return *parse_punch_datetime(stamp); }

// What counts is how many days share one output file. Excel and a software layout without a fixed
// name get a range for each due day, month files one for each whole month touched. A fixed name
// puts everything in one file, so there is a single range from the first to the last due date,
// including days between them that are not due. With month_file as well it widens to whole months:
// 30 April and 2 May give 1 April to 31 May. A fixed name of blanks counts as none.
TEST(ExportRanges, FollowTheFileSplitOfTheLayout) {
  struct Case {
    const char* settings;
    // The pair 2024-01-10 and 2025-02-05 shows the limit on a single range: instead of whole
    // months from January 2024 it ends at the newest due date and starts one year before it, on
    // 2024-02-05, so the older due date falls outside.
    std::vector<const char*> due;
    const char* ranges;
  } cases[] = {
      {R"({"format":"excel"})", {"2024-05-01", "2024-05-03"}, "2024-05-01~2024-05-01 2024-05-03~2024-05-03"},
      {R"({"software":{"fixed_file_name":"punch.txt","month_file":true}})", {"2024-04-30", "2024-05-02"},
       "2024-04-01~2024-05-31"},
      {R"({"software":{"fixed_file_name":"punch.txt","month_file":true}})", {"2024-01-10", "2025-02-05"},
       "2024-02-05~2025-02-05"},
      {R"({"software":{"fixed_file_name":"punch.txt"}})", {"2024-04-30", "2024-05-02"}, "2024-04-30~2024-05-02"},
      {R"({"software":{"fixed_file_name":" "}})", {"2024-04-30", "2024-05-02"},
       "2024-04-30~2024-04-30 2024-05-02~2024-05-02"},
      {R"({"software":{"month_file":true}})", {"2024-04-30", "2024-05-01", "2024-05-02"},
       "2024-04-01~2024-04-30 2024-05-01~2024-05-31"},
      {R"({})", {"2024-04-30", "2024-05-02"}, "2024-04-30~2024-04-30 2024-05-02~2024-05-02"},
  };
  for (const auto& c : cases) {
    auto settings = read_saved_settings(c.settings);
    ASSERT_TRUE(settings) << settings.error().text;
    std::set<base::Date> due;
    for (const char* d : c.due) due.insert(day(d));
    EXPECT_EQ(range_text(export_ranges(*settings, due)), c.ranges) << c.settings;
  }
}

// Each case hands evaluate_triggers its inputs directly, without a database or the clock. Daily
// adds yesterday and today, interval adds today, realtime adds the changed dates, and pending days
// of an earlier failure join whichever mode fires. When daily fires beside another mode the label
// is daily, while the flags tell which stamps the pass has to set; realtime has no flag.
TEST(AutoExportTriggers, FireByModeAndCarryTheDatesEachAdds) {
  struct Case {
    const char* what;
    // Modes left out keep their defaults: daily at 00:10 and an interval of 10 minutes. So a last
    // run at 07:50:01 is 599 seconds old at 08:00:00 and not due, while 07:50:00 is exactly 600
    // seconds old and due.
    AutoExportSettings modes;
    // Three stored values need care. The impossible pending day 2024-02-30 is skipped without
    // losing 2024-04-20 beside it. An interval stamp later than now counts as due, or a clock set
    // back would stop the exports until that time came round again. Pending dates make the
    // interval fire after one minute, before its period is over.
    AutoExportStatus status;
    std::vector<const char*> changed;
    const char* now;
    const char* due;  // dates, then the label and which of daily and interval fired
  } cases[] = {
      {"daily a second early", {.daily = true}, {}, {}, "2024-05-02 00:09:59", ""},
      {"daily on time", {.daily = true}, {}, {}, "2024-05-02 00:10:00", "2024-05-01 2024-05-02 daily+d"},
      {"daily done today", {.daily = true}, {.last_daily_date = "2024-05-02"}, {}, "2024-05-02 23:00:00", ""},
      {"daily with a failed day", {.daily = true}, {.pending_days = {"2024-04-20", "2024-02-30"}}, {}, "2024-05-02 08:00:00",
       "2024-04-20 2024-05-01 2024-05-02 daily+d"},
      {"daily and interval together", {.daily = true, .interval = true}, {}, {}, "2024-05-02 00:10:00",
       "2024-05-01 2024-05-02 daily+d+i"},
      {"interval first time", {.interval = true}, {}, {}, "2024-05-02 08:00:00", "2024-05-02 interval+i"},
      {"interval within its period", {.interval = true}, {.last_interval_at = "2024-05-02 07:50:01"}, {},
       "2024-05-02 08:00:00", ""},
      {"interval once its period passed", {.interval = true}, {.last_interval_at = "2024-05-02 07:50:00"}, {},
       "2024-05-02 08:00:00", "2024-05-02 interval+i"},
      {"interval stamped in the future", {.interval = true}, {.last_interval_at = "2024-05-02 09:00:00"}, {},
       "2024-05-02 08:00:00", "2024-05-02 interval+i"},
      {"interval with pending dates", {.interval = true},
       {.last_interval_at = "2024-05-02 07:59:00", .pending_days = {"2024-04-30"}}, {}, "2024-05-02 08:00:00",
       "2024-04-30 2024-05-02 interval+i"},
      {"realtime idle", {.realtime = true}, {}, {}, "2024-05-02 08:00:00", ""},
      {"realtime with changes and pending", {.realtime = true}, {.pending_days = {"2024-04-30"}}, {"2024-05-01"},
       "2024-05-02 08:00:00", "2024-04-30 2024-05-01 realtime"},
      {"realtime and daily", {.realtime = true, .daily = true}, {}, {"2024-04-01"}, "2024-05-02 00:10:00",
       "2024-04-01 2024-05-01 2024-05-02 daily+d"},
  };
  for (const auto& c : cases) {
    std::set<base::Date> changed;
    for (const char* d : c.changed) changed.insert(day(d));
    const DueDates due = evaluate_triggers(c.modes, c.status, changed, at(c.now));
    std::string got;
    for (base::Date d : due.dates) got += base::format_date(d) + " ";
    // The label and flags are added only when dates are due, so an empty expectation means that
    // there is nothing to export.
    if (!due.dates.empty())
      got += std::string(due.trigger.label) + (due.trigger.daily ? "+d" : "") + (due.trigger.interval ? "+i" : "");
    EXPECT_EQ(got, c.due) << c.what;
  }
}

// The queue belongs to the process and take_changed_dates moves its dates into the worker's own
// set. The test empties it first, so that what s receives comes from the calls below alone.
TEST(ChangedPunchDates, TakeOnlyDatesAndKeepTheNewest128) {
  WorkerState earlier;  // what other tests of this process may have queued
  // With both durations zero the call collects what is there and returns without waiting.
  take_changed_dates(earlier, {chr::milliseconds(0), chr::milliseconds(0)});
  // None of these begins with a complete, real date. In the last one the tenth byte is the first
  // of a multi-byte full-width digit, so cutting the text at ten bytes leaves no valid day.
  for (const char* ignored : {"2024-02-30", "2024-5-1", "2024-5-1 08:00", "", "  2024-05", "2024-05-0１x"})
    punches::queue_punch_export_date(ignored);
  WorkerState s;
  take_changed_dates(s, {chr::milliseconds(0), chr::milliseconds(0)});
  EXPECT_TRUE(s.own.empty());

  // Blanks around the text are trimmed, and the time of day is dropped whether a T or a space
  // precedes it.
  punches::queue_punch_export_date(" 2024-05-01T08:00 ");
  punches::queue_punch_export_date("2024-05-02 08:00:00");
  take_changed_dates(s, {chr::milliseconds(0), chr::milliseconds(0)});
  EXPECT_EQ(s.own, (std::set<base::Date>{day("2024-05-01"), day("2024-05-02")}));

  const base::Date first = day("2024-01-01");
  // The 130 days run from 2024-01-01 to 2024-05-09. The queue holds 128, so the two oldest go and
  // 2024-01-03 becomes its first date.
  for (int i = 0; i < 130; ++i)
    punches::queue_punch_export_date(base::format_date(base::Date{chr::sys_days(first) + chr::days(i)}));
  {
    punches::ChangedPunchDates& c = punches::changed_punch_dates();
    // The block ends the lock before take_changed_dates works on the same queue.
    std::lock_guard lock(c.mu);
    ASSERT_EQ(c.dates.size(), 128u);
    EXPECT_EQ(*c.dates.begin(), day("2024-01-03"));
  }
  WorkerState fresh;
  take_changed_dates(fresh, {chr::milliseconds(0), chr::milliseconds(0)});
  EXPECT_EQ(fresh.own.size(), 128u);
}

// A worker in back-off after a failure may be waiting when the user saves corrected settings. The
// save raises the generation, and a worker that sees a generation other than its own
// generation_seen stops waiting and clears failed_at.
TEST(ChangedPunchDates, ASettingsSaveWakesAWaitingWorkerAndEndsItsBackOff) {
  WorkerState s;
  s.failed_at = at("2024-05-02 08:00:00");
  {
    // Saves made before this test in the same process are seen already: only the one below wakes it.
    std::lock_guard lock(punches::changed_punch_dates().mu);
    s.generation_seen = punches::changed_punch_dates().generation;
  }
  std::thread saver([] {
    // The pause lets the main thread get into its wait first, so that the save has a waiting
    // worker to wake. Should the save win the race, the changed generation still ends the wait.
    std::this_thread::sleep_for(chr::milliseconds(50));
    punches::wake_after_settings_save();
  });
  const auto start = chr::steady_clock::now();
  // Nothing is queued here, so without the wake-up the call would sit out its 20 seconds.
  // Returning in under 10 proves that the save ended the wait and not the timeout.
  take_changed_dates(s, {chr::seconds(20), chr::milliseconds(0)});
  saver.join();
  EXPECT_LT(chr::steady_clock::now() - start, chr::seconds(10));
  EXPECT_FALSE(s.failed_at);
  // The shared generation is read without its lock, which works because the saving thread has been
  // joined.
  EXPECT_EQ(s.generation_seen, punches::changed_punch_dates().generation);
}

// Runs worker cycles on the test's own thread, one call at a time, with no background loop. The
// base class supplies the database and the helpers that add punches and store settings. A test
// queues work by filling state.own, or by queueing a date and calling take_changed_dates, then
// calls cycle with the time it wants and looks at the outcome, the folder and the stored status.
class AutoExportWorker : public punch_export_test::PunchDb {
 protected:
  // The changed dates and the settings generation are the process's: a test starts from them as a
  // worker in a fresh process would, whatever the tests before it in this process left there.
  AutoExportWorker() {
    punches::ChangedPunchDates& c = punches::changed_punch_dates();
    std::lock_guard lock(c.mu);
    c.dates.clear();
    // Without this, a settings save made by an earlier test would look new at the first
    // take_changed_dates and end a back-off that the test wants to see held.
    state.generation_seen = c.generation;
  }
  // The clock override is process-wide and would freeze the time for later tests. Google Test runs
  // TearDown even after a failed ASSERT has left the test body.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Reads the stamp as local time, so the expected local dates hold in whatever time zone the
  // machine is set to.
  void clock_at(const char* stamp) {
    const PunchTime t = at(stamp);
    // chrono's month and day convert explicitly to unsigned only, and the second cast to int
    // avoids a narrowing conversion inside the braces.
    const platform::WallTime w = platform::from_local(
        {static_cast<int>(t.date.year()), static_cast<int>(static_cast<unsigned>(t.date.month())),
         static_cast<int>(static_cast<unsigned>(t.date.day())), t.hour, t.minute, t.second});
    // The clock stands still at this moment: each reading within a cycle gets the same time, and
    // it moves on only with the next clock_at.
    platform::set_wall_clock_for_tests([w] { return w; });
  }
  // Stored settings of the automatic modes given, writing into the test's folder.
  void save_auto(const std::string& modes, const std::string& software = "{}", const char* format = "software") {
    save_settings(std::string("{\"format\":\"") + format + "\",\"software\":" + software + ",\"auto\":{\"dir\":\"" +
                  dir().string() + "\"," + modes + "}}");
  }
  // The cycle gets a connector to the database file, not the fixture's db, so what the tests read
  // back through db has really been stored.
  CycleOutcome cycle(const char* stamp) {
    clock_at(stamp);
    return run_worker_cycle(schema::connector(t.path()), state);
  }
  // The fixture does not create this folder, so a pass that writes files has to make it.
  fs::path dir() const { return out.path() / "export"; }
  // A missing folder counts as empty. Whatever lies in the folder is listed, so a temporary file
  // left behind would make a comparison fail.
  std::set<std::string> files() const {
    std::set<std::string> names;
    if (!fs::exists(dir())) return names;
    for (const auto& e : fs::directory_iterator(dir())) names.insert(e.path().filename().string());
    return names;
  }
  std::string file(const std::string& name) const {
    std::ifstream in(dir() / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  AutoExportStatus status() { return load_auto_export_status(db); }

  testing_support::TempDir out;
  // Kept from one cycle to the next, as in a running worker. It carries the dates still to be
  // exported, the time of the last failure and the generation already seen.
  WorkerState state;
};

// The daily time is a threshold and not a moment to hit: the pass runs at the first cycle at or
// after 00:10:00, and last_daily_date then keeps the rest of that day quiet.
TEST_F(AutoExportWorker, DailyWritesYesterdayAndTodayOnceADayFromItsTime) {
  add_event({.event_time = "2024-05-01 17:30:00"});
  add_event({.event_time = "2024-05-02 00:05:00"});
  save_auto(R"("daily":true,"daily_time":"00:10")");
  EXPECT_EQ(cycle("2024-05-02 00:09:59"), CycleOutcome::nothing_due);
  EXPECT_TRUE(files().empty());
  // No pass has run yet, so idle is the default given for a status without a record.
  EXPECT_EQ(status().status, "idle");

  EXPECT_EQ(cycle("2024-05-02 00:10:00"), CycleOutcome::passed);
  EXPECT_EQ(files(), (std::set<std::string>{"20240501.txt", "20240502.txt"}));
  AutoExportStatus st = status();
  EXPECT_EQ(st.status, "ok");
  EXPECT_EQ(st.last_trigger, "daily");
  EXPECT_EQ(st.last_daily_date, "2024-05-02");
  EXPECT_EQ(st.last_run_at, "2024-05-02 00:10:00");
  EXPECT_EQ(st.last_files, (std::vector<std::string>{"20240501.txt", "20240502.txt"}));
  EXPECT_EQ(st.last_rows, 2u);
  // The interval did not fire, so its stamp stays empty and cannot delay a first interval run
  // later.
  EXPECT_TRUE(st.last_interval_at.empty());

  EXPECT_EQ(cycle("2024-05-02 18:00:00"), CycleOutcome::nothing_due);
  EXPECT_EQ(cycle("2024-05-03 00:10:00"), CycleOutcome::passed);
  EXPECT_EQ(status().last_daily_date, "2024-05-03");
}

// A pass for two modes at once must set both stamps. If only last_daily_date were set, the
// interval would still be due and export the same day again in the next cycle.
TEST_F(AutoExportWorker, DailyAndIntervalDueTogetherMakeOnePassThatMarksBoth) {
  add_event({.event_time = "2024-05-02 00:01:00"});
  save_auto(R"("daily":true,"interval":true,"interval_minutes":30)");
  EXPECT_EQ(cycle("2024-05-02 00:10:00"), CycleOutcome::passed);
  AutoExportStatus st = status();
  EXPECT_EQ(st.last_trigger, "daily");
  EXPECT_EQ(st.last_daily_date, "2024-05-02");
  EXPECT_EQ(st.last_interval_at, "2024-05-02 00:10:00");
  // The 30 minutes count from the pass at 00:10:00, though its label was daily: 1799 seconds are
  // too few and 1800 are enough.
  EXPECT_EQ(cycle("2024-05-02 00:39:59"), CycleOutcome::nothing_due);
  EXPECT_EQ(cycle("2024-05-02 00:40:00"), CycleOutcome::passed);
  EXPECT_EQ(status().last_trigger, "interval");
}

// Three states count as not configured: nothing stored, settings that break the rules, and valid
// settings with no mode on. Queued dates are dropped, so turning a mode on later does not export
// changes from the time when exports were off.
TEST_F(AutoExportWorker, WithoutUsableSettingsNothingIsWrittenAndQueuedDatesAreDropped) {
  add_event({.event_time = "2024-05-02 08:00:00"});
  state.own = {day("2024-05-02")};
  EXPECT_EQ(cycle("2024-05-02 08:00:00"), CycleOutcome::not_configured);  // nothing saved
  EXPECT_TRUE(state.own.empty());

  // Both exclusive modes on, stored by other means than the settings save.
  save_auto(R"("realtime":true,"interval":true)");
  state.own = {day("2024-05-02")};
  EXPECT_EQ(cycle("2024-05-02 08:00:00"), CycleOutcome::not_configured);
  save_auto(R"("daily":false)");
  EXPECT_EQ(cycle("2024-05-02 08:00:00"), CycleOutcome::not_configured);
  EXPECT_TRUE(files().empty());
  // Cycles without configuration leave no status record, so the status still reads as idle.
  EXPECT_FALSE(db.query_int("SELECT COUNT(*) FROM app_settings WHERE key='punch_export_auto_status_v1'")->value_or(0));
}

// Changes made while no worker ran were never queued in this process. A realtime worker therefore
// starts with yesterday and today as its own dates, which is why a pass is due although the test
// queues nothing.
TEST_F(AutoExportWorker, RealtimeAtStartCatchesUpYesterdayAndToday) {
  add_event({.event_time = "2024-05-01 23:59:00"});
  add_event({.event_time = "2024-05-02 07:00:00"});
  save_auto(R"("realtime":true)");
  state = start_worker_state(at("2024-05-02 08:00:00"));
  EXPECT_EQ(cycle("2024-05-02 08:00:00"), CycleOutcome::passed);
  EXPECT_EQ(files(), (std::set<std::string>{"20240501.txt", "20240502.txt"}));
  EXPECT_EQ(status().last_trigger, "realtime");
  // The successful pass used up the worker's dates, and realtime by itself has nothing more to do.
  EXPECT_EQ(cycle("2024-05-02 08:00:30"), CycleOutcome::nothing_due);
}

// An automatic pass treats a day without punches as done, or such a day would stay pending and be
// tried again and again. The manual folder write refuses an empty range instead.
TEST_F(AutoExportWorker, ARangeWithoutPunchesSucceedsWithNoFile) {
  save_auto(R"("realtime":true)", "{}", "excel");
  state.own = {day("2024-05-01"), day("2024-05-03")};
  EXPECT_EQ(cycle("2024-05-03 08:00:00"), CycleOutcome::passed);
  EXPECT_TRUE(files().empty());
  const AutoExportStatus st = status();
  EXPECT_EQ(st.status, "ok");
  EXPECT_TRUE(st.last_files.empty());
  EXPECT_EQ(st.last_rows, 0u);
}

// Follows one failure from the locked file through the stored status and the back-off to the
// catch-up. The pass counts as a whole: one file that cannot be replaced keeps the due dates
// pending, including days that had no punches at all.
TEST_F(AutoExportWorker, AFailedPassKeepsItsNewestDatesHoldsBackAMinuteThenCatchesUp) {
  add_event({.event_time = "2024-05-01 08:00:00"});
  add_event({.event_time = "2024-05-02 08:00:00"});
  save_auto(R"("realtime":true)");
  FileDouble disk;
  // A count of -1 refuses each rename, and 0 lets the target go again. The message of 400
  // characters is there to overflow the stored detail.
  disk.lock_target("20240501.txt", EACCES, -1, std::string(400, 'x'));
  // 70 due dates: 69 days without punches, then 1 May, whose file is held by another program.
  const base::Date first = day("2024-01-01");
  // These days run from 2024-01-01 to 2024-03-09 and make 70 dates with 1 May. Only the newest 64
  // are kept as pending, so the six oldest go and the list starts at 2024-01-07.
  for (int i = 0; i < 69; ++i) state.own.insert(base::Date{chr::sys_days(first) + chr::days(i)});
  state.own.insert(day("2024-05-01"));

  EXPECT_EQ(cycle("2024-05-10 08:00:00"), CycleOutcome::failed);
  EXPECT_EQ(disk.renames_of("20240501.txt"), 4);
  EXPECT_TRUE(files().empty());  // neither the file nor its temporary one
  AutoExportStatus st = status();
  EXPECT_EQ(st.status, "failed");
  EXPECT_EQ(st.last_run_at, "2024-05-10 08:00:00");
  EXPECT_TRUE(st.detail.starts_with("更新目標檔案 20240501.txt 失敗")) << st.detail;
  // The limit counts characters and not bytes, so the Chinese text is not cut in the middle of a
  // character.
  EXPECT_EQ(base::char_count(st.detail), kMaxDetailChars);
  ASSERT_EQ(st.pending_days.size(), 64u);
  EXPECT_EQ(st.pending_days.front(), "2024-01-07");
  EXPECT_EQ(st.pending_days.back(), "2024-05-01");
  EXPECT_TRUE(st.last_ok_at.empty());

  disk.lock_target("20240501.txt", EACCES, 0);
  // A newly queued date does not shorten the back-off, unlike a settings save. It waits in
  // state.own and goes out together with the pending days.
  punches::queue_punch_export_date("2024-05-02");
  take_changed_dates(state, {chr::milliseconds(0), chr::milliseconds(0)});
  EXPECT_EQ(cycle("2024-05-10 08:00:10"), CycleOutcome::held_back);
  // The failure was at 08:00:00, so 59 seconds later the cycle is still held back and at 60
  // seconds it runs.
  EXPECT_EQ(cycle("2024-05-10 08:00:59"), CycleOutcome::held_back);
  EXPECT_EQ(cycle("2024-05-10 08:01:00"), CycleOutcome::passed);
  EXPECT_EQ(files(), (std::set<std::string>{"20240501.txt", "20240502.txt"}));
  st = status();
  EXPECT_EQ(st.status, "ok");
  EXPECT_TRUE(st.pending_days.empty());
  EXPECT_TRUE(st.detail.empty());
}

TEST_F(AutoExportWorker, ASettingsSaveEndsTheBackOffAtOnce) {
  add_event({.event_time = "2024-05-01 08:00:00"});
  save_auto(R"("realtime":true)");
  FileDouble disk;
  disk.lock_target("20240501.txt");
  state.own = {day("2024-05-01")};
  EXPECT_EQ(cycle("2024-05-10 08:00:00"), CycleOutcome::failed);
  disk.lock_target("20240501.txt", EACCES, 0);
  EXPECT_EQ(cycle("2024-05-10 08:00:01"), CycleOutcome::held_back);
  punches::wake_after_settings_save();
  // wake_after_settings_save touches only the shared generation. The worker's failed_at is cleared
  // here, when it notices the change, so this call has to come before the next cycle.
  take_changed_dates(state, {chr::milliseconds(0), chr::milliseconds(0)});
  EXPECT_EQ(cycle("2024-05-10 08:00:05"), CycleOutcome::passed);
  EXPECT_EQ(files(), std::set<std::string>{"20240501.txt"});
}

// Both writers store the same status record. The manual write finishes last and reports ok, yet it
// must carry over the pending days that the pass stored meanwhile, so it cannot rely on a status
// read before its file write. Losing them would mean that 1 and 2 May are never caught up.
TEST_F(AutoExportWorker, AManualWriteDuringAFailingPassKeepsItsPendingDays) {
  add_event({.event_time = "2024-05-01 08:00:00"});
  add_event({.event_time = "2024-05-03 08:00:00"});
  save_auto(R"("realtime":true)");
  FileDouble disk;
  disk.lock_target("20240501.txt");
  disk.hold_writes_for("20240503.txt");

  // The manual write of 3 May waits inside its file write while the pass fails on 1 May.
  base::Outcome<WrittenFiles> manual;
  std::thread writer([&] {
    // The writer thread opens its own connection, so that it shares none with the cycle on the
    // main thread.
    auto own = schema::open_db(t.path());
    ASSERT_TRUE(own);
    manual = write_punch_export_dir(*own, factory_export_settings(),
                                    AutoExportSettings{.dir = dir().string(), .realtime = true}, ExportFormat::software,
                                    day("2024-05-03"), day("2024-05-03"));
  });
  // The deadline keeps the test from looping forever if the manual write never gets as far as its
  // file.
  const auto until = chr::steady_clock::now() + chr::seconds(10);
  while (!disk.reached("20240503.txt") && chr::steady_clock::now() < until) std::this_thread::sleep_for(chr::milliseconds(2));
  ASSERT_TRUE(disk.reached("20240503.txt"));
  state.own = {day("2024-05-01"), day("2024-05-02")};
  EXPECT_EQ(cycle("2024-05-10 08:00:00"), CycleOutcome::failed);
  // The held write can go on only after this, so joining first would block forever.
  disk.release();
  writer.join();
  ASSERT_TRUE(manual) << manual.error().text;

  const AutoExportStatus st = status();
  EXPECT_EQ(st.last_trigger, "manual");
  EXPECT_EQ(st.status, "ok");
  EXPECT_EQ(st.last_files, std::vector<std::string>{"20240503.txt"});
  EXPECT_EQ(st.pending_days, (std::vector<std::string>{"2024-05-01", "2024-05-02"}));
}

// A failure replaces status, last_run_at and detail, while last_ok_at, last_files and last_rows go
// on describing the write at 08:00. The status can thus show both what went wrong and what was
// last delivered.
TEST_F(AutoExportWorker, AFailedManualWriteKeepsTheLastGoodRun) {
  add_event({.event_time = "2024-05-03 08:00:00"});
  save_auto(R"("realtime":true)");
  const AutoExportSettings saved{.dir = dir().string(), .realtime = true};
  clock_at("2024-05-10 08:00:00");
  ASSERT_TRUE(write_punch_export_dir(db, factory_export_settings(), saved, ExportFormat::software, day("2024-05-03"),
                                     day("2024-05-03")));
  FileDouble disk;
  disk.lock_target("20240503.txt", EACCES, -1, std::string(400, 'y'));
  clock_at("2024-05-10 09:00:00");
  auto failed = write_punch_export_dir(db, factory_export_settings(), saved, ExportFormat::software, day("2024-05-03"),
                                       day("2024-05-03"));
  ASSERT_FALSE(failed);
  // The caller gets the whole message; only the detail stored in the status is cut to
  // kMaxDetailChars.
  EXPECT_GT(failed.error().text.size(), 400u);
  const AutoExportStatus st = status();
  EXPECT_EQ(st.status, "failed");
  EXPECT_EQ(st.last_run_at, "2024-05-10 09:00:00");
  EXPECT_EQ(st.last_ok_at, "2024-05-10 08:00:00");
  EXPECT_EQ(st.last_files, std::vector<std::string>{"20240503.txt"});
  EXPECT_EQ(st.last_rows, 1u);
  EXPECT_EQ(base::char_count(st.detail), kMaxDetailChars);

  // A range without punches is refused before anything is recorded.
  auto empty = write_punch_export_dir(db, factory_export_settings(), saved, ExportFormat::software, day("2024-05-04"),
                                      day("2024-05-04"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text, "這段期間沒有可匯出的刷卡紀錄");
  EXPECT_EQ(status().last_run_at, "2024-05-10 09:00:00");
}

TEST(AutoExportStatusStore, ReadsLenientlyAndWritesInRecordOrder) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path());
  ASSERT_TRUE(db);
  EXPECT_EQ(load_auto_export_status(*db).status, "idle");
  // Text that is no JSON, a value that is no object, and members of the wrong type or range all
  // give the default status, so a damaged record cannot stop the export.
  for (const char* stored : {"not json", "[1]", R"({"status":1})", R"({"last_rows":-1})"}) {
    ASSERT_TRUE(db::upsert_app_setting(*db, kAutoStatusKey, stored));
    const AutoExportStatus st = load_auto_export_status(*db);
    EXPECT_EQ(st.status, "idle") << stored;
    EXPECT_EQ(st.last_rows, 0u) << stored;
  }
  // An empty status text reads as idle, an unknown member is ignored, and the row count beside
  // them is still taken.
  ASSERT_TRUE(db::upsert_app_setting(*db, kAutoStatusKey, R"({"status":"","last_rows":7,"other":true})"));
  EXPECT_EQ(load_auto_export_status(*db).status, "idle");
  EXPECT_EQ(load_auto_export_status(*db).last_rows, 7u);

  AutoExportStatus st;
  st.status = "failed";
  st.pending_days = {"2024-05-01"};
  ASSERT_TRUE(save_auto_export_status(*db, st));
  // The stored text is compared byte by byte, so a reordered or renamed member shows up here.
  // Empty members are written out too.
  EXPECT_EQ(db->query_text("SELECT value FROM app_settings WHERE key='punch_export_auto_status_v1'")->value_or(""),
            R"({"status":"failed","last_run_at":"","last_ok_at":"","last_trigger":"","last_files":[],"last_rows":0,)"
            R"("detail":"","last_daily_date":"","last_interval_at":"","pending_days":["2024-05-01"]})");
}

}  // namespace
