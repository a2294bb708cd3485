// The night shift whose out-punch falls after the attendance day cutoff, through the real server:
// its save, the policy page's reading and the day board of a day someone works it tell the
// administrator about it; the day itself is evaluated by the day rule unchanged.
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "platform/clock.h"
#include "signed_in_fixture.h"
#include "support/api_call.h"

namespace {

constexpr char kNightNote[] =
    "班別「夜班」（22:00–06:00）在換日時間 03:59 之後才下班：03:59 以後的下班卡會算到隔天，當天顯示缺下班卡。"
    "請把考勤規則的換日時間改為 07:00（晚於最晚的下班時間 06:00，早於最早的上班時間 ";

class CutoffNoteRoutes : public router_test::SignedInServer {
 protected:
  void SetUp() override {
    // A Friday morning, 2024-03-15 10:00 local: the night of the 13th is over.
    const auto t = platform::from_local({2024, 3, 15, 10, 0, 0});
    platform::set_wall_clock_for_tests([t] { return t; });
    SignedInServer::SetUp();
  }
  void TearDown() override {
    SignedInServer::TearDown();
    platform::set_wall_clock_for_tests({});
  }
  base::json::Value answer(const testing_support::HttpReply& reply) {
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
    auto v = base::json::parse(reply.body);
    EXPECT_TRUE(v) << reply.body;
    return v ? *v : base::json::Value{};
  }
  std::string note_of(const testing_support::HttpReply& reply) {
    const auto v = answer(reply);
    const base::json::Value* note = v.find("cutoff_note");
    return note && note->is_string() ? note->text : std::string();
  }
  testing_support::HttpReply save_shift(const std::string& fields) {
    return post("/api/attendance/shift/save", fields, headers());
  }
  testing_support::HttpReply read(const std::string& target) { return get(target, headers()); }
};

TEST_F(CutoffNoteRoutes, TheSaveThePolicyAndTheDayBoardTellOfANightShiftEndingAfterTheCutoff) {
  const auto night = save_shift("name=%E5%A4%9C%E7%8F%AD&start=22%3A00&end=06%3A00");
  EXPECT_EQ(answer(night).find("msg")->text, "班別已儲存（#1）");
  EXPECT_EQ(note_of(night), std::string(kNightNote) + "22:00）。");
  const auto day = save_shift("name=%E6%97%A5%E7%8F%AD&start=08%3A00&end=17%3A00");
  EXPECT_EQ(day.body, R"({"ok":true,"msg":"班別已儲存（#2）"})") << "a day shift's answer is the usual one";
  EXPECT_EQ(note_of(read("/api/attendance/policy")), std::string(kNightNote) + "08:00）。");

  // One person works the night shift every day from the 13th; the out-punch of 06:07 on the 14th
  // belongs to the 14th by the day rule, so the 13th misses it and says so, with the note.
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("INSERT INTO users(user_no,name,employment_status) VALUES(1,'王小明','active');"
                       "INSERT INTO person_identity(user_no,created_at) VALUES(1,'2000-01-01 00:00:00');"
                       "INSERT INTO attendance_rosters(name) VALUES('夜班表');"
                       "WITH RECURSIVE w(d) AS (SELECT 0 UNION ALL SELECT d+1 FROM w WHERE d<6) "
                       "INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) SELECT 1,d,1 FROM w;"
                       "INSERT INTO attendance_assignments(person_id,roster_id,starts_on) VALUES(1,1,'2024-03-13');"
                       "INSERT INTO punches(user_no,date,time,source) VALUES(1,'2024-03-13','21:58',''),"
                       "(1,'2024-03-14','06:07','')"));
  const auto worked = read("/api/attendance/day?date=2024-03-13");
  const auto board = answer(worked);
  ASSERT_TRUE(board.find("rows") && board.find("rows")->array.size() == 1) << worked.body;
  EXPECT_EQ(board.find("rows")->array[0].find("status")->text, "缺下班卡");
  EXPECT_EQ(note_of(worked), std::string(kNightNote) + "08:00）。");
  EXPECT_EQ(note_of(read("/api/attendance/day?date=2024-03-12")), "") << "nobody works the night shift that day";

  // A cutoff after the end takes the out-punch back to its night, and the notes go.
  const auto saved = post("/api/attendance/policy", "cutoff=07%3A00&leave_day_minutes=480&warning_min_rest_minutes=660"
                                                    "&warning_max_consecutive_days=6", headers());
  EXPECT_TRUE(answer(saved).find("ok")->boolean) << saved.body;
  EXPECT_EQ(note_of(read("/api/attendance/policy")), "");
  const auto mended = read("/api/attendance/day?date=2024-03-13");
  EXPECT_EQ(answer(mended).find("rows")->array[0].find("status")->text, "已打卡") << mended.body;
  EXPECT_EQ(note_of(mended), "");
  const auto another = save_shift("name=" + testing_support::form_encode("大夜") + "&start=23%3A00&end=06%3A30");
  EXPECT_EQ(another.body, R"({"ok":true,"msg":"班別已儲存（#3）"})");
}

// A night shift worked in full with approved overtime to 08:00: under the cutoff offered for the
// shift alone (07:00) the out-punch leaves its night, and the notes say so and offer one after the
// overtime; under that one the night holds.
TEST_F(CutoffNoteRoutes, TheCutoffOfferedHoldsANightWithApprovedOvertimeIntoTheMorning) {
  save_shift("name=%E5%A4%9C%E7%8F%AD&start=22%3A00&end=06%3A00");
  save_shift("name=%E6%97%A9%E7%8F%AD&start=10%3A00&end=19%3A00");
  auto db = schema::open_db(temp.path());
  ASSERT_TRUE(db);
  // The night shift on Wednesdays only, so the morning after is a day off.
  ASSERT_TRUE(db->exec("INSERT INTO users(user_no,name,employment_status) VALUES(1,'王小明','active');"
                       "INSERT INTO person_identity(user_no,created_at) VALUES(1,'2000-01-01 00:00:00');"
                       "INSERT INTO attendance_rosters(name) VALUES('週三夜班');"
                       "WITH RECURSIVE w(d) AS (SELECT 0 UNION ALL SELECT d+1 FROM w WHERE d<6) "
                       "INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) "
                       "SELECT 1,d,CASE WHEN d=3 THEN 1 END FROM w;"
                       "INSERT INTO attendance_assignments(person_id,roster_id,starts_on) VALUES(1,1,'2024-03-01');"
                       "INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,"
                       "requested_by) VALUES(1,'2024-03-13','06:00','08:00','盤點','approved',1);"
                       "INSERT INTO punches(user_no,date,time,source) VALUES(1,'2024-03-13','21:58',''),"
                       "(1,'2024-03-14','08:03','')"));
  const auto policy = [&](const char* cutoff) {
    const auto saved = post("/api/attendance/policy", std::string("cutoff=") + cutoff +
                                                          "&leave_day_minutes=480&warning_min_rest_minutes=660"
                                                          "&warning_max_consecutive_days=6",
                            headers());
    EXPECT_TRUE(answer(saved).find("ok")->boolean) << saved.body;
  };
  const auto status_on = [&](const char* date) {
    const auto board = answer(read(std::string("/api/attendance/day?date=") + date));
    const base::json::Value* rows = board.find("rows");
    return rows && rows->array.size() == 1 ? rows->array[0].find("status")->text : base::json::dump(board);
  };
  const std::string named =
      "有 1 筆核准加班在換日時間 07:00 之後才結束（最晚到 08:00）：07:00 以後的下班卡會算到隔天，當天顯示缺下班卡。"
      "請把考勤規則的換日時間改為 09:00（晚於最晚的加班結束時間 08:00，早於最早的上班時間 10:00）。";

  policy("07%3A00");
  EXPECT_EQ(status_on("2024-03-13"), "缺下班卡");
  EXPECT_EQ(status_on("2024-03-14"), "休息日有打卡");
  EXPECT_EQ(note_of(read("/api/attendance/policy")), named);
  EXPECT_EQ(note_of(read("/api/attendance/day?date=2024-03-13")), named);
  // Another night shift saved meanwhile is offered the cutoff that holds the overtime too.
  EXPECT_EQ(note_of(save_shift("name=" + testing_support::form_encode("大夜") + "&start=23%3A00&end=07%3A30")),
            "班別「大夜」（23:00–07:30）在換日時間 07:00 之後才下班：07:00 以後的下班卡會算到隔天，當天顯示缺下班卡。"
            "請把考勤規則的換日時間改為 09:00（晚於最晚的加班結束時間 08:00，早於最早的上班時間 10:00）。");

  policy("09%3A00");
  EXPECT_EQ(status_on("2024-03-13"), "已打卡");
  EXPECT_EQ(status_on("2024-03-14"), "休息日");
  EXPECT_EQ(note_of(read("/api/attendance/policy")), "");
}

}  // namespace
