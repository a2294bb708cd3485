/*
 * Checks the access diagnosis: for one person, card machine, door and minute it lists what the
 * stored settings allow, block or leave unknown, and gives advice on what to change. The fixture
 * stores a person who passes at Monday noon, and the tests then alter single columns or rows and
 * ask again. Most checks go through helpers that find a line by its label and reduce it to text.
 * Changes stay in force until the test ends, so the order of steps and of table cases matters.
 */
#include "access/diagnosis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/access_fixture.h"

namespace {

using access_rights::DiagnosisQuery;

// Zone 1: Sunday closed, Monday to Saturday 08:00-17:00.
constexpr const char* kOfficeDays = "0,0,480,1020,480,1020,480,1020,480,1020,480,1020,480,1020";
// Must equal the key that add_device forms from address and node in SetUp, or the default query
// would ask about an unknown card machine.
constexpr const char* kDevice = "10.0.0.5:1621@1";

// The starting point is user 7 with a card, in the built-in door group and under zone 1. At
// 2025-06-30T12:00, a Monday, nothing blocks, so a test sees the effect of its own change.
class Diagnosis : public access_test::AccessDb {
 protected:
  void SetUp() override {
    // Goes first because it opens the database that the inserts below write to.
    AccessDb::SetUp();
    add_device("10.0.0.5:1621", 1, "大門");
    add_person(7);
    set("UPDATE users SET card_tag=5");
    // Mode 2 accepts a card or a PIN, so the card set above is enough.
    give_access(7, all_id(), 2, 1);
    zone(1, kOfficeDays);
  }

  // Calling it again with the same index redefines the zone. The stored name is fixed at 'z',
  // which the advice shows as "z · 01" for index 1.
  void zone(int idx, const std::string& days, int link = 0) {
    ASSERT_TRUE(db.run("INSERT OR REPLACE INTO time_zones(idx,name,link,days) VALUES(?1,'z',?2,?3)", idx, link, days));
  }
  // Several statements joined by semicolons may be passed at once, as the advice tests do.
  void set(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }

  DiagnosisQuery query(const std::string& at, std::uint32_t user_no = 7, std::string device = kDevice, int door = 1) {
    auto minute = access_rights::parse_local_minute(at);
    EXPECT_TRUE(minute) << at;
    // A time that cannot be parsed fails the test above, and the default minute then avoids
    // reading an absent value.
    return DiagnosisQuery{user_no, std::move(device), door, minute.value_or(access_rights::LocalMinute{})};
  }
  std::vector<access_rights::DiagnosisItem> lines(const DiagnosisQuery& q) {
    auto d = access_rights::diagnose_access(db, q);
    EXPECT_TRUE(d) << d.error().display();
    // A failed diagnosis is recorded as a test failure and gives an empty list, which the line
    // lookup turns into "missing".
    return d ? d->items : std::vector<access_rights::DiagnosisItem>{};
  }
  // "status detail" of the line with this label, or "missing".
  std::string line(const DiagnosisQuery& q, std::string_view label) {
    for (const auto& item : lines(q))
      if (item.label == label) return std::string(item.status) + " " + item.detail;
    return "missing";
  }
  std::string status(const DiagnosisQuery& q, std::string_view label) {
    const std::string l = line(q, label);
    // Cuts at the first space. "missing" has none, so find gives npos and the whole word is
    // returned.
    return l.substr(0, l.find(' '));
  }
  std::vector<std::string> labels(const DiagnosisQuery& q) {
    std::vector<std::string> out;
    for (const auto& item : lines(q)) out.push_back(item.label);
    return out;
  }
};

TEST(DiagnosisMinute, ParsesOnlyTheMinuteForm) {
  // Single digits are accepted on reading, and the output is padded to two.
  EXPECT_EQ(access_rights::format_local_minute(*access_rights::parse_local_minute("2025-6-3T8:05")), "2025-06-03T08:05");
  // In turn: seconds, a space for the T, no time, a day February lacks, hour 24, minute 60, no
  // minutes, and trailing text.
  for (const char* bad : {"2025-06-30T08:00:00", "2025-06-30 08:00", "2025-06-30", "2025-02-30T08:00",
                          "2025-06-30T24:00", "2025-06-30T08:60", "2025-06-30T08:", "2025-06-30T08:00x"})
    EXPECT_FALSE(access_rights::parse_local_minute(bad)) << bad;
}

TEST_F(Diagnosis, AMinuteIsInsideAPeriodOnlyStrictlyBetweenItsEnds) {
  // 1320 to 360 is 22:00 to 06:00. Both 23:00 and 03:00 on that Monday are expected as unknown: a
  // period whose end is before its start is not judged.
  zone(2, "0,0,1320,360,0,0,0,0,0,0,0,0,0,0");  // Monday across midnight
  // Noon lies within the zone's own hours, yet the link alone makes the answer unknown.
  zone(3, kOfficeDays, 5);                        // continues in zone 5
  zone(4, "0,0,480,1020,480,1020,480,1020,480,1020,480,1020,480");
  // 1441 is one more than the 1440 minutes of a day. It stands in Saturday's pair, but a Monday
  // query is unknown too, so one bad value spoils the whole zone.
  zone(5, "0,0,480,1020,480,1020,480,1020,480,1020,480,1020,480,1441");
  struct Case {
    int zone;
    const char* at;
    const char* expected;
  } cases[] = {
      {1, "2025-06-30T08:00", "unknown"}, {1, "2025-06-30T08:01", "ok"},      {1, "2025-06-30T16:59", "ok"},
      {1, "2025-06-30T17:00", "unknown"}, {1, "2025-06-30T17:01", "blocked"}, {1, "2025-06-30T07:59", "blocked"},
      {1, "2025-06-29T12:00", "blocked"},  // Sunday 0,0
      {2, "2025-06-30T23:00", "unknown"}, {2, "2025-06-30T03:00", "unknown"}, {3, "2025-06-30T12:00", "unknown"},
      {4, "2025-06-30T12:00", "unknown"},  // thirteen values
      {5, "2025-06-30T12:00", "unknown"},  // a minute past the day
      {9, "2025-06-30T12:00", "unknown"},  // no such zone
      {0, "2025-06-30T12:00", "unknown"},
  };
  // Monday's pair 480,1020 traced: 07:59 is 479 and blocked, 08:00 is 480 and unknown, 08:01 is
  // 481 and ok. At the other end 16:59 is ok, 17:00 unknown and 17:01 blocked. The two ends stay
  // undecided instead of counting as open or closed.
  for (const auto& c : cases) {
    set("UPDATE user_access SET zone=" + std::to_string(c.zone));
    EXPECT_EQ(status(query(c.at), "通行時段"), c.expected) << "zone " << c.zone << " at " << c.at;
  }
  set("UPDATE user_access SET zone=1");
  // Even an ok line says that it speaks of the stored settings and not of what the card machine
  // holds.
  EXPECT_EQ(line(query("2025-06-30T08:01"), "通行時段"), "ok 所選時間位於主機週時段範圍內（未確認卡機讀回）");
}

TEST_F(Diagnosis, AHolidayAndASecondZoneCannotBeJudged) {
  set("INSERT INTO holiday_dates(date,name) VALUES('2025-06-30','h')");
  // Noon is inside zone 1's hours, so the holiday row alone turns ok into unknown.
  EXPECT_EQ(line(query("2025-06-30T12:00"), "通行時段"),
            "unknown 所選日期列在假日表；假日通行旗標及假日型態的控制器效果未在此診斷中推測");
  // The next day is not in the holiday table and is judged by its hours again.
  EXPECT_EQ(status(query("2025-07-01T12:00"), "通行時段"), "ok");
  // The line for the second zone is left out while none is set, and appears once zone2 has a
  // value.
  EXPECT_EQ(line(query("2025-07-01T12:00"), "第二時段（WG）"), "missing");
  set("UPDATE user_access SET zone2=3");
  EXPECT_EQ(status(query("2025-07-01T12:00"), "第二時段（WG）"), "unknown");
}

TEST_F(Diagnosis, ExpiryCountsTheWholeLastDay) {
  // Years are stored as two digits, so 25 is 2025. The last day is valid through 23:59 and blocked
  // one minute later. Month 13 and 29 February 2025 are not real dates and give unknown. With
  // enable 0 the date is ignored, even years afterwards.
  struct Case {
    const char* expiry;  // enable,y,m,d
    const char* at;
    const char* expected;
  } cases[] = {
      {"1,25,6,30", "2025-06-30T23:59", "ok"},      {"1,25,6,30", "2025-07-01T00:00", "blocked"},
      {"1,25,13,1", "2025-06-30T12:00", "unknown"}, {"1,25,2,29", "2025-01-01T12:00", "unknown"},
      {"0,25,6,30", "2030-01-01T12:00", "ok"},
  };
  for (const auto& c : cases) {
    int e = 0, y = 0, m = 0, d = 0;
    // Fails the test if a case is mistyped, before half-read numbers reach the database.
    ASSERT_EQ(std::sscanf(c.expiry, "%d,%d,%d,%d", &e, &y, &m, &d), 4);
    ASSERT_TRUE(db.run("UPDATE user_access SET expire_enable=?1,expire_y=?2,expire_m=?3,expire_d=?4", e, y, m, d));
    EXPECT_EQ(status(query(c.at), "有效期限"), c.expected) << c.expiry << " at " << c.at;
  }
}

TEST_F(Diagnosis, ModeAndCredentialsLines) {
  // Mode 0 lets nobody through, 1 needs the card, 2 either card or PIN, 3 both. With mode 3 and
  // neither set, the card is the one reported. Mode 0 blocks on its own line while the credentials
  // are still judged ok.
  struct Case {
    int mode;
    int card;
    int pin;
    std::vector<std::string> expected;  // the lines between 任職狀態 and 有效期限
  } cases[] = {
      {0, 5, 5, {"blocked 通行模式", "ok 憑證設定"}},
      {1, 0, 5, {"ok 通行模式", "blocked 卡片"}},
      {1, 5, 0, {"ok 通行模式", "ok 憑證設定"}},
      {2, 0, 0, {"ok 通行模式", "blocked 憑證"}},
      {2, 0, 5, {"ok 通行模式", "ok 憑證設定"}},
      {3, 0, 0, {"ok 通行模式", "blocked 卡片"}},
      {3, 5, 0, {"ok 通行模式", "blocked 個人密碼"}},
      {3, 5, 5, {"ok 通行模式", "ok 憑證設定"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(db.run("UPDATE user_access SET mode=?1", c.mode));
    // The two absences are stored differently: no card is NULL, no PIN is 0.
    ASSERT_TRUE(db.run("UPDATE users SET card_tag=?1,pin=?2", c.card == 0 ? db::Value() : db::Value(c.card),
                       c.pin == 0 ? db::Value(0) : db::Value(c.pin)));
    std::vector<std::string> got;
    // Skips the employment and expiry lines and stops at two, so that the zone and door group
    // lines further down do not get into the comparison.
    for (const auto& item : lines(query("2025-06-30T12:00")))
      if (item.label != "任職狀態" && item.label != "有效期限" && got.size() < 2)
        got.push_back(std::string(item.status) + " " + item.label);
    EXPECT_EQ(got, c.expected) << "mode " << c.mode << " card " << c.card << " pin " << c.pin;
  }
}

TEST_F(Diagnosis, LinesComeInTheirFixedOrder) {
  set("UPDATE user_access SET zone2=2");
  // Setting zone2 beforehand brings in the optional line, so this list shows where it belongs.
  EXPECT_EQ(labels(query("2025-06-30T12:00")),
            (std::vector<std::string>{"任職狀態", "通行模式", "憑證設定", "有效期限", "通行時段", "第二時段（WG）", "門組",
                                      "卡機資料一致性", "最近拒絕事件"}));
  // User 99 has no row. One line about the person replaces those on employment, mode, credentials,
  // expiry, zone and group, while the read-back and event lines remain.
  EXPECT_EQ(labels(query("2025-06-30T12:00", 99)), (std::vector<std::string>{"人員", "卡機資料一致性", "最近拒絕事件"}));
  add_person(8, "inactive");
  // User 8 has a row but no access settings, so a single line on the missing settings stands in
  // for mode through group.
  EXPECT_EQ(labels(query("2025-06-30T12:00", 8)),
            (std::vector<std::string>{"任職狀態", "通行設定", "卡機資料一致性", "最近拒絕事件"}));
  EXPECT_EQ(line(query("2025-06-30T12:00", 8), "任職狀態"), "blocked 人員已離職，主機設定不允許通行");
  // An empty or retired card machine loses only the read-back line.
  EXPECT_EQ(labels(query("2025-06-30T12:00", 99, "")), (std::vector<std::string>{"人員", "設備", "最近拒絕事件"}));
  add_device("10.0.0.6:1621", 2, "舊門", "E", true);
  // A retired card machine has a row, yet gets the same text as one that does not exist.
  EXPECT_EQ(line(query("2025-06-30T12:00", 7, "10.0.0.6:1621@2"), "設備"), "blocked 所選設備不存在或已移除");
}

TEST_F(Diagnosis, DoorGroupBitsDecideTheDoor) {
  // The built-in group opens every door, even of a card machine that is not configured.
  for (int door : {1, 16}) {
    // Doors 1 and 16 are the two ends of the range tried here. The group line stays ok although
    // the device line is blocked: the two are judged apart.
    EXPECT_EQ(status(query("2025-06-30T12:00", 7, "COM9@3", door), "門組"), "ok") << door;
    EXPECT_EQ(status(query("2025-06-30T12:00", 7, "COM9@3", door), "設備"), "blocked");
  }
  const auto group = add_group("後門");
  add_group_row(group, kDevice, 0b10);
  // Replaces the person's access row, which takes them out of the built-in group; otherwise every
  // door would still be open.
  give_access(7, group, 2, 1);
  EXPECT_EQ(status(query("2025-06-30T12:00", 7, kDevice, 2), "門組"), "ok");
  // A card machine listed without this door and one not listed at all, as below, are both blocked
  // but with different texts.
  EXPECT_EQ(line(query("2025-06-30T12:00", 7, kDevice, 1), "門組"), "blocked 主機門組設定未包含所選門位");
  EXPECT_EQ(line(query("2025-06-30T12:00", 7, "COM9@3", 2), "門組"), "blocked 此設備不在該人員門組的目標清單中");
}

// A verified write was read back before it counted: the line agrees with the sync state that the
// people list shows, in words, at the local time.
TEST_F(Diagnosis, ReadBackLineTellsTheNewestAttemptOfEitherKind) {
  const auto at = query("2025-06-30T12:00");
  EXPECT_EQ(line(at, "卡機資料一致性"), "unknown 沒有此人員的讀回記錄；卡機目前內容無法確認");
  // Left open on purpose: each case supplies state, operation, finish time and the closing
  // bracket.
  const std::string insert =
      "INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,operation,"
      "finished_at) VALUES('" + std::string(kDevice) + "',7,'t',1,1,";
  // The expected time is converted by SQLite itself, so the test holds in whatever time zone it
  // runs.
  auto local = [&](const char* utc) {
    return db.query_text("SELECT datetime(?1,'localtime')", utc)->value_or("");
  };
  struct Case {
    const char* values;
    std::string expected;
  } cases[] = {
      {"'verified','readback','2025-06-01 10:00:00')",
       "最近一次人員讀回記錄為 相符（" + local("2025-06-01 10:00:00") + "）；歷史讀回不代表卡機目前內容"},
      {"'verified','write','2025-06-02 10:00:00')",
       "最近一次人員讀回記錄為 相符（" + local("2025-06-02 10:00:00") + "）；歷史讀回不代表卡機目前內容"},
      {"'unverified','write','2025-06-03 10:00:00')",
       "最近一次人員讀回記錄為 不符（" + local("2025-06-03 10:00:00") + "）；歷史讀回不代表卡機目前內容"},
      {"'pending','write',NULL)", "最近一次人員讀回記錄為 進行中；卡機目前內容仍無法確認"},
  };
  // Rows pile up from case to case, so each expected text also shows that the newest attempt wins
  // over those before it. The last has no finish time and still counts as newest. The status is
  // unknown even after a match, because an old read-back does not prove the present content.
  for (const auto& c : cases) {
    set(insert + c.values);
    EXPECT_EQ(line(at, "卡機資料一致性"), "unknown " + c.expected) << c.values;
  }
}

// The advice names what blocked (the zone with its hours, the group and the door) and ends with
// what to do and where.
TEST_F(Diagnosis, AdviceNamesTheCauseAndTheFix) {
  // The person is still in the built-in group here; the third case moves them into this one.
  const std::int64_t group = add_group("行政");
  add_group_row(group, kDevice, 1);
  auto advice = [&](const std::string& at) {
    auto d = access_rights::diagnose_access(db, query(at));
    EXPECT_TRUE(d);
    return d ? d->advice : std::vector<access_rights::DiagnosisAdvice>{};
  };
  // Each setup builds on the state left by the one before. The third sets zone 0, which is unknown
  // and not blocked, so that only the group is named. The fourth gives the door back before it
  // takes away the mode, and the fifth restores the mode before it sets an expiry.
  struct Case {
    const char* setup;
    const char* at;
    const char* cause;
    const char* fix;
    // The zone index or the group's row id, for the page that has to be opened; it is 0, with an
    // empty name, when the fix is on the person.
    std::int64_t id;
    const char* name;
  } cases[] = {
      {"UPDATE user_access SET zone=1", "2025-06-30T07:30", "p7 的時段「z · 01」週一只在 08:00–17:00 開放，07:30 不在其中。",
       "zone", 1, "z · 01"},
      {"UPDATE user_access SET zone=1", "2025-06-29T12:00", "p7 的時段「z · 01」週日不開放，所以 12:00 不能通行。", "zone", 1,
       "z · 01"},
      {"UPDATE user_access SET zone=0,group_id=(SELECT id FROM access_groups WHERE name='行政');"
       "UPDATE access_group_devices SET door_bits=0",
       "2025-06-30T12:00", "p7 的門組「行政」沒有包含「大門」。", "group", group, "行政"},
      {"UPDATE access_group_devices SET door_bits=1;UPDATE user_access SET mode=0", "2025-06-30T12:00",
       "p7 目前設為不可通行。", "person", 0, ""},
      {"UPDATE user_access SET mode=1,expire_enable=1,expire_y=25,expire_m=6,expire_d=29", "2025-06-30T12:00",
       "p7 的通行期限到 2025-06-29 為止，2025-06-30 已經過期。", "person", 0, ""},
  };
  for (const auto& c : cases) {
    set(c.setup);
    const auto got = advice(c.at);
    // Stops the test before got[0] is read from an empty list, and shows that a single cause gives
    // a single piece of advice.
    ASSERT_EQ(got.size(), 1u) << c.setup;
    EXPECT_EQ(got[0].cause, c.cause) << c.setup;
    EXPECT_EQ(got[0].fix, c.fix) << c.setup;
    EXPECT_EQ(got[0].id, c.id) << c.setup;
    EXPECT_EQ(got[0].name, c.name) << c.setup;
    EXPECT_TRUE(got[0].todo.ends_with("「同步卡機」。")) << got[0].todo;
  }
  set("UPDATE user_access SET expire_enable=0,zone=1");
  // The door is open and the expiry off by now, which leaves the zone as the one cause.
  const auto zone_todo = advice("2025-06-30T07:30");
  EXPECT_EQ(zone_todo.at(0).todo,
            "要讓p7在這時間進出：到「時段」頁修改時段「z · 01」（用這個時段的人都會跟著改變），或到人員頁換一個時段；"
            "改好後按「同步卡機」。");
  // Two causes are both named, in the order of the lines.
  set("UPDATE access_group_devices SET door_bits=0");
  // Zone 1 is still closed at 07:30 and the door bit is now cleared as well.
  const auto two = advice("2025-06-30T07:30");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].fix, "zone");
  EXPECT_EQ(two[1].fix, "group");
}

TEST_F(Diagnosis, WithNothingBlockingTheAdviceSaysSoAndOffersToWriteAgain) {
  auto only = [&](const std::string& at) {
    auto d = access_rights::diagnose_access(db, query(at));
    EXPECT_TRUE(d);
    EXPECT_EQ(d->advice.size(), 1u);
    // The at() call throws on an empty list, where plain indexing would be undefined.
    return d->advice.at(0);
  };
  // No setting blocks here, so the remaining step is to write the data to the card machine again.
  auto allowed = only("2025-06-30T12:00");
  EXPECT_EQ(allowed.cause, "本系統的設定都允許p7在這時間通過「大門」。");
  EXPECT_EQ(allowed.fix, "apply");
  EXPECT_EQ(allowed.name, "大門");
  set("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,operation,"
      "finished_at) VALUES('" + std::string(kDevice) + "',7,'t',1,1,'verified','write','2025-06-01 10:00:00')");
  // A verified attempt changes the wording of the cause: the read-back matched as well.
  EXPECT_EQ(only("2025-06-30T12:00").cause, "本系統的設定都允許p7在這時間通過「大門」，卡機上的資料也已讀回相符。");
  // A holiday leaves the zone open to doubt: that is the likeliest cause.
  set("UPDATE user_access SET zone=1;INSERT INTO holiday_dates(date,name) VALUES('2025-06-30','h')");
  const auto holiday = only("2025-06-30T12:00");
  EXPECT_EQ(holiday.cause, "2025-06-30 列在假日表上；假日能不能通行，要看時段「z · 01」的假日設定。");
  EXPECT_EQ(holiday.fix, "zone");
  // A card machine out of service is the cause, named by its key when it has no row.
  auto gone = access_rights::diagnose_access(db, query("2025-07-01T12:00", 7, "COM9@3"));
  // Asked for the day after the holiday, so the zone is ok and the card machine is the one cause
  // left.
  ASSERT_TRUE(gone);
  ASSERT_EQ(gone->advice.size(), 1u);  // the built-in group holds every door of every card machine
  EXPECT_EQ(gone->advice[0].cause, "「COM9@3」不在使用中的卡機清單裡。");
  EXPECT_EQ(gone->advice[0].fix, "devices");
}

TEST_F(Diagnosis, RefusedEventsAreLookedForUpToAnHourAfter) {
  // Rows are always for node 1 and user 7. A null source is stored as NULL.
  auto event = [&](const char* time, int func, const char* source, const char* name) {
    ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,event_name,user_no,source_device) "
                       "VALUES(1,?1,?2,?3,7,?4)",
                       time, func, name, source ? db::Value(source) : db::Value()));
  };
  const auto at = query("2025-06-30T12:00");
  const std::string none = "unknown 所選時間前沒有可關聯的拒絕事件，或事件尚未收取";
  EXPECT_EQ(line(at, "最近拒絕事件"), none);
  event("2025-06-30 13:00:00", 5, kDevice, "太晚");    // the bound itself is outside
  event("2025-06-30 12:30:00", 11, kDevice, "開門");   // not a refusal
  event("2025-06-30 12:10:00", 5, "COM1@1", "別台");    // another card machine
  EXPECT_EQ(line(at, "最近拒絕事件"), none);
  // Thirty minutes after the chosen time, on the right card machine and with a refusal code, so
  // this one is found.
  event("2025-06-30 12:30:00", 5, kDevice, "門組不符");
  EXPECT_EQ(line(at, "最近拒絕事件"), "unknown 2025-06-30 12:30:00：門組不符（事件可能不是本次刷卡）");
  // For 11:00 the search ends before 12:00, which leaves the 12:30 event out.
  EXPECT_EQ(line(query("2025-06-30T11:00"), "最近拒絕事件"), none);
  // The card machine's own events count whatever node they carry; of two at one time the later stored wins.
  ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,event_name,user_no,source_device,port) "
                     "VALUES(NULL,'2025-06-30 12:40:00',6,'甲',7,?1,1),(9,'2025-06-30 12:40:00',3,'乙',7,?1,2)",
                     kDevice));
  // Both new rows are later than the 12:30 one and share 12:40. The second wins although its node
  // is 9, because its source device is the one asked about.
  EXPECT_EQ(line(at, "最近拒絕事件"), "unknown 2025-06-30 12:40:00：乙（事件可能不是本次刷卡）");
}

TEST_F(Diagnosis, EventsWithoutSourceMatchOnlyAnUnambiguousNode) {
  ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,event_name,user_no) "
                     "VALUES(1,'2025-06-30 11:00:00',1,'無來源',7)"));
  const auto at = query("2025-06-30T12:00");
  EXPECT_EQ(status(at, "最近拒絕事件"), "unknown");
  // The status is unknown whether or not an event is found, so the event's name in the text is
  // what proves the match.
  EXPECT_NE(line(at, "最近拒絕事件").find("無來源"), std::string::npos);
  // A second card machine with the same node makes the node ambiguous.
  add_device("COM2", 1, "側門");
  // COM2 also has node 1, so an event that carries just the node could come from either card
  // machine and is no longer used.
  EXPECT_EQ(line(at, "最近拒絕事件").find("無來源"), std::string::npos);
}

TEST_F(Diagnosis, EventsWithoutSourceMatchOnlyWhenTheNodeHasOneSource) {
  // Other events of node 1: (source device, stored card-machine name); none adds nothing.
  struct Case {
    // An empty device with a name stands for events that kept just the card machine's name.
    std::vector<std::pair<const char*, const char*>> others;
    bool matched;
  } cases[] = {
      {{}, true},
      {{{kDevice, ""}}, false},             // the keyless event and the keyed ones: two sources
      {{{"", "大門"}, {"", "大門"}}, false},  // a stored name beside the bare node
      {{{"COM7@1", ""}}, false},
      {{{"COM7@2", ""}}, true},             // another node's events do not count
  };
  for (const auto& c : cases) {
    set("DELETE FROM access_events");
    // The event under test: a refusal of user 7 that carries node 1 and neither a device nor a
    // name.
    ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,event_name,user_no) "
                       "VALUES(1,'2025-06-30 11:00:00',1,'無來源',7)"));
    int port = 0;
    // These rows belong to user 8 and have a code that is not a refusal. They can never be the
    // match themselves and affect the result just by the sources they add to the node. A key
    // ending in "@2" is stored under node 2, the others under node 1.
    for (const auto& [source, name] : c.others)
      ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,user_no,source_device,device_name_snapshot,"
                         "port) VALUES(?1,'2025-06-01 10:00:00',11,8,?2,?3,?4)",
                         std::string_view(source).ends_with("@2") ? 2 : 1, source, name, ++port));
    const bool matched = line(query("2025-06-30T12:00"), "最近拒絕事件").find("無來源") != std::string::npos;
    EXPECT_EQ(matched, c.matched) << c.others.size() << " others, first " << (c.others.empty() ? "" : c.others[0].first);
  }
  // One stored name alone is one source.
  set("DELETE FROM access_events");
  ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,event_name,user_no,device_name_snapshot) "
                     "VALUES(1,'2025-06-30 11:00:00',1,'無來源',7,'大門'),(1,'2025-06-30 10:00:00',11,'',8,'大門')"));
  // The refusal and the other event carry the same name, so node 1 has one source and the refusal
  // is matched.
  EXPECT_NE(line(query("2025-06-30T12:00"), "最近拒絕事件").find("無來源"), std::string::npos);
}

TEST_F(Diagnosis, AFailedReadAbandonsTheLines) {
  set("DROP TABLE device_upload_attempts");
  auto d = access_rights::diagnose_access(db, query("2025-06-30T12:00"));
  // The whole call fails instead of returning the lines that could still be read, so a partial
  // list cannot pass for a full diagnosis.
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().display().find("device_upload_attempts"), std::string::npos) << d.error().display();
}

}  // namespace
