// The roster planning routes as the route chain calls them: every write answers 200 with ok and
// msg in that order, refusals included; the reads answer their documents.
#include <gtest/gtest.h>

#include "api/schedule_routes.h"
#include "attendance/roster/roster_fixture.h"
#include "base/json.h"
#include "support/api_call.h"
#include "support/table_gone.h"

namespace {

using testing_support::ApiCaller;

// Kept as a named array because with_table_gone takes the table name as a template argument, and a
// string literal can't be passed there directly.
constexpr char kShiftsTable[] = "attendance_shifts";

// Every post builds a fresh ApiCaller on the same temp path, so one step sees an earlier one
// through the database alone.
class ScheduleRoutes : public attendance_test::RosterDb {
 protected:
  // The path is a filler: the handler is passed in directly, so no route lookup depends on it.
  testing_support::ApiReply post(api::Handler h, const std::string& body) {
    return ApiCaller(temp.path()).post(h, "/api/attendance/x", body);
  }
  // Builds the expected body with ordered keys, so a whole-string comparison also fails if msg
  // comes before ok.
  static std::string ok_msg(bool ok, const std::string& msg) {
    return base::json::dump(base::json::ordered({{"ok", ok}, {"msg", msg}}));
  }
};

// The steps build on each other: the ids 1 used in later bodies are those of the rows stored
// earlier in this test.
TEST_F(ScheduleRoutes, WritesAnswerOkAndMsgWithTwoHundred) {
  auto shift = post(api::save_catalogue_shift, "name=%E6%97%A5%E7%8F%AD&start=08%3A00&end=17%3A00");
  EXPECT_EQ(shift.status, "200 OK");
  EXPECT_EQ(shift.content_type, "application/json");
  EXPECT_EQ(shift.body, ok_msg(true, "班別已儲存（#1）"));
  EXPECT_EQ(post(api::save_catalogue_shift, "name=x&start=08%3A00&end=08%3A00").body,
            ok_msg(false, "上下班時間不可相同；跨夜班請將結束時間設為隔日時間"));
  // work_1=1 makes the roster refer to shift 1. No exception exists yet when the shift deletion is
  // tried below, so this reference is what blocks it.
  EXPECT_EQ(post(api::save_weekly_roster, "name=%E9%80%B1&work_1=1").body, ok_msg(true, "週班表已儲存（#1）"));
  add_person(1, "王\"小明\"");
  EXPECT_EQ(post(api::assign_weekly_roster, "roster_id=1&user_nos=1&starts_on=2024-04-01").body,
            ok_msg(true, "已指派 1 位人員"));
  // The first assignment gave no end date, so it still runs on 2024-05-01 and a second start a
  // month later overlaps it.
  const auto overlap = post(api::assign_weekly_roster, "roster_id=1&user_nos=1&starts_on=2024-05-01");
  EXPECT_EQ(overlap.status, "200 OK");
  EXPECT_EQ(overlap.body, ok_msg(false, "王\"小明\"（位置 #1）在這段期間已有班表指派；請先調整原指派的結束日"))
      << "the name keeps its quotes, escaped";
  EXPECT_EQ(post(api::delete_catalogue_shift, "id=1").body, ok_msg(false, "此班別仍用於班表或例外日，請先移除引用"));
  EXPECT_EQ(post(api::delete_roster_assignment, "id=1").body, ok_msg(true, "人員班表指派已刪除"));

  // Shift 1 is still there to refer to because its deletion was refused above; the empty name is
  // accepted.
  EXPECT_EQ(post(api::save_calendar_exception, "date=2024-03-20&kind=shift&shift_id=1&name=").body,
            ok_msg(true, "日期例外已儲存"));
  EXPECT_EQ(post(api::save_calendar_exception, "date=2024-03-20&kind=shift&shift_id=a").body, ok_msg(false, "編號無效"));
  EXPECT_EQ(post(api::delete_calendar_exception, "date=2024-03-20").body, ok_msg(true, "日期例外已刪除"));
  // This test stores no exception for 2024-03-15, yet the answer is the history refusal, so the
  // date is judged before the row is missed.
  EXPECT_EQ(post(api::delete_calendar_exception, "date=2024-03-15").body,
            ok_msg(false, "已生效或過去的日期例外不可刪除，避免改寫考勤歷史"));
}

TEST_F(ScheduleRoutes, PersonSchedulesAreWrittenByTheSignedInAccount) {
  assign(add_person(1), add_roster("標準", add_shift("日班")), "2024-01-01");
  ApiCaller caller(temp.path());
  caller.account = 42;
  const auto saved = caller.post(api::save_person_day_for_people, "/api/attendance/person-schedule/save",
                                 "date=2024-03-16&entries=%5B%7B%22user_no%22%3A1%2C%22kind%22%3A%22rest%22%7D%5D");
  EXPECT_EQ(saved.body, ok_msg(true, "已為 1 位人員儲存個人月排班"));
  // The query has no WHERE clause, so it belongs here, while the one saved person and date is the
  // table's single row.
  EXPECT_EQ(num("SELECT created_by FROM attendance_person_calendar"), 42);
  EXPECT_EQ(num("SELECT actor_id FROM auth_audit WHERE action='attendance_person_schedule_batch'"), 42);
  EXPECT_EQ(caller.post(api::delete_person_day, "/", "user_no=1&date=2024-03-16").body,
            ok_msg(true, "個人月排班已移除；該日改回週班表／共用日期例外"));
  // The one personal day was just removed, yet 30 dates are copied, so the copy takes days that
  // come from the weekly roster too. March has 31 days and April 30, so the last source day has no
  // target.
  EXPECT_EQ(caller.post(api::copy_person_schedule_month, "/", "user_nos=1&source_month=2024-03&target_month=2024-04").body,
            ok_msg(true, "已複製上月排班：30 個日期安排"));
  // entries is an encoded empty list. A month save is refused unless it covers the full month,
  // which is 30 days for April.
  EXPECT_EQ(caller.post(api::save_person_schedule_month, "/", "user_no=1&month=2024-04&entries=%5B%5D").body,
            ok_msg(false, "整月排班需包含 2024-04 的全部 30 天"));
}

TEST_F(ScheduleRoutes, ReadsAnswerTheirDocumentsOrTheirRefusals) {
  ApiCaller caller(temp.path());
  const auto list = caller.get(api::list_schedules, "/api/attendance/schedules");
  EXPECT_EQ(list.status, "200 OK");
  EXPECT_TRUE(list.body.starts_with(R"({"ok":true,"shifts":[])")) << list.body;
  // A read that fails in the database answers 500, unlike a refusal, which stays at 200. A shift
  // is added to the same database further down, so the table may be missing for this call alone.
  const auto failed =
      caller.get(testing_support::with_table_gone<api::list_schedules, kShiftsTable>, "/api/attendance/schedules");
  EXPECT_EQ(failed.status, "500 Internal Server Error");
  EXPECT_EQ(failed.body, ok_msg(false, "資料讀取失敗，請稍後重試"));

  const auto preview = caller.get(api::preview_weekly_roster, "/api/attendance/roster-preview?roster_id=5");
  EXPECT_EQ(preview.status, "200 OK");
  EXPECT_EQ(preview.body, ok_msg(false, "找不到班表"));
  const auto month = caller.get(api::read_person_schedule_month, "/api/attendance/person-schedule/month?month=2024-03");
  EXPECT_EQ(month.status, "200 OK");
  EXPECT_EQ(month.body, ok_msg(false, "人員編號無效"));
  // Stored this late because the list check above expects an empty shifts array.
  assign(add_person(1), add_roster("標準", add_shift("日班")), "2024-01-01");
  EXPECT_TRUE(caller.get(api::read_person_schedule_month, "/?user_no=1&month=2024-03").body.starts_with(
      R"({"ok":true,"month":"2024-03","user_no":1,"days":[{"date":"2024-03-01","kind":"shift",)"));
  // No start date is sent, so the preview begins at 2024-03-15, the day whose exception counts as
  // already in effect in the write test.
  EXPECT_TRUE(caller.get(api::preview_weekly_roster, "/?roster_id=1&days=2").body.starts_with(
      R"({"ok":true,"roster_id":1,"roster_name":"標準","from":"2024-03-15","days":[)"));
}

}  // namespace
