// The clock schedule routes: what a save stores (trimmed, sorted, without duplicates), its
// refusals, the switches that are on only for exactly "1", and the read with its run history.
#include <gtest/gtest.h>

#include "api/clock_routes.h"
#include "jobs/jobs_fixture.h"
#include "scheduler/clock_schedule.h"
#include "support/api_call.h"

namespace {

using testing_support::form_encode;

// Calls the clock schedule's read and save handlers through an ApiCaller against the database of a
// Site that the fixture owns. A test posts a form body, then checks the outcome from two sides:
// SQL on app_settings shows what was stored, and get() shows what a reader is told. The caller is
// built from site.path, so site has to stay declared before it. Every test starts from a new
// fixture, so no schedule carries over between tests.
class ClockScheduleRoutes : public ::testing::Test {
 public:
  jobs_test::Site site;
  testing_support::ApiCaller caller{site.path};

  std::string get() {
    auto r = caller.get(api::read_clock_schedule, "/api/clock/schedule");
    EXPECT_EQ(r.status, "200 OK");
    return r.body;
  }
  // Hands back the body alone, without the status, so callers tell a refusal by "ok":false and its
  // message.
  std::string post(const std::string& body) {
    return caller.post(api::save_clock_schedule, "/api/clock/schedule", body).body;
  }
  std::string stored(const std::string& key) {
    return site.text("SELECT value FROM app_settings WHERE key=?1", key);
  }
};

TEST_F(ClockScheduleRoutes, NothingStoredReadsAsTheDefaultSchedule) {
  EXPECT_EQ(get(), R"({"ok":true,"enabled":true,"at_startup":false,"times":["00:00"],"runs":[]})");
}

TEST_F(ClockScheduleRoutes, SaveStoresTrimmedSortedDistinctTimesAndReadsThemBack) {
  // The list splits into " 09:00", " ", "07:30" and "09:00". Trimming empties the second entry,
  // which is dropped; sorting puts 07:30 first and the repeated 09:00 goes.
  EXPECT_EQ(post("enabled=1&at_startup=1&times=" + form_encode(" 09:00, ,07:30,09:00")),
            R"({"ok":true,"msg":"自動校時設定已儲存"})");
  EXPECT_EQ(stored("clock_sync_times"), "07:30,09:00");
  EXPECT_EQ(get(), R"({"ok":true,"enabled":true,"at_startup":true,"times":["07:30","09:00"],"runs":[]})");
}

TEST_F(ClockScheduleRoutes, RefusalsStoreNothing) {
  struct Case {
    std::string times, msg;
  };
  // 24:00 and 12:60 are the first values past the hour and minute ranges, and 7:30 fails for its
  // missing digit although a valid time stands before it.
  const Case cases[] = {
      {"08:00,08:00,08:00,08:00,12:00", "最多 4 組校時時間"},  // counted before duplicates go
      {"07:30,7:30", "時間「7:30」格式須為 HH:MM"},
      {"24:00", "時間「24:00」格式須為 HH:MM"},
      {"12:60", "時間「12:60」格式須為 HH:MM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(post("enabled=1&times=" + form_encode(c.times)), R"({"ok":false,"msg":")" + c.msg + R"("})")
        << c.times;
  }
  // The cases share one database, so a single count at the end covers them all. It also shows that
  // the valid enabled=1 sent along was not stored.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'clock_sync_%'"), 0);
}

TEST_F(ClockScheduleRoutes, SwitchesAreOnOnlyForExactlyOneAndNoTimesStoresAnEmptyList) {
  post("enabled=true&at_startup=on");
  EXPECT_EQ(stored("clock_sync_enabled"), "0");
  EXPECT_EQ(stored("clock_sync_startup"), "0");
  EXPECT_EQ(stored("clock_sync_times"), "");
  // A stored empty list reads back as no times at all, unlike a missing row, which gives the
  // default 00:00.
  EXPECT_EQ(get(), R"({"ok":true,"enabled":false,"at_startup":false,"times":[],"runs":[]})");
}

TEST_F(ClockScheduleRoutes, StoredTimesAreReadAsTheyAreAndTheNewestFiveRunsAreShown) {
  // The loader neither trims nor checks: only the save does.
  site.run("INSERT INTO app_settings(key,value) VALUES('clock_sync_times',' 7:30,,23:55')");
  // The six rows share their date and start time, so those cannot tell which run is newest. The
  // slot and the ok count carry i, which identifies the rows in the answer.
  for (int i = 1; i <= 6; ++i) {
    site.run("INSERT INTO clock_sync_runs(slot,run_date,started_at,ok,failed,detail) VALUES(?1,'2026-12-27',"
             "'2026-12-27 01:00:00',?2,1,?3)",
             "0" + std::to_string(i) + ":00", i, "A：未確認\n\"B\"");
  }
  const std::string body = get();
  EXPECT_NE(body.find(R"("times":[" 7:30","23:55"])"), std::string::npos) << body;
  EXPECT_NE(body.find(R"({"slot":"06:00","date":"2026-12-27","started_at":"2026-12-27 01:00:00","ok":6,"failed":1,)"
                      R"("detail":"A：未確認\u000a\"B\""})"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("slot":"02:00")"), std::string::npos);
  EXPECT_EQ(body.find(R"("slot":"01:00")"), std::string::npos);
}

TEST_F(ClockScheduleRoutes, AFailedReadAnswers500) {
  // The table goes just before the handler runs, so the request gets as far as the run history and
  // fails there.
  caller.before_call = [](api::RequestContext& ctx) { (void)ctx.db->exec("DROP TABLE clock_sync_runs"); };
  auto r = caller.get(api::read_clock_schedule, "/api/clock/schedule");
  EXPECT_EQ(r.status, "500 Internal Server Error");
  EXPECT_NE(r.body.find("資料讀取失敗，請稍後重試"), std::string::npos);
}

}  // namespace
