// The notification policy as the cloud sets it, the site's choices as the console saves them,
// the recipient rule and the test send against the fake cloud service.
#include "support/answer_text.h"
#include "notify/notify_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "api/notify_routes.h"
#include "cloud/cloud_client.h"
#include "db/settings.h"
#include "platform/clock.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

namespace json = base::json;
using testing_support::ApiCaller;
using testing_support::FakeCloud;
using testing_support::form_encode;
using testing_support::ScopedEnv;
using testing_support::TempDb;

// Meant for literals that parse: the result is dereferenced directly.
json::Value parse(const std::string& text) { return *json::parse(text); }

notify::NotifyPolicy policy_of(const std::string& notify_text) {
  cloud::State state;
  state.notify = parse(notify_text);
  return notify::parse_notify_policy(state);
}

// One bad member discards the good ones beside it: with a recipient_max of -3, the valid
// offline_minutes of 30 is dropped too and the default 10 stands.
TEST(NotifyPolicy, MalformedMembersGiveTheWholeDefault) {
  const notify::NotifyPolicy defaults;
  EXPECT_EQ(defaults.events, (std::vector<std::string>{"offline", "online", "alarm", "backup", "cloud_backup"}));
  EXPECT_EQ(defaults.alarm_codes, (std::vector<std::uint64_t>{9, 17, 21}));
  EXPECT_EQ(defaults.alarm_codes_optional, (std::vector<std::uint64_t>{20, 22, 25, 27}));
  EXPECT_EQ(notify::parse_notify_policy(cloud::State{}), defaults) << "absent";
  // Covers values that are no policy at all, negative and fractional numbers, a number given as
  // text, and lists with one wrong element. The thirteen-element array is refused although it
  // starts like the seven-element one accepted in the next test.
  const char* malformed[] = {
      "null",
      "7",
      R"({"offline_minutes":30,"recipient_max":-3})",
      R"({"recipient_max":2.5})",
      R"({"offline_minutes":"30"})",
      R"({"alarm_codes":[9,-1]})",
      R"({"events":["offline",3]})",
      "[[],[],[],[],1,1,1,1,1,1,1,1,1]",
  };
  for (const char* text : malformed) EXPECT_EQ(policy_of(text), defaults) << text;
}

TEST(NotifyPolicy, ObjectAndArrayForms) {
  notify::NotifyPolicy expected;
  // Members the object leaves out keep their defaults, and unknown ones are ignored.
  expected.offline_minutes = 30;
  EXPECT_EQ(policy_of(R"({"offline_minutes":30,"unknown":"x"})"), expected);

  // The array form goes by position: events, line events, fixed codes, optional codes, alarm
  // count, window, maximum age. Positions missing at the end keep their defaults, here 10 offline
  // minutes and 6 recipients. An empty list counts as given, so the optional codes end up empty.
  auto p = policy_of(R"([["alarm"],["offline"],[9],[],4,0,15])");
  EXPECT_EQ(p.events, std::vector<std::string>{"alarm"});
  EXPECT_EQ(p.line_events, std::vector<std::string>{"offline"});
  EXPECT_EQ(p.alarm_codes, std::vector<std::uint64_t>{9});
  EXPECT_TRUE(p.alarm_codes_optional.empty());
  EXPECT_EQ(p.alarm_count, 4);
  EXPECT_EQ(p.alarm_window_minutes, 0) << "kept as stored; the worker counts it as 1";
  EXPECT_EQ(p.alarm_max_age_minutes, 15);
  EXPECT_EQ(p.offline_minutes, 10);
  EXPECT_EQ(p.recipient_max, 6u);
}

TEST(NotifySettingsText, SplitAndKinds) {
  // The full-width space is trimmed like a plain one and empty pieces are dropped, but order and
  // repeats are kept; merging repeats is left to the caller.
  EXPECT_EQ(notify::split_setting_list(" offline ,\u3000alarm,, offline ,"),
            (std::vector<std::string>{"offline", "alarm", "offline"}));
  EXPECT_TRUE(notify::split_setting_list("").empty());
  const std::vector<std::string> events{"offline", "alarm"};
  // The arguments are the kinds switched off, the kinds the policy allows and the kind asked
  // about. It must be in the second list, not in the first, and match by exact case.
  EXPECT_TRUE(notify::notify_kind_enabled({}, events, "alarm"));
  EXPECT_FALSE(notify::notify_kind_enabled({"alarm"}, events, "alarm"));
  EXPECT_FALSE(notify::notify_kind_enabled({}, events, "backup")) << "not allowed by the policy";
  EXPECT_FALSE(notify::notify_kind_enabled({}, events, "Alarm"));
}

TEST(NotifyRecipient, AddressRule) {
  // 249 letters plus the 5 bytes of "@a.tw" make 254, the longest address accepted; one more x
  // below makes 255.
  const std::string long_local(254 - std::string("@a.tw").size(), 'x');
  struct Case {
    std::string address;
    bool valid;
  };
  // The domain needs a dot that is neither first nor last, and the address a single @ with
  // something before it. Spaces are refused in their Unicode forms too, as are control characters
  // up to U+009F, while other non-ASCII letters are fine on both sides. A comma can't be allowed
  // because it separates the addresses in the stored list.
  const Case cases[] = {
      {"ops@example.com.tw", true},
      {"警衛@例子.台灣", true},
      {long_local + "@a.tw", true},
      {long_local + "x@a.tw", false},
      {"@example.com", false},
      {"ops@localhost", false},
      {"ops@.example.com", false},
      {"ops@example.com.", false},
      {"ops@ex@ample.com", false},
      {"o ps@example.com", false},
      {"ops\u3000@example.com", false},
      {"ops@exam\u00a0ple.com", false},
      {"o,ps@example.com", false},
      {"ops\x01@example.com", false},
      {"ops\x7f@example.com", false},
      {"ops\u0085@example.com", false},
      {"ops\u009f@example.com", false},
      {"opsexample.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(notify::is_valid_recipient(c.address), c.valid) << c.address;
}

class NotifySettingsSave : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
  }
  // Writes the cloud state file, replacing an earlier one, so a test can change the policy between
  // two calls. With the default null the site is registered but has the default policy.
  void register_site(json::Value notify = nullptr, std::string email = "owner@site.tw") {
    cloud::State s;
    s.site_id = "site-1";
    s.secret = "secret-1";
    s.email = std::move(email);
    s.notify = std::move(notify);
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
  }
  base::Outcome<std::string> save(bool enabled, std::string_view off, std::string_view extra,
                                   std::string_view recipients, bool admins = false) {
    return notify::save_cloud_notify_choices(db, temp.path(), enabled, off, extra, recipients, admins);
  }
  std::string setting(std::string_view key) { return notify::read_setting_or_empty(db, key); }
  // Counts rows because setting() gives an empty text for a missing key as well as for an empty
  // value, so it can't prove that nothing was stored.
  std::int64_t notify_keys() { return **db.query_int("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'notify%'"); }
  void add_event() { ASSERT_TRUE(db.exec("INSERT INTO access_events(node,event_time,func_code) VALUES(1,'x',9)")); }

  TempDb temp;
  db::Db db;
};

TEST_F(NotifySettingsSave, RefusalsInOrderStoreNothing) {
  const std::string seven = "a@x.tw,b@x.tw,c@x.tw,d@x.tw,e@x.tw,f@x.tw,g@x.tw";
  struct Case {
    std::string off, extra, recipients, refusal;
  };
  // Rows with several faults fix the order: kinds, then codes, then the number of recipients, then
  // their form. With no cloud state the default policy applies, so 9 is refused as an extra
  // because it is not among the optional codes, and the limit is 6 recipients. "+20" is refused
  // although it reads as a number. The last address has 250 + 5 = 255 bytes, one too many.
  const Case cases[] = {
      {"Offline", "", "", "有不認得的通知項目"},
      {"offline,test", "", "", "有不認得的通知項目"},
      {"bogus", "9", "bad", "有不認得的通知項目"},
      {"", "20,9", "", "有不能加選的事件代碼"},
      {"", "20,x", "bad", "有不能加選的事件代碼"},
      {"", "+20", "", "有不能加選的事件代碼"},
      {"", "", seven, "收件人最多 6 個"},
      {"", "", seven + ",bad", "收件人最多 6 個"},
      {"", "", "ok@x.tw,@x.tw", "Email 格式不正確：@x.tw"},
      {"", "", "OK@X.TW,a@nodot", "Email 格式不正確：a@nodot"},
      {"", "", std::string(250, 'a') + "@x.tw", "Email 格式不正確：" + std::string(250, 'a') + "@x.tw"},
  };
  for (const auto& c : cases) {
    auto r = save(true, c.off, c.extra, c.recipients);
    ASSERT_FALSE(r) << c.off << "|" << c.extra << "|" << c.recipients;
    EXPECT_EQ(r.error().text, c.refusal);
  }
  EXPECT_EQ(notify_keys(), 0);
}

TEST_F(NotifySettingsSave, StoredFormsAndTheCursor) {
  add_event();
  add_event();
  // Lists are trimmed and joined again in the order given, so "27, 20" isn't sorted. Addresses are
  // lower-cased before repeats are merged, beyond ASCII too: the first two become equal and merge,
  // while the fourth stays because ÄRGER stands between.
  ASSERT_EQ(save(true, " offline , alarm ,", "27, 20", "Ops@Site.TW,ops@site.tw,ÄRGER@site.tw,ops@site.tw", true),
            "已儲存");
  EXPECT_EQ(setting("notify_enabled"), "1");
  EXPECT_EQ(setting("notify_off"), "offline,alarm");
  EXPECT_EQ(setting("notify_alarm_extra"), "27,20");
  EXPECT_EQ(setting("notify_recipients"), "ops@site.tw,ärger@site.tw,ops@site.tw") << "only neighbours merge";
  EXPECT_EQ(setting("notify_admins"), "1");
  // The cursor takes the id of the newest event, 2 after the two inserts.
  EXPECT_EQ(setting("notify_event_cursor"), "2");

  add_event();
  ASSERT_TRUE(save(false, "", "", ""));
  EXPECT_EQ(setting("notify_enabled"), "0");
  EXPECT_EQ(setting("notify_event_cursor"), "2") << "a save with notifications off leaves the cursor";
  // Switching on again moves the cursor past the event added while notifications were off.
  ASSERT_TRUE(save(true, "", "", ""));
  EXPECT_EQ(setting("notify_event_cursor"), "3");
}

TEST_F(NotifySettingsSave, ThePolicyDecidesTheLimits) {
  register_site(parse(R"({"alarm_codes_optional":[9,30],"recipient_max":0})"));
  // 9 is accepted here because this policy lists it as optional, though it is a fixed code as
  // well.
  EXPECT_TRUE(save(false, "", "30,9", ""));
  // An empty list passes a limit of 0, as the save above shows, but a single address exceeds it.
  auto r = save(false, "", "", "a@x.tw");
  ASSERT_FALSE(r) << "the save compares with 0 itself";
  EXPECT_EQ(r.error().text, "收件人最多 0 個");
}

TEST_F(NotifySettingsSave, AFailingWriteKeepsEveryKeyAndIsAuditedFailed) {
  add_event();
  // Known starting values let the checks below tell an untouched key from one that was written and
  // left behind.
  ASSERT_TRUE(db::upsert_app_setting(db, "notify_enabled", "0"));
  ASSERT_TRUE(db::upsert_app_setting(db, "notify_event_cursor", "0"));
  ApiCaller api(temp.path());
  // A temporary trigger exists only on the connection that created it, so it has to be made on the
  // one that serves the request, just before the call.
  api.before_call = [](api::RequestContext& ctx) {
    ASSERT_TRUE(ctx.db->exec("CREATE TEMP TRIGGER no_admins BEFORE INSERT ON main.app_settings "
                             "WHEN NEW.key='notify_admins' BEGIN SELECT RAISE(ABORT,'disk full'); END"));
  };
  auto reply = api.post(api::save_notify_settings, "/api/notify/settings",
                        "enabled=1&off=" + form_encode("backup") + "&extra=20&recipients=a%40x.tw&admins=1");
  EXPECT_EQ(reply.status, "400 Bad Request");
  EXPECT_NE(reply.body.find("disk full"), std::string::npos) << reply.body;
  // One failing key undoes the whole save, so the site can't end up with half of its new choices.
  EXPECT_EQ(setting("notify_enabled"), "0");
  EXPECT_EQ(setting("notify_off"), "");
  EXPECT_EQ(setting("notify_event_cursor"), "0");
  // The audit row survives although the settings were rolled back. Its target names the switch,
  // the kinds and the codes, but not the recipients.
  auto audit = db.query_rows("SELECT action,target,outcome FROM auth_audit");
  ASSERT_TRUE(audit);
  ASSERT_EQ(audit->size(), 1u);
  EXPECT_EQ((*audit)[0][0].s, "notify_settings");
  EXPECT_EQ((*audit)[0][1].s, "enabled=1;off=backup;extra=20");
  EXPECT_EQ((*audit)[0][2].s, "failed");

  // Without the hook no trigger is created, and the earlier one is gone, or this save would fail
  // on the same key.
  api.before_call = nullptr;
  reply = api.post(api::save_notify_settings, "/api/notify/settings", "enabled=1&admins=1");
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_EQ(reply.body, R"({"ok":true,"msg":"已儲存"})");
  EXPECT_EQ(setting("notify_event_cursor"), "1");
  // The failed row is still there, so the newest one is picked by id.
  EXPECT_EQ(**db.query_text("SELECT outcome FROM auth_audit ORDER BY id DESC LIMIT 1"), "ok");
}

TEST_F(NotifySettingsSave, ViewWithoutACloudState) {
  ApiCaller api(temp.path());
  auto reply = api.get(api::show_notify_settings, "/api/notify");
  ASSERT_EQ(reply.status, "200 OK");
  // With nothing saved, the fixed codes come first and are on, and the optional ones follow and
  // are off. Comparing the whole body also pins the key order.
  EXPECT_EQ(reply.body,
            R"({"admin_emails":[],"admins":false,"alarm_count":1,"alarm_window_minutes":5,"backup_fails":1,)"
            R"("cloud_backup_fails":3,"codes":[)"
            R"({"code":9,"fixed":true,"name":"警報｜脅迫按鈕觸發","on":true},)"
            R"({"code":17,"fixed":true,"name":"警報｜控制器警報觸發","on":true},)"
            R"({"code":21,"fixed":true,"name":"警報｜脅迫警報","on":true},)"
            R"({"code":20,"fixed":false,"name":"設備｜電源中斷","on":false},)"
            R"({"code":22,"fixed":false,"name":"求助｜警衛求助","on":false},)"
            R"({"code":25,"fixed":false,"name":"故障｜門鎖操作失敗","on":false},)"
            R"({"code":27,"fixed":false,"name":"求助｜求助按鈕觸發","on":false}],)"
            R"("default_email":"","enabled":false,"events":["offline","online","alarm","backup","cloud_backup"],)"
            R"("line_events":["offline","online","alarm"],"off":[],"offline_minutes":10,"ok":true,"recent":[],)"
            R"("recipient_max":6,"recipients":[],"registered":false})");
}

TEST_F(NotifySettingsSave, ViewOfARegisteredSite) {
  // Events are given out of order with a kind the view doesn't offer, and 9 stands in both code
  // lists, so that sorting, filtering and merging show in the answer.
  register_site(parse(R"({"events":["cloud_backup","alarm","test"],"alarm_codes":[9],"alarm_codes_optional":[9,20]})"));
  ASSERT_TRUE(save(true, "alarm", "20", "a@x.tw"));
  // Two rows share a time, one body isn't JSON and one is an empty object. The latter two must
  // still be listed, with null for device and event.
  ASSERT_TRUE(db.exec("INSERT INTO notify_outbox(key,kind,body,created_at,status,error) VALUES"
                      "('b','alarm','{\"device\":\"門口\",\"event\":\"警報\"}',100,'sent',''),"
                      "('a','offline','not json',100,'pending','x'),"
                      "('c','backup','{}',200,'dropped','refused')"));
  auto view = testing_support::answer_value(notify::load_notify_view(db, temp.path()));
  EXPECT_TRUE(view.find("registered")->boolean);
  EXPECT_EQ(view.find("default_email")->text, "owner@site.tw");
  // alarm stays in the list although the save above switched it off: this member tells what the
  // policy allows, not what the site chose.
  EXPECT_EQ(json::dump(*view.find("events")), R"(["alarm","cloud_backup"])") << "fixed order, known kinds only";
  EXPECT_EQ(json::dump(*view.find("codes")),
            R"([{"code":9,"fixed":true,"name":"警報｜脅迫按鈕觸發","on":true},)"
            R"({"code":20,"fixed":false,"name":"設備｜電源中斷","on":true}])");
  // Newest first; of the two rows at 100, key 'a' comes before 'b' although it was inserted later.
  EXPECT_EQ(json::dump(*view.find("recent")),
            R"([{"at":200,"device":null,"error":"refused","event":null,"kind":"backup","status":"dropped"},)"
            R"({"at":100,"device":null,"error":"x","event":null,"kind":"offline","status":"pending"},)"
            R"({"at":100,"device":"門口","error":"","event":"警報","kind":"alarm","status":"sent"}])");
}

TEST_F(NotifySettingsSave, ARepeatedMemberInTheCloudFileCountsAsNoState) {
  // Written by hand because a cloud::State can't hold a member twice. The temporary stream closes
  // at the end of the statement, so the text is on disk before the view reads it.
  std::ofstream(cloud::cloud_state_path(temp.path()))
      << R"({"site_id":"s","secret":"t","notify":{"offline_minutes":30,"offline_minutes":40}})";
  auto view = testing_support::answer_value(notify::load_notify_view(db, temp.path()));
  EXPECT_FALSE(view.find("registered")->boolean);
  // 10 is the default, so neither of the repeated values, 30 or 40, was taken.
  EXPECT_EQ(view.find("offline_minutes")->text, "10");
}

class NotifyTestSend : public NotifySettingsSave {
 protected:
  // The test clock is global, so it is reset here to keep a fixed time from reaching later tests.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  FakeCloud fake;
  // Must be declared after `fake`, whose address it reads while being built.
  ScopedEnv url{cloud::kCloudUrlEnv, fake.url()};
};

TEST_F(NotifyTestSend, WithoutACloudStateNothingIsSent) {
  ApiCaller api(temp.path());
  auto reply = api.post(api::send_notify_test, "/api/notify/test", "");
  EXPECT_EQ(reply.status, "400 Bad Request");
  EXPECT_EQ(reply.body, R"({"ok":false,"msg":"尚未註冊雲端服務"})");
  EXPECT_TRUE(fake.requests().empty());
  // The refused attempt is audited too, with an empty target, hence the two slashes in a row.
  EXPECT_EQ(**db.query_text("SELECT action||'/'||target||'/'||outcome FROM auth_audit"), "notify_test//failed");
}

TEST_F(NotifyTestSend, NoRecipientsNamesTheSiteAddress) {
  register_site();
  // The message key contains the time in seconds, so a fixed clock allows comparing it in full.
  platform::set_wall_clock_for_tests([] { return platform::WallTime(std::chrono::seconds(1767225600)); });
  auto r = notify::send_test_notification(db, temp.path());
  ASSERT_EQ(r, "測試通知已寄到 owner@site.tw");
  ASSERT_EQ(fake.requests().size(), 1u);
  const auto sent = fake.requests()[0];
  EXPECT_EQ(sent.path, "/api/v1/notify");
  // The credential is the site id and the secret from register_site, joined by a dot.
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer site-1.secret-1");
  auto body = parse(sent.body);
  EXPECT_EQ(body.find("kind")->text, "test");
  EXPECT_EQ(body.find("key")->text, "test:1767225600");
  // Without recipients the member is left out, not sent empty, and the answer names the address
  // from the cloud state.
  EXPECT_EQ(body.find("to"), nullptr);
  // A test message goes straight to the service and leaves no row in the outbox.
  EXPECT_EQ(**db.query_int("SELECT COUNT(*) FROM notify_outbox"), 0);
}

TEST_F(NotifyTestSend, RecipientMaxZeroSendsTheFirstOnly) {
  register_site(parse(R"({"recipient_max":6})"));
  // Saved while 6 recipients are allowed, because a save under the later limits would be refused.
  // The policy then shrinks beneath the stored list: sending cuts it to the first entries and
  // treats 0 as 1, unlike the save.
  ASSERT_TRUE(save(false, "", "", "a@x.tw,b@x.tw,c@x.tw"));
  register_site(parse(R"({"recipient_max":0})"));
  ASSERT_EQ(notify::send_test_notification(db, temp.path()), "測試通知已寄到 a@x.tw");
  register_site(parse(R"({"recipient_max":2})"));
  ASSERT_EQ(notify::send_test_notification(db, temp.path()), "測試通知已寄到 a@x.tw、b@x.tw");
  ASSERT_EQ(fake.requests().size(), 2u);
  const std::string first = fake.requests()[0].body;
  // "to" is the last member of the body, so the rest of the text from there can be compared
  // exactly, closing brace included.
  EXPECT_EQ(first.substr(first.find("\"to\"")), R"("to":["a@x.tw"]})");
}

TEST_F(NotifyTestSend, RefusalsOfTheService) {
  register_site();
  struct Case {
    std::string answer, refusal;
  };
  // Each answer comes with status 200, so the body alone decides. The service's own msg is shown
  // if there is one, otherwise a general text. "true" as a text doesn't count as success, and an
  // array isn't recognized as an answer at all.
  const Case cases[] = {
      {R"({"ok":false,"msg":"額度用完"})", "額度用完"},
      {R"({"ok":false,"retry":true})", "雲端服務拒絕了這則通知"},
      {R"({"ok":"true"})", "雲端服務拒絕了這則通知"},
      {R"([1])", "雲端服務的回應無法辨識"},
  };
  for (const auto& c : cases) {
    fake.script({200, c.answer});
    auto r = notify::send_test_notification(db, temp.path());
    ASSERT_FALSE(r) << c.answer;
    EXPECT_EQ(r.error().text, c.refusal);
  }
}

}  // namespace
