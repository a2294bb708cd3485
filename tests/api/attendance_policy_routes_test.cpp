// The attendance policy page's routes: the read with its defaults and the masked webhook URL,
// the all-or-nothing save with its audit row, and the test notice.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/attendance_policy_routes.h"
#include "attendance/day/attendance_policy.h"
#include "attendance/leave/leave_balances.h"
#include "base/json.h"
#include "db/settings.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ApiCaller;
using testing_support::ApiReply;
using testing_support::form_encode;

// Each test posts forms or reads the page through an ApiCaller on a temporary database, then looks
// at the same file through a connection of its own. That second view shows what a save really
// stored, what a refusal left alone and what the audit row says. Settings are compared as
// differences from the contents recorded in SetUp, so expectations name just the keys that a test
// changed.
class Policy : public ::testing::Test {
 protected:
  // The open must be checked first, because db() dereferences the result; a fatal failure here
  // makes gtest skip the test body. While settings() runs, seeded is still empty, so nothing is
  // filtered out and the full starting contents are recorded.
  void SetUp() override {
    ASSERT_TRUE(db_);
    seeded = settings();
  }

  // The body goes out as given, so values with spaces, slashes or non-ASCII text must pass through
  // form_encode first.
  ApiReply save(const std::string& body) { return ApiCaller(temp.path()).post(api::save_attendance_policy_form, "/api/attendance/policy", body); }
  ApiReply read() { return ApiCaller(temp.path()).get(api::read_attendance_policy, "/api/attendance/policy"); }
  // A body that does not parse becomes an empty Value, so callers that dereference find() rely on
  // the read having succeeded.
  base::json::Value policy() {
    auto r = read();
    EXPECT_EQ(r.status, "200 OK");
    return base::json::parse(r.body).value_or(base::json::Value{});
  }
  // Writes the row directly and so goes round the form's checks. Tests use it to store texts that
  // a save refuses, such as 2000 leave minutes.
  void set(std::string_view key, std::string_view value) { ASSERT_TRUE(db::upsert_app_setting(db(), key, value)); }
  std::string setting(std::string_view key) { return db::read_app_setting(db(), key).value().value_or("<none>"); }
  // Returns the keys that are new or whose value differs from seeded. A key saved with its
  // starting value does not appear, and neither does one that was deleted, so such cases need
  // setting() instead.
  std::map<std::string, std::string> settings() {
    std::map<std::string, std::string> out;
    // The self-approve key has no attendance_ prefix and must be named on its own.
    auto rows = db().query_rows("SELECT key,value FROM app_settings WHERE key LIKE 'attendance_%' OR "
                                "key='single_admin_self_approve'");
    for (const auto& r : rows.value())
      if (!seeded.contains(r[0].s) || seeded.at(r[0].s) != r[1].s) out[r[0].s] = r[1].s;
    return out;
  }
  // The highest id is the latest save, so call this right after the save under test; a later
  // successful save replaces the answer.
  std::string audit_target() {
    return db().query_text("SELECT target FROM auth_audit WHERE action='attendance_policy_save' ORDER BY id DESC LIMIT 1")
        .value()
        .value_or("<none>");
  }
  db::Db& db() { return *db_; }

  // Must stay above db_: members are built in declaration order, and db_ opens this path.
  // Destruction runs the other way, so the connection closes before the temporary database goes.
  testing_support::TempDb temp;
  db::Result<db::Db> db_ = schema::open_db(temp.path());
  std::map<std::string, std::string> seeded;  // what a new file holds: changes are shown against it
};

// The whole body is compared, so an added, renamed or retyped member fails here. Unset coordinates
// are null rather than 0, and the rest threshold of 660 minutes is 11 hours.
TEST_F(Policy, EmptyTableDefaults) {
  EXPECT_EQ(read().body,
            R"({"annual_leave_mode":"calendar","cutoff":"03:59","gps_lat":null,"gps_lng":null,"gps_radius_m":200,)"
            R"("leave_day_minutes":480,"min_rest_reason":"","mobile_punch_enabled":false,"notify_daily_digest":true,)"
            R"("notify_last_error":"","notify_on_review":true,"notify_on_submit":true,"notify_webhook_url":"","ok":true,)"
            R"("record_mode":"direction_or_first_last","single_admin_self_approve":false,"variable_hours":"none",)"
            R"("variable_start":"","warning_max_consecutive_days":6,"warning_min_rest_minutes":660})");
}

// Each setting has its own way to treat a text it cannot use, so the values are stored directly
// and read back in one answer.
TEST_F(Policy, StoredTextsReadByTheirOwnRules) {
  set("attendance_leave_day_minutes", "2000");
  set("attendance_warning_min_rest_minutes", "x");
  set("attendance_notify_on_submit", "false");
  set("attendance_mobile_punch_enabled", "true");
  set("attendance_gps_lat", "25");
  set("attendance_gps_lng", "nan");
  set("attendance_variable_hours", "3w");
  const auto p = policy();
  // The page shows the stored 2000 as it is, while the calculation below falls back to 480 because
  // 2000 is above the 1440 that a save accepts.
  EXPECT_EQ(p.find("leave_day_minutes")->as_int64(), 2000);
  EXPECT_EQ(attendance::effective_leave_day_minutes(db()).value(), 480);
  EXPECT_EQ(p.find("warning_min_rest_minutes")->as_int64(), 660);
  EXPECT_TRUE(p.find("notify_on_submit")->boolean) << "only 0 switches it off";
  EXPECT_FALSE(p.find("mobile_punch_enabled")->boolean) << "only 1 switches it on";
  // The stored text "25" comes back as a floating-point number, hence the added ".0".
  EXPECT_EQ(base::json::dump(*p.find("gps_lat")), "25.0");
  // JSON has no NaN, so this text must turn into null and not reach the answer as a number.
  EXPECT_TRUE(p.find("gps_lng")->is_null());
  EXPECT_EQ(p.find("variable_hours")->text, "none");

  set("attendance_leave_day_minutes", "abc");
  // Unlike 2000, a text that is no number cannot be shown, so the page too gives the default.
  EXPECT_EQ(policy().find("leave_day_minutes")->as_int64(), 480);
}

// First come forms that must be refused without a trace, then core groups that are accepted at
// their limits and with loosely written values.
TEST_F(Policy, CoreGroupReadingAndRanges) {
  struct Case {
    std::string body;
    std::string status;
    std::string msg;  // the refusal, or empty for success
  };
  // Numeric limits are tried one step outside, such as 59 and 1441 for a range of 60 to 1440. Some
  // rows also fix the order of checks: a missing cutoff is reported although the leave minutes are
  // valid, and a radius of 60000 is reported before the missing centre. Coordinates are checked
  // even with mobile punching off.
  const std::vector<Case> cases = {
      {"cutoff=24:00", "400 Bad Request", "換日時間請使用 00:00 至 23:59"},
      {"leave_day_minutes=480", "400 Bad Request", "換日時間請使用 00:00 至 23:59"},
      {"cutoff=04:00&leave_day_minutes=59", "400 Bad Request", "假別額度換算工時需介於 60 至 1440 分鐘"},
      {"cutoff=04:00&leave_day_minutes=1441", "400 Bad Request", "假別額度換算工時需介於 60 至 1440 分鐘"},
      {"cutoff=04:00&warning_min_rest_minutes=abc", "400 Bad Request", "班表間隔提醒門檻需介於 0 至 1440 分鐘"},
      {"cutoff=04:00&warning_max_consecutive_days=32", "400 Bad Request", "連續排班提醒門檻需介於 0 至 31 天"},
      {"cutoff=04:00&annual_leave_mode=weekly", "400 Bad Request", "特休制度無效，請選擇曆年制或週年制"},
      {"cutoff=04:00&variable_hours=3w", "400 Bad Request", "變形工時類型無效"},
      {"cutoff=04:00&mobile_punch_enabled=1", "400 Bad Request", "啟用 GPS 範圍限制時，請設定公司緯度與經度"},
      {"cutoff=04:00&mobile_punch_enabled=1&gps_radius_m=60000", "400 Bad Request", "GPS 允許半徑需介於 0 至 50,000 公尺"},
      {"cutoff=04:00&mobile_punch_enabled=0&gps_lat=91&gps_lng=121", "400 Bad Request", "緯度需介於 -90 至 90"},
      {"cutoff=04:00&mobile_punch_enabled=0&gps_lat=NaN&gps_lng=121", "400 Bad Request", "緯度需介於 -90 至 90"},
      {"cutoff=04:00&notify_webhook_url=" + form_encode("http://10.0.0.1/x"), "400 Bad Request",
       "Webhook URL 不可指向本機、私有或保留 IP 位址"},
  };
  set("attendance_day_cutoff", "03:30");
  // Taken after the cutoff is set to 03:30, so the comparison would notice a refused form that had
  // already written its valid cutoff of 04:00.
  const auto before = settings();
  for (const auto& c : cases) {
    const ApiReply r = save(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(base::json::parse(r.body)->find("msg")->text, c.msg) << c.body;
    EXPECT_EQ(settings(), before) << "a refusal keeps every key, the core group too: " << c.body;
  }

  // " 4:5 " is trimmed and padded to 04:05, and "abc" becomes the default 480. The two warning
  // thresholds belong to the core group, so leaving them out stores 0 for both.
  const ApiReply ok = save("cutoff=" + form_encode(" 4:5 ") + "&leave_day_minutes=abc");
  EXPECT_EQ(ok.body, R"({"ok":true,"msg":"考勤規則已儲存；排班合規只做提醒、不擋發布，門檻待專業核定。"})");
  EXPECT_EQ(settings(), (std::map<std::string, std::string>{{"attendance_day_cutoff", "04:05"},
                                                            {"attendance_warning_min_rest_minutes", "0"},
                                                            {"attendance_warning_max_consecutive_days", "0"}}))
      << "absent groups stay as they were";
  // Asked for by itself because 480 equals the starting value and settings() therefore leaves it
  // out.
  EXPECT_EQ(setting("attendance_leave_day_minutes"), "480");
  // The audit text holds the old cutoff and the new one as it was typed, spaces included, not the
  // stored 04:05. Variable hours and self-approval were not sent and show "-", while mobile and
  // radius show their values in force.
  EXPECT_EQ(audit_target(),
            "cutoff=03:30-> 4:5 ; leave_day_minutes=480; warning_min_rest_minutes=0; warning_max_consecutive_days=0; "
            "variable_hours=-; mobile=false; radius=200; single_admin_self_approve=-; mode=first_last");

  // The lowest accepted values: "0:0" is stored as 00:00 and 60 minutes passes. In a form body "+"
  // stands for a space, so the mode arrives blank.
  EXPECT_EQ(save("cutoff=0:0&leave_day_minutes=60&annual_leave_mode=+").status, "200 OK");
  EXPECT_EQ(setting("attendance_day_cutoff"), "00:00");
  EXPECT_EQ(setting("attendance_annual_leave_mode"), "<none>") << "a blank mode is skipped";
  // The highest accepted values, one step inside the refusals listed above.
  EXPECT_EQ(save("cutoff=23:59&leave_day_minutes=1440").status, "200 OK");
}

// One form carries all the groups, and the exact map then shows how each value is normalised and
// that no other key was written.
TEST_F(Policy, EveryGroupInOneSave) {
  const std::string body =
      "cutoff=05:00&leave_day_minutes=450&warning_min_rest_minutes=630&warning_max_consecutive_days=12"
      "&annual_leave_mode=anniversary&mobile_punch_enabled=true&gps_lat=" + form_encode(" 25.033 ") +
      "&gps_lng=121.5654&gps_radius_m=150&variable_hours=4w&variable_start=2026-01-05"
      "&min_rest_reason=" + form_encode("輪班例外") + "&notify_webhook_url=" + form_encode("https://hooks.example.com/T/secret") +
      "&notify_on_review=yes&single_admin_self_approve=1&record_mode=x";
  const ApiReply r = save(body);
  ASSERT_EQ(r.status, "200 OK") << r.body;
  // The latitude is trimmed and both coordinates get six decimals. For mobile punching "true"
  // becomes "1", but for the notice switches "yes" becomes "0" and an absent switch becomes "1".
  // The unknown record_mode leaves no key.
  EXPECT_EQ(settings(), (std::map<std::string, std::string>{
                            {"attendance_day_cutoff", "05:00"},
                            {"attendance_leave_day_minutes", "450"},
                            {"attendance_warning_min_rest_minutes", "630"},
                            {"attendance_warning_max_consecutive_days", "12"},
                            {"attendance_annual_leave_mode", "anniversary"},
                            {"attendance_mobile_punch_enabled", "1"},
                            {"attendance_gps_lat", "25.033000"},
                            {"attendance_gps_lng", "121.565400"},
                            {"attendance_gps_radius_m", "150"},
                            {"attendance_variable_hours", "4w"},
                            {"attendance_variable_start", "2026-01-05"},
                            {"attendance_min_rest_reason", "輪班例外"},
                            {"attendance_notify_webhook_url", "https://hooks.example.com/T/secret"},
                            {"attendance_notify_on_submit", "1"},
                            {"attendance_notify_on_review", "0"},
                            {"attendance_notify_daily_digest", "1"},
                            {"single_admin_self_approve", "1"},
                        }));
  EXPECT_EQ(audit_target(),
            "cutoff=03:59->05:00; leave_day_minutes=450; warning_min_rest_minutes=630; warning_max_consecutive_days=12; "
            "variable_hours=4w; mobile=true; radius=150; single_admin_self_approve=1; mode=first_last");
  // The last part of the webhook path must not reach the audit text, which names no webhook at
  // all.
  EXPECT_EQ(audit_target().find("secret"), std::string::npos);

  // Below 11 hours of rest the reason is needed: the whole save is refused.
  EXPECT_EQ(base::json::parse(save("cutoff=05:00&warning_min_rest_minutes=600&variable_hours=none").body)->find("msg")->text,
            "輪班間隔低於 11 小時，需註記法定例外原因（至少 3 個字）");
  // The earlier 630 stands, so nothing of the refused form was stored. The reason saved before
  // does not stand in for one missing from this form.
  EXPECT_EQ(setting("attendance_warning_min_rest_minutes"), "630");

  // Radius 0 switches the fence off and keeps the stored centre.
  ASSERT_EQ(save("cutoff=05:00&mobile_punch_enabled=1&gps_radius_m=0").status, "200 OK");
  // With radius 0 the form needs no coordinates, although switching mobile punching on without a
  // radius is refused above for lacking them.
  EXPECT_EQ(setting("attendance_gps_lat"), "25.033000");
  EXPECT_EQ(setting("attendance_gps_radius_m"), "0");
  ASSERT_EQ(save("cutoff=05:00&mobile_punch_enabled=0&gps_lat=abc&gps_lng=1&gps_radius_m=12.5").status, "200 OK");
  // "12.5" is not a whole number, so the default radius is stored instead of a refusal.
  EXPECT_EQ(setting("attendance_gps_radius_m"), "200");
  // "abc" counts as no latitude, which leaves the longitude without its partner; both stored
  // coordinates stay.
  EXPECT_EQ(setting("attendance_gps_lng"), "121.565400") << "a centre half given is not stored";
}

// The page shows only a shortened address and sends that text back on the next save, so the save
// must recognise it and not store it over the real one.
TEST_F(Policy, TheWebhookUrlIsMaskedAndTheMaskKeepsIt) {
  // Scheme, host and port stay visible and whatever follows becomes "/…", also when a query
  // follows the host directly. An address with no path, or only "/", has nothing to hide and is
  // shown unchanged.
  const std::vector<std::pair<std::string, std::string>> masks = {
      {"https://hooks.example.com/services/T1/B2/xyz", "https://hooks.example.com/…"},
      {"https://hooks.example.com:8443/x?token=1", "https://hooks.example.com:8443/…"},
      {"http://hooks.example.com?token=1", "http://hooks.example.com/…"},
      {"https://hooks.example.com", "https://hooks.example.com"},
      {"https://hooks.example.com/", "https://hooks.example.com/"},
      {"", ""},
  };
  for (const auto& [stored, shown] : masks) EXPECT_EQ(attendance::masked_webhook_url(stored), shown) << stored;

  ASSERT_EQ(save("cutoff=03:59&notify_webhook_url=" + form_encode("https://hooks.example.com/services/T1/B2/xyz")).status,
            "200 OK");
  const std::string shown = policy().find("notify_webhook_url")->text;
  EXPECT_EQ(shown, "https://hooks.example.com/…");
  // Posts back exactly what the read returned, as a page does whose user changed only another
  // switch.
  ASSERT_EQ(save("cutoff=03:59&notify_on_submit=0&notify_webhook_url=" + form_encode(shown)).status, "200 OK");
  EXPECT_EQ(setting("attendance_notify_webhook_url"), "https://hooks.example.com/services/T1/B2/xyz");
  EXPECT_EQ(setting("attendance_notify_on_submit"), "0") << "the switches are stored with the kept URL";
  ASSERT_EQ(save("cutoff=03:59&notify_webhook_url=").status, "200 OK");
  EXPECT_EQ(setting("attendance_notify_webhook_url"), "") << "an empty URL switches notices off";
}

// Two unrelated permissions together open neither route, while "system" alone is enough to save.
TEST_F(Policy, OnlySystemOrAttendanceMayChangeOrTest) {
  ApiCaller people(temp.path());
  people.permissions = {"people", "payroll"};
  const ApiReply saved = people.post(api::save_attendance_policy_form, "/api/attendance/policy", "cutoff=04:00");
  EXPECT_EQ(saved.status, "403 Forbidden");
  EXPECT_EQ(saved.body, R"({"ok":false,"msg":"需要考勤權限才能修改考勤規則"})");
  // The refusal must come before any write, so the settings still equal their starting contents.
  EXPECT_TRUE(settings().empty());
  const ApiReply tested = people.post(api::send_attendance_test_notice, "/api/attendance/notify/test", "");
  EXPECT_EQ(tested.status, "403 Forbidden");
  EXPECT_EQ(tested.body, R"({"ok":false,"msg":"需要考勤權限才能測試推播"})");

  people.permissions = {"system"};
  EXPECT_EQ(people.post(api::save_attendance_policy_form, "/api/attendance/policy", "cutoff=04:00").status, "200 OK");
}

// Each request here ends in a refusal, so the test needs no server to receive a notice.
TEST_F(Policy, TestNoticeRefusesBeforeSending) {
  ApiCaller admin(temp.path());
  auto test = [&](const std::string& body) {
    return admin.post(api::send_attendance_test_notice, "/api/attendance/notify/test", body);
  };
  const ApiReply unset = test("");
  EXPECT_EQ(unset.status, "400 Bad Request");
  EXPECT_EQ(unset.body, R"({"ok":false,"msg":"尚未設定 Webhook URL"})");
  // The spaces around the address must not hide its host from the check for loopback addresses.
  const ApiReply loopback = test("webhook_url=" + form_encode(" http://127.0.0.1:9/hook "));
  EXPECT_EQ(loopback.status, "400 Bad Request");
  EXPECT_EQ(loopback.body, R"({"ok":false,"msg":"Webhook URL 不可指向本機、私有或保留 IP 位址"})");
  set("attendance_notify_webhook_url", "http://printer.local/x");
  // This address was written past the form's checks, so the test route has to check a stored
  // address again before using it.
  EXPECT_EQ(test("webhook_url=").body, R"({"ok":false,"msg":"Webhook URL 不可指向本機或內部網域名稱"})")
      << "the stored URL when none is sent";
  EXPECT_EQ(test("webhook_url=" + form_encode("http://printer.local/…")).body,
            R"({"ok":false,"msg":"Webhook URL 不可指向本機或內部網域名稱"})")
      << "the page's masked URL tests the stored one";
  // No refusal above may leave an error text behind, so the key still has no row.
  EXPECT_EQ(setting("attendance_notify_last_error"), "<none>") << "the test never records";
}

TEST_F(Policy, AFailedReadAnswers500) {
  ApiCaller caller(temp.path());
  // The table goes after the fixture has opened the file and before the handler reads, so the
  // failure is met in the handler's own query.
  caller.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE app_settings")); };
  const ApiReply r = caller.get(api::read_attendance_policy, "/api/attendance/policy");
  EXPECT_EQ(r.status, "500 Internal Server Error");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
}

}  // namespace
