// The holiday calendar routes: the list with today's card-machine window, save and delete with
// their effect on the attendance calendar, and the national holidays of a year from the online
// sources or the carried list.
#include "api/holiday_routes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "platform/clock.h"
#include "support/api_call.h"
#include "support/fake_cloud.h"
#include "timezones/holiday_sources.h"
#include "timezones/timezones_fixture.h"

namespace {

namespace json = base::json;
using testing_support::form_encode;

class HolidayRoutes : public timezones_test::ZoneDb {
 public:
  void SetUp() override {
    ZoneDb::SetUp();
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 6, 15, 12, 0, 0}); });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  std::string save(const std::string& body) { return caller.post(api::save_holidays, "/api/holiday/save", body).body; }
  std::string remove(const std::string& body) {
    return caller.post(api::delete_holidays, "/api/holiday/delete", body).body;
  }
  static std::string answer(bool ok, const std::string& msg) {
    return fmt::format(R"({{"ok":{},"msg":"{}"}})", ok, msg);
  }
  std::string holiday_name(const std::string& date) {
    auto t = db.query_text("SELECT name FROM holiday_dates WHERE date=?1", date);
    return t && *t ? **t : "<none>";
  }
  std::string calendar_kind(const std::string& date) {
    auto t = db.query_text("SELECT kind FROM attendance_calendar WHERE date=?1", date);
    return t && *t ? **t : "<none>";
  }
  // `n` consecutive dates from 2026-07-01, one a line.
  static std::string lines(int n) {
    std::string out;
    for (int d = 0; d < n; ++d)
      out += base::format_date(std::chrono::sys_days{base::Date{std::chrono::year{2026}, std::chrono::month{7},
                                                                std::chrono::day{1}}} +
                               std::chrono::days{d}) +
             "\n";
    return out;
  }

  testing_support::ApiCaller caller{t.path()};
};

TEST_F(HolidayRoutes, SaveReadsLinesAndRefusesBadInput) {
  run("INSERT INTO holiday_dates(date,name) VALUES('2026-10-10','舊名')");
  EXPECT_EQ(save("items=" + form_encode("2026-09-28\t 教師節 \r\n\n 2026-10-10 \n")), answer(true, "已儲存在電腦"));
  EXPECT_EQ(holiday_name("2026-09-28"), "教師節");
  EXPECT_EQ(holiday_name("2026-10-10"), "舊名");  // a line without a name keeps the stored one
  EXPECT_EQ(save("items=" + form_encode("2026-11-01\t"
                                        "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五")),
            answer(true, "已儲存在電腦"));
  EXPECT_EQ(holiday_name("2026-11-01"), "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十");
  EXPECT_EQ(calendar_kind("2026-09-28"), "<none>");  // holidays alone leave attendance alone

  for (const char* bad : {"2026-7-01", "1999-12-31", "2100-01-01", "2026-02-30", "x"})
    EXPECT_EQ(save(std::string("items=") + form_encode(bad)), answer(false, "日期格式不正確；未儲存")) << bad;
  EXPECT_EQ(save("items=%0A%20"), answer(false, "沒有要儲存的日期"));
  EXPECT_EQ(save("kind=Holiday&items=2026-07-01"), answer(false, "日期類型無效；未儲存"));
  EXPECT_EQ(save("shift_id=1.5&items=2026-07-01"), answer(false, "班別 ID 格式不正確"));
  EXPECT_EQ(save("items=" + form_encode(lines(801))), answer(false, "一次最多 800 天；未儲存"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM holiday_dates"), 3);
  EXPECT_EQ(save("items=" + form_encode(lines(800))), answer(true, "已儲存在電腦"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM holiday_dates"), 800);  // the three stored dates are among them
}

TEST_F(HolidayRoutes, FutureDaysReachTheAttendanceCalendarOnlyWhenAsked) {
  // With sync, past days are counted as skipped and left alone.
  EXPECT_EQ(save("sync_attendance=1&items=" + form_encode("2026-06-14\n2026-06-15\n2026-06-16\t端午")),
            answer(true, "已儲存（2 天為今日或過去日期，僅保留門禁設定、未改寫考勤歷史）"));
  EXPECT_EQ(calendar_kind("2026-06-16"), "holiday");
  EXPECT_EQ(calendar_kind("2026-06-15"), "<none>");
  EXPECT_EQ(holiday_name("2026-06-14"), "");
  EXPECT_EQ(save("sync_attendance=true&items=2026-06-20"), answer(true, "已儲存在電腦"));
  EXPECT_EQ(calendar_kind("2026-06-20"), "<none>");

  // A declared working day leaves the holiday table and reaches the calendar without sync.
  EXPECT_EQ(save("kind=workday&items=" + form_encode("2026-06-16\n2026-06-01")),
            answer(true, "已儲存（1 天為今日或過去日期，僅保留門禁設定、未改寫考勤歷史）"));
  EXPECT_EQ(holiday_name("2026-06-16"), "<none>");
  EXPECT_EQ(calendar_kind("2026-06-16"), "workday");

  // A shift day without a shift fails in the calendar and keeps nothing; past days only pass.
  EXPECT_EQ(save("kind=shift&items=" + form_encode("2026-06-01\n2026-07-01")),
            answer(false, "指定班別例外時請選擇班別"));
  EXPECT_EQ(calendar_kind("2026-07-01"), "<none>");
  EXPECT_EQ(save("kind=shift&items=2026-06-01"),
            answer(true, "已儲存（1 天為今日或過去日期，僅保留門禁設定、未改寫考勤歷史）"));
  EXPECT_EQ(save("kind=shift&shift_id=99&items=2026-07-01"), answer(false, "指定班別不存在"));
  // A failing calendar day takes the holiday dates of the same request with it.
  EXPECT_EQ(save("sync_attendance=1&shift_id=99&items=2026-07-02"), answer(false, "指定班別不存在"));
  EXPECT_EQ(holiday_name("2026-07-02"), "<none>");
}

TEST_F(HolidayRoutes, DeleteRemovesDatesAndFutureCalendarDays) {
  ASSERT_EQ(save("sync_attendance=1&items=" + form_encode("2026-06-10\n2026-07-01\n2026-07-02")),
            answer(true, "已儲存（1 天為今日或過去日期，僅保留門禁設定、未改寫考勤歷史）"));
  run("INSERT INTO attendance_calendar(date,kind,name) VALUES('2026-06-10','holiday','')");
  EXPECT_EQ(remove("dates=2026-06-30,%202026-07-01,,"), answer(true, "已儲存在電腦"));
  EXPECT_EQ(calendar_kind("2026-07-01"), "holiday");
  EXPECT_EQ(holiday_name("2026-07-01"), "<none>");
  EXPECT_EQ(remove("sync_attendance=1&dates=2026-06-10,2026-07-02"), answer(true, "已儲存在電腦"));
  EXPECT_EQ(calendar_kind("2026-07-02"), "<none>");
  EXPECT_EQ(calendar_kind("2026-06-10"), "holiday");  // history stays
  EXPECT_EQ(remove("dates=2026-07-01,2026-13-01"), answer(false, "日期格式不正確；未變更"));
  EXPECT_EQ(remove(""), answer(true, "已儲存在電腦"));
}

TEST_F(HolidayRoutes, ListShowsTodaysWindow) {
  run("INSERT INTO holiday_dates(date,name) VALUES('2026-05-31','x'),('2026-06-01','端\"午'),('2027-05-31','y'),"
      "('2027-06-01','z'),('2026-06-3x','bad')");
  run("INSERT INTO attendance_calendar(date,kind,shift_id,name) VALUES('2026-07-01','shift',4,'a'),('2026-07-02','rest',"
      "NULL,'')");
  auto r = caller.get(api::list_holidays, "/api/holidays");
  EXPECT_EQ(r.body,
            R"({"ok":true,"today":"2026-06-15","dates":[{"date":"2026-05-31","name":"x"},{"date":"2026-06-01","name":"端\"午"},)"
            R"({"date":"2026-06-3x","name":"bad"},{"date":"2027-05-31","name":"y"},{"date":"2027-06-01","name":"z"}],)"
            R"("attendance_calendar":[{"date":"2026-07-01","kind":"shift","shift_id":4,"name":"a"},)"
            R"({"date":"2026-07-02","kind":"rest","shift_id":null,"name":""}],)"
            R"("window":{"from":"2026-06-01","to":"2027-05-31","count":2},"cap":{"e":120,"h":120},"national_years":[2026, 2027]})");
  caller.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE attendance_calendar")); };
  EXPECT_NE(caller.get(api::list_holidays, "/api/holidays").body.find(R"("attendance_calendar":[])"), std::string::npos);
  caller.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE holiday_dates")); };
  EXPECT_EQ(caller.get(api::list_holidays, "/api/holidays").body.find(R"({"ok":false,"msg":")"), 0u);
}

// ---- national holidays -------------------------------------------------------------------------

class NationalHolidaySources : public ::testing::Test {
 public:
  json::Value national(const std::string& query) {
    auto r = caller.get(api::propose_national_holidays, "/api/holiday/national?" + query);
    auto v = json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    last_body = r.body;
    return v ? *v : json::Value{};
  }
  static std::string msg(const json::Value& v) { return v.find("msg") ? v.find("msg")->text : "<none>"; }
  static std::string element(const std::string& date, const std::string& extra) {
    return fmt::format(R"({{"date":"{}"{}}})", date, extra);
  }
  // A page of the second source: `n` elements, the given ones first, the rest ordinary days.
  static std::string page(std::vector<std::string> given, std::size_t n, const std::string& filler_date = "20260107") {
    while (given.size() < n) given.push_back(element(filler_date, R"(,"isholiday":"否","holidaycategory":"")"));
    std::string out = "[";
    for (std::size_t i = 0; i < given.size(); ++i) out += (i ? "," : "") + given[i];
    return out + "]";
  }

  testing_support::TempDb t;
  testing_support::ApiCaller caller{t.path()};
  testing_support::FakeCloud fake{""};
  testing_support::ScopedEnv origin{timezones::kHolidaySourceOriginEnv, fake.url()};
  std::string last_body;
};

TEST_F(NationalHolidaySources, YearAndTheCarriedList) {
  for (const char* q : {"year=1999", "year=2100", "year=2026%20", "", "year=abc"})
    EXPECT_EQ(msg(national(q)), "年份不正確") << q;
  auto carried = national("year=2026&online=0");
  EXPECT_EQ(carried.find("source")->text, "內建資料");
  EXPECT_EQ(carried.find("items")->array.size(), 22u);
  EXPECT_TRUE(carried.find("workdays")->array.empty());
  EXPECT_EQ(last_body.find(R"({"ok":true,"year":2026,"source":"內建資料","items":[{"date":"2026-01-01")"), 0u);
  EXPECT_EQ(msg(national("year=2028")), "程式沒有內建 2028 年；請連上網路後再試");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(NationalHolidaySources, FirstSourceRules) {
  fake.script({200, "[" + element("20260103", R"(,"isHoliday":true,"description":"")") + "," +    // Saturday: weekend
                    element("20260110", R"(,"isHoliday":false,"description":"")") + "," +          // Saturday worked
                    element("20260102", R"(,"isHoliday":false,"description":"補行上班")") + "," +  // Friday worked
                    element("20260107", R"(,"isHoliday":false,"description":"")") + "," +          // Wednesday
                    element("20260101", R"(,"isHoliday":true,"description":" 開國紀念日 ")") + "," +
                    element("20250101", R"(,"isHoliday":true,"description":"去年")") + ",3]"});
  auto a = national("year=2026&online=1");
  EXPECT_EQ(last_body,
            R"({"ok":true,"year":2026,"source":"線上：人事行政總處辦公日曆表","items":[{"date":"2026-01-01","name":"開國紀念日"}],)"
            R"("workdays":[{"date":"2026-01-10","name":"補行上班日"},{"date":"2026-01-02","name":"補行上班"}]})");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/gh/ruyut/TaiwanCalendar/data/2026.json");
}

TEST_F(NationalHolidaySources, SecondSourcePagesUntilAShortPage) {
  fake.script({404, "not found"});
  fake.script({200, page({element("20260101", R"(,"isholiday":"是","name":"開國紀念日")"),
                          element("20260903", R"(,"isholiday":"是","name":"軍人節")"),
                          element("20260103", R"(,"isholiday":"是","name":"","holidaycategory":"星期六、星期日")"),
                          element("20260217", R"(,"isholiday":"是","name":"","holidaycategory":"春節","description":"")"),
                          element("20260214", R"(,"isholiday":"否","holidaycategory":"補行上班日","description":")" +
                                                  std::string("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五") + "\"")},
                         1000)});
  fake.script({200, page({element("20261231", R"(,"isholiday":"否","name":"補行上班")")}, 999)});
  auto a = national("year=2026&online=1");
  EXPECT_EQ(a.find("source")->text, "線上：新北市政府資料開放平臺");
  EXPECT_EQ(json::dump(*a.find("items")),
            R"([{"date":"2026-01-01","name":"開國紀念日"},{"date":"2026-02-17","name":"春節"}])");
  ASSERT_EQ(a.find("workdays")->array.size(), 2u);
  EXPECT_EQ(a.find("workdays")->array[0].find("name")->text,
            "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十");
  EXPECT_EQ(a.find("workdays")->array[1].find("name")->text, "補行上班");
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/api/datasets/308dcd75-6434-45bc-a95f-584da4fed251/json?page=0&size=1000");
  EXPECT_EQ(requests[2].path, "/api/datasets/308dcd75-6434-45bc-a95f-584da4fed251/json?page=1&size=1000");
}

TEST_F(NationalHolidaySources, SecondSourceStopsPastTheYear) {
  fake.script({200, "[]"});  // the first source without the year
  fake.script({200, page({element("20270101", R"(,"isholiday":"是","name":"開國紀念日")"),
                          element("20280101", R"(,"isholiday":"否","name":"")")},
                         1000, "20280105")});
  auto a = national("year=2027&online=1");
  EXPECT_EQ(a.find("source")->text, "線上：新北市政府資料開放平臺");
  EXPECT_EQ(a.find("items")->array.size(), 1u);
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(NationalHolidaySources, UnreachableSourcesFallBackToTheCarriedList) {
  testing_support::ScopedEnv nowhere{timezones::kHolidaySourceOriginEnv,
                                     "http://127.0.0.1:" + std::to_string(testing_support::FakeCloud::refused_port())};
  auto a = national("year=2027&online=1");
  EXPECT_EQ(a.find("source")->text, "目前連不上線上來源，改用內建資料");
  EXPECT_EQ(a.find("items")->array.size(), 24u);
  EXPECT_EQ(a.find("items")->array.back().find("date")->text, "2027-12-31");
  EXPECT_EQ(msg(national("year=2028&online=1")), "線上來源目前連不上或尚未公告 2028 年，程式也沒有內建這一年");
}

TEST_F(NationalHolidaySources, ASourceWithoutTheYearGivesWayToTheNext) {
  fake.script({200, "[" + element("20270101", R"(,"isHoliday":true,"description":"x")") + "]"});
  fake.script({500, "down"});
  auto a = national("year=2026&online=1");
  EXPECT_EQ(a.find("source")->text, "目前連不上線上來源，改用內建資料");
  EXPECT_EQ(a.find("items")->array.size(), 22u);
}

}  // namespace
