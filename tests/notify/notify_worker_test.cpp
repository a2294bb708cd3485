// Rounds of the notification outbox over fixture link logs, events and backup runs, sending to
// the fake cloud service at a chosen now.
#include "notify/notify_worker.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "cloud/cloud_client.h"
#include "db/settings.h"
#include "notify/notify_settings.h"
#include "schema/open.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

namespace json = base::json;
using testing_support::CloudAnswer;
using testing_support::FakeCloud;
using testing_support::TempDb;

// outbox() fills this struct by position, so the fields must keep the order of its column list.
struct OutboxRow {
  std::string key, kind, status, error;
  std::int64_t tries = 0, created_at = 0, done_at = 0;
  json::Value body;
};

// Time stands still until a test moves now. A test writes rows through db, calls round(), then
// checks outbox() for what was stored and fake.requests() for what was sent.
class NotifyRound : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    register_site();
    // After the path come the on switch, the switched-off kinds, the extra alarm codes and the
    // recipients; later tests fill these one at a time. Saving before any event exists leaves the
    // event cursor at 0.
    ASSERT_TRUE(notify::save_cloud_notify_choices(db, temp.path(), true, "", "", "", false));
    now = *notify::parse_local_datetime("2026-03-02 10:00:00");
  }
  // Overwrites the stored cloud state. cloud_backup_on and cloud_backup_fails take effect through
  // this call, so a test that changes them has to call it again. A failed ASSERT here leaves this
  // helper, not the calling test.
  void register_site(json::Value policy = nullptr) {
    cloud::State s;
    s.site_id = "site-1";
    s.secret = "secret-1";
    s.email = "owner@site.tw";
    s.notify = std::move(policy);
    s.backup_enabled = cloud_backup_on;
    s.backup_fails = cloud_backup_fails;
    s.backup_day = "2026-03-01";
    s.backup_error = "上傳失敗";
    ASSERT_TRUE(cloud::save_cloud_state(temp.path(), s));
  }
  // The worker gets a path and a connector, not db, so what the tests read back was written
  // through another connection.
  void round(std::string url = "") { notify::notify_worker_round(temp.path(), connect, url.empty() ? fake.url() : url, now); }
  // The local time text of now minus `seconds`.
  std::string ago(std::int64_t seconds) const {
    return notify::format_local_datetime(platform::to_local(platform::WallTime(std::chrono::seconds(now - seconds))));
  }
  void add_device(const std::string& key, const std::string& name) {
    ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?1,1,?2)", key, name));
  }
  std::int64_t link(const std::string& device, const std::string& state, std::int64_t seconds_ago) {
    EXPECT_TRUE(db.run("INSERT INTO device_link_log(source_device,state,at) VALUES(?1,?2,?3)", device, state,
                       ago(seconds_ago)));
    // This id ends the offline and online keys, so it has to be read before the next insert on
    // this connection.
    return db.last_insert_rowid();
  }
  void event(const std::string& device, int code, std::int64_t seconds_ago, const std::string& name = "大門") {
    ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,source_device,device_name_snapshot) "
                       "VALUES(3,?1,?2,?3,?4)",
                       ago(seconds_ago), code, device, name));
  }
  // Leaves status and tries to the schema's defaults, pending and 0. The caller picks created_at
  // to place a row on either side of an age limit.
  void pending(const std::string& key, std::int64_t created_at) {
    ASSERT_TRUE(db.run("INSERT INTO notify_outbox(key,kind,body,created_at) VALUES(?1,'offline','{}',?2)", key,
                       created_at));
  }
  std::vector<OutboxRow> outbox() {
    std::vector<OutboxRow> out;
    // Sorted by key, so an index into the result follows the spelling of the keys, not the order
    // of insertion or sending.
    auto rows = db.query_rows("SELECT key,kind,status,error,tries,created_at,done_at,body FROM notify_outbox ORDER BY key");
    EXPECT_TRUE(rows);
    for (const auto& r : *rows)
      out.push_back({r[0].s, r[1].s, r[2].s, r[3].s, r[4].i, r[5].i, r[6].i, *json::parse(r[7].s)});
    return out;
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& r : outbox()) out.push_back(r.key);
    return out;
  }
  std::vector<json::Value> sent_bodies() {
    std::vector<json::Value> out;
    for (const auto& r : fake.requests()) out.push_back(*json::parse(r.body));
    return out;
  }

  bool cloud_backup_on = false;
  std::uint32_t cloud_backup_fails = 0;
  FakeCloud fake;
  TempDb temp;
  db::Db db;
  db::Connect connect = [this] { return schema::open_db(temp.path()); };
  std::int64_t now = 0;
};

// Bytes after the nineteenth are ignored, so .123+08 does not shift the result. Among the bad
// texts, 2026-3-02 10:00:000 does have 19 bytes, but its digits sit in the wrong places; 30
// February and hour 25 have the right shape but do not exist.
TEST(LocalDatetime, ReadsTheFirstNineteenBytes) {
  auto base = notify::parse_local_datetime("2026-03-02 10:00:00");
  ASSERT_TRUE(base);
  EXPECT_EQ(notify::parse_local_datetime("2026-03-02 10:00:05.123+08"), *base + 5);
  for (const char* bad : {"2026-03-02 10:00", "2026-03-02T10:00:00", "2026-02-30 10:00:00", "2026-03-02 25:00:00",
                          "2026-3-02 10:00:000", ""})
    EXPECT_FALSE(notify::parse_local_datetime(bad)) << bad;
  EXPECT_EQ(notify::format_local_datetime(platform::to_local(platform::WallTime(std::chrono::seconds(*base)))),
            "2026-03-02 10:00:00");
}

// The limit is inclusive: 540 seconds offline give nothing, exactly 600 give a row, stored and
// sent in the same round. The key ends in the id of the offline log row, so an hour later the same
// outage yields the same key and no second notice.
TEST_F(NotifyRound, OfflineAfterTheThresholdOnceAndTheBody) {
  add_device("a@1", "大門");
  const auto id = link("a@1", "offline", 9 * 60);
  round();
  EXPECT_TRUE(outbox().empty()) << "9 minutes";
  now += 60;
  round();
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, fmt::format("offline:a@1:{}", id));
  EXPECT_EQ(rows[0].status, "sent");
  EXPECT_EQ(rows[0].tries, 1);
  EXPECT_EQ(rows[0].created_at, now);
  EXPECT_EQ(rows[0].done_at, now);
  EXPECT_EQ(json::dump(rows[0].body), fmt::format(R"({{"at":{},"device":"大門","minutes":10}})", now - 600));
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/api/v1/notify");
  EXPECT_EQ(fake.requests()[0].headers.at("authorization"), "Bearer site-1.secret-1");
  EXPECT_EQ(fake.requests()[0].body,
            fmt::format(R"({{"at":{},"device":"大門","key":"offline:a@1:{}","kind":"offline","minutes":10}})",
                        now - 600, id));
  now += 3600;
  round();
  EXPECT_EQ(outbox().size(), 1u);
  EXPECT_EQ(fake.requests().size(), 1u);
}

// All three outages end, but only that of a@1 gets an online notice: its offline notice was sent,
// the one for b@1 is marked dropped, and the three minutes of c@1 stayed below the limit.
TEST_F(NotifyRound, OnlineOnlyAfterAnOutageThatWasNotified) {
  for (const char* d : {"a@1", "b@1", "c@1"}) add_device(d, d);
  const auto a_off = link("a@1", "offline", 30 * 60);
  link("b@1", "offline", 30 * 60);
  link("c@1", "offline", 3 * 60);
  round();
  ASSERT_TRUE(db.run("UPDATE notify_outbox SET status='dropped' WHERE key LIKE 'offline:b@1:%'"));
  const auto a_on = link("a@1", "online", 60);
  link("b@1", "online", 60);
  link("c@1", "online", 60);
  round();
  EXPECT_EQ(keys(), (std::vector<std::string>{fmt::format("offline:a@1:{}", a_off), fmt::format("offline:b@1:{}", a_off + 1),
                                              fmt::format("online:a@1:{}", a_on)}));
  EXPECT_EQ(json::dump(outbox()[2].body), fmt::format(R"({{"at":{},"device":"a@1"}})", now - 60));
}

// r@1 and h@1 are barred by their state, o@1 by the switched-off kind. Switching the kind back on
// brings one row, so the silent round did not use up the outage.
TEST_F(NotifyRound, RetiredAndHeldMachinesAndSwitchedOffKindsAreSilent) {
  add_device("r@1", "R");
  add_device("h@1", "H");
  add_device("o@1", "O");
  ASSERT_TRUE(db.exec("UPDATE configured_devices SET retired_at='2026-01-01 00:00:00' WHERE device_key='r@1'"));
  ASSERT_TRUE(db.exec("INSERT INTO queue_holds(device,reason) VALUES('h@1','restore')"));
  link("r@1", "offline", 3600);
  link("h@1", "offline", 3600);
  link("o@1", "offline", 3600);
  ASSERT_TRUE(notify::save_cloud_notify_choices(db, temp.path(), true, "offline", "", "", false));
  round();
  EXPECT_TRUE(outbox().empty());
  ASSERT_TRUE(notify::save_cloud_notify_choices(db, temp.path(), true, "", "", "", false));
  round();
  EXPECT_EQ(outbox().size(), 1u);
}

TEST_F(NotifyRound, NothingHappensWhileOffOrWithoutACloudState) {
  add_device("a@1", "A");
  link("a@1", "offline", 3600);
  // Two hours old and so overdue for expiry, while the outage above is long enough to report: a
  // round that ran any of its steps would leave a trace.
  pending("old", now - 7200);
  ASSERT_TRUE(notify::save_cloud_notify_choices(db, temp.path(), false, "", "", "", false));
  round();
  ASSERT_EQ(outbox().size(), 1u);
  EXPECT_EQ(outbox()[0].status, "pending") << "not even expired";
  ASSERT_TRUE(notify::save_cloud_notify_choices(db, temp.path(), true, "", "", "", false));
  std::filesystem::remove(cloud::cloud_state_path(temp.path()));
  round();
  EXPECT_EQ(outbox().size(), 1u);
  EXPECT_TRUE(fake.requests().empty());
}

// The key joins device, code and a 300-second bucket found by integer division, so times 600 to
// 899 all give bucket 2. Repeats within a bucket share one notice.
TEST_F(NotifyRound, AlarmsByBucketAgeAndCursor) {
  event("a@1", 9, 60);  // before the save: never notified
  ASSERT_TRUE(notify::save_cloud_notify_choices(db, temp.path(), true, "", "", "", false));
  const std::int64_t window = 300;
  // Two duress alarms inside one bucket, then one in the next bucket.
  event("a@1", 9, 0);
  event("a@1", 9, 0);
  event("a@1", 20, 0);                  // optional code not chosen
  event("a@1", 17, 11 * 60);            // too old when first examined
  round();
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, fmt::format("alarm:a@1:9:{}", now / window));
  // The count is 3, not 2, because it covers the last five minutes and not just the rows past the
  // cursor: the event from before the save is 60 seconds old and falls in.
  EXPECT_EQ(json::dump(rows[0].body),
            fmt::format(R"({{"at":{},"count":3,"device":"大門","event":"警報｜脅迫按鈕觸發","minutes":5}})", now));
  // Five events were written and the cursor stands on the fifth, so events that raised nothing are
  // passed as well.
  EXPECT_EQ(notify::read_setting_or_empty(db, notify::kEventCursorKey), "5");

  // The two earlier alarms are now exactly 300 seconds old and drop out of the count, so the
  // window excludes its far end.
  now += window;
  event("a@1", 9, 0);
  event("", 21, 0, "側門");
  round();
  EXPECT_EQ(keys(), (std::vector<std::string>{fmt::format("alarm::21:{}", now / window),
                                              fmt::format("alarm:a@1:9:{}", now / window - 1),
                                              fmt::format("alarm:a@1:9:{}", now / window)}));
  EXPECT_EQ(outbox()[0].body.find("device")->text, "側門") << "an event without a device key";
  EXPECT_EQ(outbox()[2].body.find("count")->text, "1") << "the window holds only the new event";
}

// The cursor moves on only when the alarm step succeeds. Had it moved past the failed insert, the
// next round would start behind the event and the alarm would be lost.
TEST_F(NotifyRound, AFailedAlarmStepKeepsTheCursorForTheNextRound) {
  event("a@1", 9, 0);
  add_device("a@1", "A");
  link("a@1", "offline", 3600);
  ASSERT_TRUE(db.exec("CREATE TRIGGER no_alarms BEFORE INSERT ON notify_outbox WHEN NEW.kind='alarm' "
                      "BEGIN SELECT RAISE(ABORT,'disk full'); END"));
  round();
  EXPECT_EQ(notify::read_setting_or_empty(db, notify::kEventCursorKey), "0");
  EXPECT_EQ(outbox().size(), 1u) << "the other steps went on";
  ASSERT_TRUE(db.exec("DROP TRIGGER no_alarms"));
  round();
  EXPECT_EQ(notify::read_setting_or_empty(db, notify::kEventCursorKey), "1");
  EXPECT_EQ(outbox().size(), 2u);
}

TEST_F(NotifyRound, AlarmThresholdAndWatchedExtras) {
  register_site(*json::parse(R"({"alarm_count":2,"alarm_codes_optional":[22]})"));
  ASSERT_TRUE(notify::save_cloud_notify_choices(db, temp.path(), true, "", "22", "", false));
  ASSERT_TRUE(db::upsert_app_setting(db, notify::kAlarmExtraKey, "22,27"));  // 27 is no longer optional
  event("a@1", 22, 0);
  // Two events of 27 meet the count of 2 by themselves, so the silence shows that a stored extra
  // code is ignored once the policy no longer lists it.
  event("a@1", 27, 0);
  event("a@1", 27, 0);
  round();
  EXPECT_TRUE(outbox().empty()) << "one 22 is below alarm_count";
  // The count is reached with one new event, because the 22 of the previous round is still inside
  // the window.
  event("a@1", 22, 0);
  round();
  EXPECT_EQ(keys(), std::vector<std::string>{fmt::format("alarm:a@1:22:{}", now / 300)});
}

// The streak is counted back from the newest finished run: 03-02 is still running and skipped,
// 03-01 and 02-28 failed, and the good run of 02-27 stops the count at 2. Key and detail come from
// the newest failure, so one more failed night makes a new notice.
TEST_F(NotifyRound, BackupStreakKeyedByTheNewestRun) {
  ASSERT_TRUE(db.exec("INSERT INTO scheduled_backup_runs(run_date,status,detail) VALUES"
                      "('2026-02-27','ok',''),('2026-02-28','failed','old'),('2026-03-01','failed','磁碟已滿'),"
                      "('2026-03-02','running','')"));
  round();
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "backup:2026-03-01");
  EXPECT_EQ(json::dump(rows[0].body), fmt::format(R"({{"at":{},"count":2,"detail":"磁碟已滿"}})", now));
  ASSERT_TRUE(db.exec("UPDATE scheduled_backup_runs SET status='failed',detail='again' WHERE run_date='2026-03-02'"));
  round();
  EXPECT_EQ(keys(), (std::vector<std::string>{"backup:2026-03-01", "backup:2026-03-02"}));
  ASSERT_TRUE(db.exec("INSERT INTO scheduled_backup_runs(run_date,status) VALUES('2026-03-03','ok')"));
  register_site(*json::parse(R"({"backup_fails":2})"));
  // An existing key would itself keep a repeat out, so the outbox is emptied to leave the
  // successful run as the reason for the silence.
  ASSERT_TRUE(db.exec("DELETE FROM notify_outbox"));
  round();
  EXPECT_TRUE(outbox().empty()) << "the newest run succeeded";
}

// Five failures are ignored while cloud backup is off; once it is on, 2 stay silent and 3 are
// reported. The day in the key is the backup_day set by register_site.
TEST_F(NotifyRound, CloudBackupOnlyWhileSwitchedOn) {
  cloud_backup_fails = 5;
  register_site();
  round();
  EXPECT_TRUE(outbox().empty());
  cloud_backup_on = true;
  cloud_backup_fails = 2;
  register_site();
  round();
  EXPECT_TRUE(outbox().empty()) << "below 3";
  cloud_backup_fails = 3;
  register_site();
  round();
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, "cloud_backup:2026-03-01");
  EXPECT_EQ(json::dump(rows[0].body), fmt::format(R"({{"at":{},"count":3,"detail":"上傳失敗"}})", now));
}

TEST_F(NotifyRound, ExpiryBeforeSendingAndPurgeAfterThirtyDays) {
  pending("stale", now - 61 * 60);
  pending("fresh", now - 59 * 60);
  // ?1 lies one second beyond thirty days (2592000 seconds) and ?2 exactly on it, so old-sent and
  // old-dropped go while recent-sent stays.
  ASSERT_TRUE(db.run("INSERT INTO notify_outbox(key,kind,body,created_at,status) VALUES"
                     "('old-sent','alarm','{}',?1,'sent'),('old-dropped','alarm','{}',?1,'dropped'),"
                     "('recent-sent','alarm','{}',?2,'sent'),('old-pending','alarm','{}',?1,'pending')",
                     now - 2592001, now - 2592000));
  round();
  auto rows = outbox();
  // The purge has to go by created_at for old-pending to vanish in the round that expires it: by
  // done_at, a row dropped just now would be zero seconds old and stay.
  ASSERT_EQ(keys(), (std::vector<std::string>{"fresh", "recent-sent", "stale"})) << "an old pending row expires, then goes";
  EXPECT_EQ(rows[2].status, "dropped");
  EXPECT_EQ(rows[2].error, "超過保留時間，沒有送出");
  EXPECT_EQ(rows[2].tries, 0);
  EXPECT_EQ(rows[2].done_at, now);
  EXPECT_EQ(rows[0].status, "sent");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(json::parse(fake.requests()[0].body)->find("key")->text, "fresh");
}

TEST_F(NotifyRound, TwentyASendOldestFirst) {
  // Keys run against ages: n24 is the oldest at now - 100, n00 the newest at now - 76. Sorting by
  // key would send n00 first; by age the first twenty are n24 down to n05.
  for (int i = 0; i < 25; ++i) pending(fmt::format("n{:02}", 24 - i), now - 100 + i);
  round();
  auto first = sent_bodies();
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first.front().find("key")->text, "n24");
  EXPECT_EQ(first.back().find("key")->text, "n05");
  round();
  EXPECT_EQ(fake.requests().size(), 25u);
  for (const auto& r : outbox()) EXPECT_EQ(r.status, "sent") << r.key;
}

// Rows go out oldest first and the scripted answers are used in turn, so each answer meets the row
// with its number. A refusal with retry keeps the row pending, with done_at 0; one without retry
// drops it.
TEST_F(NotifyRound, AnswersOfTheService) {
  ASSERT_TRUE(notify::save_cloud_notify_choices(db, temp.path(), true, "", "", "a@x.tw,b@x.tw", false));
  pending("1-retry", now - 5);
  pending("2-retry-msg", now - 4);
  pending("3-refused", now - 3);
  pending("4-refused-msg", now - 2);
  pending("5-no-object", now - 1);
  fake.script({200, R"({"ok":false,"retry":true})"});
  fake.script({200, R"({"ok":false,"retry":true,"msg":"稍後再試"})"});
  fake.script({200, R"({"ok":false})"});
  fake.script({200, R"({"ok":false,"msg":")" + std::string(250, 'x') + R"("})"});
  // Valid JSON but a string, so neither ok nor retry can be read from it; the row stays pending as
  // after a retry.
  fake.script({200, R"("ok")"});
  round();
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].status, "pending");
  EXPECT_EQ(rows[0].error, "雲端服務暫時無法發送");
  EXPECT_EQ(rows[0].done_at, 0);
  EXPECT_EQ(rows[0].tries, 1);
  EXPECT_EQ(rows[1].error, "稍後再試");
  EXPECT_EQ(rows[2].status, "dropped");
  EXPECT_EQ(rows[2].error, "雲端服務拒絕了這則通知");
  EXPECT_EQ(rows[2].done_at, now);
  EXPECT_EQ(rows[3].error, std::string(200, 'x'));
  EXPECT_EQ(rows[4].status, "pending") << "no usable reply";
  EXPECT_EQ(rows[4].error, cloud::kUnknownAnswerText);
  for (const auto& body : sent_bodies()) EXPECT_EQ(json::dump(*body.find("to")), R"(["a@x.tw","b@x.tw"])");
}

// Without a connection the round stops after one row, so b keeps 0 tries and an empty error. A
// retry answer, by contrast, lets the round go on to the next row.
TEST_F(NotifyRound, UnreachableServiceTouchesOnlyTheFirstRow) {
  pending("a", now - 3);
  pending("b", now - 2);
  round(fmt::format("http://127.0.0.1:{}", FakeCloud::refused_port()));
  auto rows = outbox();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status, "pending");
  EXPECT_EQ(rows[0].tries, 1);
  EXPECT_EQ(rows[0].error, cloud::kNoConnectionText);
  EXPECT_EQ(rows[1].tries, 0);
  EXPECT_EQ(rows[1].error, "");
}

// An array has no members to send along, so k goes out with key and kind alone. For m the row's
// own columns win over the key and kind inside the stored body, while count is passed on.
TEST_F(NotifyRound, AnUnreadableBodyIsSentAsItsKindAndKey) {
  ASSERT_TRUE(db.run("INSERT INTO notify_outbox(key,kind,body,created_at) VALUES('k','backup','[1]',?1)", now));
  ASSERT_TRUE(db.run("INSERT INTO notify_outbox(key,kind,body,created_at) VALUES('m','alarm',"
                     "'{\"key\":\"forged\",\"kind\":\"x\",\"count\":2}',?1)",
                     now));
  round();
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[0].body, R"({"key":"k","kind":"backup"})");
  EXPECT_EQ(fake.requests()[1].body, R"({"count":2,"key":"m","kind":"alarm"})");
}

}  // namespace
