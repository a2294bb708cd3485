// The web punch through its route: the switch, the person, the GPS fence with its accuracy
// rules, the same-minute rules, the closed-month log and the audit row that lands with the punch.
// The clock stands at 2025-03-04 09:15 local time unless a test moves it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/attendance_policy_routes.h"
#include "people/person_register.h"
#include "punches/punch_writer.h"
#include "base/json.h"
#include "db/settings.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ApiCaller;
using testing_support::ApiReply;

// Must agree with the centre that SetUp stores as text, and with the 25.033 and 121.5654 written
// out in the request bodies.
constexpr double kCentreLat = 25.033;
constexpr double kCentreLng = 121.5654;

// A latitude `metres` north of the centre, on its meridian.
std::string north_of_centre(double metres) {
  // Metres divided by the earth's radius give radians, and dividing by pi/180 gives degrees: 200 m
  // is about 0.0018 degrees. Twelve decimals keep the rounding far below the 0.4 m margins the
  // fence tests rely on.
  return fmt::format("{:.12f}", kCentreLat + metres / 6371000.0 / 0.017453292519943295);
}

// Freezes the clock at 20 seconds past the given minute. The replies and stored rows carry hours
// and minutes, so two punches without a move in between fall in the same minute.
void stand_at(int y, int mo, int d, int h, int mi) {
  const auto t = platform::from_local(platform::LocalTime{y, mo, d, h, mi, 20, 0});
  platform::set_wall_clock_for_tests([t] { return t; });
}

class SelfPunch : public ::testing::Test {
 protected:
  // Starts from a state in which a punch at the centre succeeds: switch on, person 7 registered,
  // fence of 200 m. Each test then changes just what it is about.
  void SetUp() override {
    ASSERT_TRUE(db_);
    people::BasicPerson p;
    p.user_no = 7;
    p.name = "王小明";
    ASSERT_TRUE(people::upsert_user(db(), p));
    set("attendance_mobile_punch_enabled", "1");
    set("attendance_gps_lat", "25.033000");
    set("attendance_gps_lng", "121.565400");
    set("attendance_gps_radius_m", "200");
    stand_at(2025, 3, 4, 9, 15);
  }
  // The clock override is global to the process, so without this reset a frozen time would reach
  // the tests that run afterwards.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Permissions are emptied to show that punching needs none, just a linked person. Passing
  // nullopt stands for an account with no person attached.
  ApiReply punch(const std::string& body, std::optional<std::uint32_t> linked = 7) {
    ApiCaller caller(temp.path());
    caller.permissions = {};
    caller.user_no = linked;
    return caller.post(api::punch_from_phone, "/api/self/punch", body);
  }
  // A body that isn't JSON is reported in full and yields an empty string, so the caller's
  // comparison fails too instead of reading a missing value.
  std::string msg(const ApiReply& r) {
    auto v = base::json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? v->find("msg")->text : std::string();
  }
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(db::upsert_app_setting(db(), key, value)); }
  // A missing value becomes -1, which can't be mistaken for a count of zero.
  std::int64_t count(const char* sql) { return db().query_int(sql).value().value_or(-1); }
  // One line of text per database state, ordered by time. A punch with no direction prints as an
  // empty last field, as in "live ;".
  std::string punches() {
    std::string out;
    auto rows = db().query_rows("SELECT date,time,source,COALESCE(direction,'') FROM punches ORDER BY date,time");
    for (const auto& r : rows.value()) out += fmt::format("{} {} {} {};", r[0].s, r[1].s, r[2].s, r[3].s);
    return out;
  }
  db::Db& db() { return *db_; }

  // Must stay declared before db_: members are initialised in order and db_ needs the path, and
  // they are destroyed in reverse, so the database closes before its directory goes.
  testing_support::TempDb temp;
  db::Result<db::Db> db_ = schema::open_db(temp.path());
};

TEST_F(SelfPunch, InsideTheFenceWithItsAuditRow) {
  // An unescaped plus sign normally means a space in a form body, so this also checks that a
  // latitude with something in front of its digits is read as 25.033. The accuracy of 12.5 is
  // shown and audited as 12.
  const ApiReply r = punch("kind=in&lat=+25.033&lng=121.5654&accuracy=" + std::string("12.5"));
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body,
            R"({"accuracy":"±12m","date":"2025-03-04","distance_m":0,"kind":"in","msg":"手機上班打卡成功（2025-03-04 )"
            R"(09:15，距離公司約 0 公尺）","ok":true,"time":"09:15"})");
  EXPECT_EQ(punches(), "2025-03-04 09:15 mobile_gps in;");
  EXPECT_EQ(db().query_text("SELECT target FROM auth_audit WHERE action='self_mobile_punch'").value().value_or(""),
            "user=7;kind=in;lat=25.033000;lng=121.565400;dist=0;accuracy=12");
}

TEST_F(SelfPunch, FenceRefusals) {
  struct Case {
    std::string radius;
    std::string body;
    std::string msg;
  };
  // The distance is compared before rounding: 200.4 m is refused although the message shows 200.
  // With a radius of 50 the accuracy limit is 100, so 100.5 fails. A nan accuracy is refused even
  // at radius 0. The last two rows show that kind is matched exactly, without folding case or
  // trimming, and is checked before the missing position is noticed.
  const std::vector<Case> cases = {
      {"200", "kind=in&lat=" + north_of_centre(200.4) + "&lng=121.5654&accuracy=5",
       "目前位置距離公司約 200 公尺，超出允許打卡範圍（200 公尺）"},
      {"50", "kind=in&lat=25.033&lng=121.5654&accuracy=100.5",
       "目前定位誤差約 100 公尺，太大無法確認是否在公司範圍內；請到窗邊或室外、開啟 Wi-Fi 後再試"},
      {"200", "kind=in&lat=25.033&lng=121.5654", "缺少 GPS 定位精度資訊，無法確認是否在打卡範圍內"},
      {"200", "kind=in&lat=25.033&lng=121.5654&accuracy=-1", "GPS 定位誤差數值無效"},
      {"200", "kind=in&lat=25.033&lng=121.5654&accuracy=inf", "GPS 定位誤差數值無效"},
      {"200", "kind=in&lat=91&lng=121.5654&accuracy=5", "GPS 座標格式無效"},
      {"200", "kind=in&lat=25.033&lng=&accuracy=5", "請允許瀏覽器取得 GPS 定位後再進行手機打卡"},
      {"200", "kind=in", "請允許瀏覽器取得 GPS 定位後再進行手機打卡"},
      {"0", "kind=in&lat=25.033&lng=121.5654&accuracy=nan", "GPS 定位誤差數值無效"},
      {"200", "kind=IN", "打卡類型需為上班(in)或下班(out)"},
      {"200", "kind=%20in", "打卡類型需為上班(in)或下班(out)"},
  };
  // The clock can stand still here because no case stores a punch, so the same-minute rules never
  // come into play.
  for (const auto& c : cases) {
    set("attendance_gps_radius_m", c.radius);
    const ApiReply r = punch(c.body);
    EXPECT_EQ(r.status, "200 OK") << c.body;
    EXPECT_EQ(r.body, http::envelope(false, c.msg)) << c.body;
  }
  // Refusals must leave neither a punch nor an audit row behind.
  EXPECT_EQ(punches(), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit WHERE action='self_mobile_punch'"), 0);
}

// The clock moves on a minute before each further punch; otherwise the same-minute rules would
// answer instead of the fence.
TEST_F(SelfPunch, FenceEdgesThatPass) {
  set("attendance_gps_radius_m", "50");
  EXPECT_EQ(msg(punch("kind=in&lat=25.033&lng=121.5654&accuracy=100")), "手機上班打卡成功（2025-03-04 09:15，距離公司約 0 公尺）")
      << "the accuracy limit is at least 100 m";

  stand_at(2025, 3, 4, 9, 16);
  set("attendance_gps_radius_m", "200");
  // The counterpart of the 200.4 m refusal: 199.6 m is inside, though both are shown as 200.
  EXPECT_EQ(msg(punch("kind=out&lat=" + north_of_centre(199.6) + "&lng=121.5654&accuracy=5")),
            "手機下班打卡成功（2025-03-04 09:16，距離公司約 200 公尺）");

  stand_at(2025, 3, 4, 9, 17);
  set("attendance_gps_radius_m", "0");
  // Accuracy is left out on purpose: with no fence to check, a missing value is accepted, while
  // the distance is still measured.
  const ApiReply far = punch("kind=in&lat=" + north_of_centre(5000) + "&lng=121.5654");
  EXPECT_EQ(base::json::parse(far.body)->find("distance_m")->as_int64(), 5000) << "radius 0: no fence, distance shown";

  stand_at(2025, 3, 4, 9, 18);
  // Without a centre there is nothing to measure against, so the unreadable accuracy and the
  // far-off position below don't matter, distance_m is null and the message drops its distance
  // part.
  ASSERT_TRUE(db().run("DELETE FROM app_settings WHERE key IN ('attendance_gps_lat','attendance_gps_lng')"));
  set("attendance_gps_radius_m", "200");
  const ApiReply no_centre = punch("kind=out&lat=1&lng=2&accuracy=abc");
  EXPECT_EQ(no_centre.body,
            R"({"accuracy":"","date":"2025-03-04","distance_m":null,"kind":"out","msg":"手機下班打卡成功（2025-03-04 )"
            R"(09:18）","ok":true,"time":"09:18"})");
  stand_at(2025, 3, 4, 9, 19);
  EXPECT_EQ(msg(punch("kind=in")), "手機上班打卡成功（2025-03-04 09:19）");
  EXPECT_EQ(count("SELECT COUNT(*) FROM punches"), 5);
}

TEST_F(SelfPunch, SameMinuteRules) {
  ASSERT_EQ(msg(punch("kind=in&lat=25.033&lng=121.5654&accuracy=5")), "手機上班打卡成功（2025-03-04 09:15，距離公司約 0 公尺）");
  // Repeating the same direction within the minute answers ok, so a double tap looks like a
  // success, but it adds no row.
  const ApiReply again = punch("kind=in&lat=25.033&lng=121.5654&accuracy=5");
  EXPECT_EQ(again.body.find(R"("ok":true)") != std::string::npos, true) << again.body;
  EXPECT_EQ(msg(again), "同一分鐘（2025-03-04 09:15）已有打卡紀錄");
  // The opposite direction in that minute is a refusal, since the stored punch already says in.
  EXPECT_EQ(punch("kind=out&lat=25.033&lng=121.5654&accuracy=5").body,
            http::envelope(false, "同一分鐘（2025-03-04 09:15）已有上班打卡紀錄；若誤按請等候 1 分鐘後重新打卡或申請補登"));

  stand_at(2025, 3, 4, 18, 0);
  // This row has no direction to contradict, so an out punch in the same minute gets the ok answer
  // and, like the repeat above, isn't stored.
  ASSERT_TRUE(punches::insert_punch(db(), 7, "2025-03-04", "18:00", punches::kPunchSourceLive));
  EXPECT_EQ(msg(punch("kind=out&lat=25.033&lng=121.5654&accuracy=5")), "同一分鐘（2025-03-04 18:00）已有打卡紀錄")
      << "a card-machine punch in the same minute";
  EXPECT_EQ(punches(), "2025-03-04 09:15 mobile_gps in;2025-03-04 18:00 live ;");
}

TEST_F(SelfPunch, WhoMayPunch) {
  // The one refusal here with a status of its own: 403, where the others answer 200 with ok false.
  const ApiReply unlinked = punch("kind=in", std::nullopt);
  EXPECT_EQ(unlinked.status, "403 Forbidden");
  EXPECT_EQ(unlinked.body, http::envelope(false, "此帳號尚未綁定人員，無法使用手機打卡"));

  set("attendance_gps_radius_m", "0");
  ASSERT_TRUE(db().run("UPDATE users SET employment_status='leave_pending' WHERE user_no=7"));
  EXPECT_EQ(msg(punch("kind=in")), "手機上班打卡成功（2025-03-04 09:15）") << "a leaver still working may punch";
  // Moves past the minute just punched, so the refusal below can't come from the same-minute
  // rules.
  stand_at(2025, 3, 4, 9, 16);
  ASSERT_TRUE(db().run("UPDATE users SET person_kind='member' WHERE user_no=7"));
  EXPECT_EQ(punch("kind=in").body, http::envelope(false, "找不到在職人員"));
  set("attendance_mobile_punch_enabled", "true");
  // The value "true" doesn't switch the feature on, unlike the "1" from SetUp. The person is still
  // a member at this point, so the answer also shows that the switch is checked before the person.
  EXPECT_EQ(punch("kind=in").body, http::envelope(false, "管理者尚未開啟手機網頁打卡功能"));
}

TEST_F(SelfPunch, EarlyOnTheFirstGoesToTheClosedPreviousMonth) {
  // Closes February 2025 directly in the table; the snapshot and its hash are fillers.
  ASSERT_TRUE(db().run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
                       "VALUES('2025-02',1,'closed','{}','x',1)"));
  set("attendance_gps_radius_m", "0");
  stand_at(2025, 3, 1, 3, 30);
  ASSERT_EQ(msg(punch("kind=out")), "手機下班打卡成功（2025-03-01 03:30）");
  EXPECT_EQ(punches(), "2025-03-01 03:30 mobile_gps out;");
  // The punch keeps its own date, 2025-03-01, but the change is logged against 2025-02, because an
  // out punch at 03:30 can end a shift begun on the last day of February.
  EXPECT_EQ(db().query_text("SELECT month||' '||punch_date||' '||punch_time||' '||source FROM attendance_period_changes")
                .value()
                .value_or(""),
            "2025-02 2025-03-01 03:30 mobile_gps");
}

TEST_F(SelfPunch, NoAuditRowNoPunch) {
  set("attendance_gps_radius_m", "0");
  ApiCaller caller(temp.path());
  caller.permissions = {};
  caller.user_no = 7;
  // The hook drops the table on the request's own connection before the handler runs, so the
  // switch, person and fence checks pass as usual and the audit write is what fails.
  caller.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE auth_audit")); };
  const ApiReply r = caller.post(api::punch_from_phone, "/api/self/punch", "kind=in");
  EXPECT_NE(r.body.find(R"("ok":false)"), std::string::npos) << r.body;
  // The punch and its audit row stand or fall together: a failed audit write must leave no punch
  // stored.
  EXPECT_EQ(punches(), "");
}

}  // namespace
