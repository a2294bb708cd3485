/*
 * Tests the web handlers for time zones, door groups, the access overview, rule impact and access
 * diagnosis. Apart from the router fixture, the fixtures build on a test database and hand
 * requests straight to a handler through an ApiCaller opened on the same file, so a test can seed
 * rows with SQL, call a route, then check the answer and the stored rows. The ApiCaller's
 * before_call hook changes the request context first, either to drop a table or to choose which
 * card machines are in use. Most refusals come back as status 200 with "ok" false and a message,
 * so the helpers check status and content type on every answer they parse. The last fixture sends
 * real requests through the router with a session cookie and CSRF token, which covers sign-in, the
 * router's own device list and its audit row.
 */
#include "api/access_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/access_fixture.h"
#include "access/overview.h"
#include "http/answers.h"
#include "router/router_fixture.h"
#include "support/api_call.h"
#include "base/json.h"

namespace {

using access_test::AccessDb;
using testing_support::ApiCaller;
using testing_support::ApiReply;
namespace json = base::json;

// Seven begin,end pairs in minutes after midnight. The middle five days run from 480 to 1080,
// which is 08:00 to 18:00, and the first and last day are 0,0.
constexpr const char* kWeekdays = "0,0,480,1080,480,1080,480,1080,480,1080,480,1080,0,0";

// Refusals pass through here too, so a handler that turned one into a 4xx would fail the test at
// this point. Answers with another status, such as 403 or 500, have to be compared on the raw
// reply. The checks are EXPECTs, so an unparsable body is reported and the caller goes on with an
// empty value.
json::Value parsed(const ApiReply& r) {
  EXPECT_EQ(r.status, http::kStatusOk);
  EXPECT_EQ(r.content_type, http::kContentJson);
  auto v = json::parse(r.body);
  EXPECT_TRUE(v) << r.body;
  return v ? *v : json::Value{};
}
// When the member is absent the whole body is returned inside a marker, so a failed text
// comparison prints what the handler really sent.
std::string msg(const ApiReply& r) {
  auto v = parsed(r);
  const json::Value* m = v.find("msg");
  return m ? m->text : "<no msg: " + r.body + ">";
}
// An absent "ok" reads as false, the same as an explicit refusal. Tests that need to tell a
// refusal's reason therefore compare the message as well.
bool ok(const ApiReply& r) {
  auto v = parsed(r);
  const json::Value* o = v.find("ok");
  return o && o->boolean;
}

// A caller whose connection has lost `table`, so every read or write of it fails.
void drop_on_call(ApiCaller& caller, std::string table) {
  // The table name is captured by value because the hook runs long after this function has
  // returned.
  caller.before_call = [table](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE " + table)); };
}

// ---- time zones ------------------------------------------------------------------------------

class TimezoneRoutes : public AccessDb {
 protected:
  ApiReply save(const std::string& body) { return caller.post(api::save_time_zone, "/api/timezone/save", body); }
  ApiReply list_zones() { return caller.get(api::list_time_zones, "/api/timezones"); }
  // The list entry of zone `idx`, or null.
  json::Value listed(int idx) {
    auto r = list_zones();
    auto list = parsed(r);
    for (const auto& z : list.array)
      if (z.find("idx")->as_int64() == idx) return z;
    // An empty value is not an object, so callers test is_object() to learn whether the zone is
    // stored.
    return {};
  }
  // Handlers work on the fixture's own database file, so rows written through db are visible to
  // them, and the other way round.
  ApiCaller caller{t.path()};
};

TEST_F(TimezoneRoutes, SaveThenListRoundTripsEveryField) {
  // Each + decodes to a space and the escapes to 夜班, so the posted name is " 夜班 ". The list must
  // give it back without the outer spaces.
  auto r = save(std::string("idx=7&name=+%E5%A4%9C%E7%8F%AD+&holiday_pass=on&link=8&level=3&days=") + kWeekdays);
  EXPECT_TRUE(ok(r));
  EXPECT_EQ(msg(r), "時段已儲存在電腦；須套用至卡機");
  auto z = listed(7);
  ASSERT_TRUE(z.is_object());
  EXPECT_EQ(z.find("name")->text, "夜班");
  EXPECT_TRUE(z.find("holiday_pass")->boolean);
  EXPECT_EQ(z.find("link")->as_int64(), 8);
  EXPECT_EQ(z.find("level")->as_int64(), 3);
  EXPECT_EQ(z.find("days")->text, kWeekdays);

  // Saving the number again replaces every field.
  ASSERT_TRUE(ok(save("idx=7&name=b&days=0,1440,0,0,0,0,0,0,0,0,0,0,0,0")));
  z = listed(7);
  EXPECT_EQ(z.find("name")->text, "b");
  // Fields left out of the second save do not keep their old values. They drop to their defaults:
  // the holiday flag goes from on to false, link from 8 to 127 and level from 3 to 0.
  EXPECT_FALSE(z.find("holiday_pass")->boolean);
  EXPECT_EQ(z.find("link")->as_int64(), 127);
  EXPECT_EQ(z.find("level")->as_int64(), 0);
  EXPECT_EQ(z.find("days")->text, "0,1440,0,0,0,0,0,0,0,0,0,0,0,0");
}

TEST_F(TimezoneRoutes, ZoneNumberOutsideOneToSixtyThreeIsRefused) {
  const std::string days = std::string("&days=") + kWeekdays;
  // The number is read strictly: %205 is a space and a 5, and it is refused rather than trimmed.
  // An absent idx gets the same text as one out of range.
  for (const char* idx : {"idx=0", "idx=64", "idx=%205", "idx=5.0", "idx=", "idx=256", "name=x"}) {
    auto r = save(idx + days);
    EXPECT_FALSE(ok(r)) << idx;
    EXPECT_EQ(msg(r), "時段索引須為 1~63") << idx;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM time_zones"), 0);
  // %2B decodes to a real plus sign, so the handler sees "+5" and stores zone 5. A bare + would
  // have arrived as a space and been refused like %205 above.
  EXPECT_TRUE(ok(save("idx=%2B5" + days)));
  EXPECT_TRUE(listed(5).is_object());
}

TEST_F(TimezoneRoutes, DaysAreFourteenMinuteValuesUpTo1440) {
  struct Case {
    std::string days;
    const char* refusal;  // nullptr: saved
    const char* stored;
  };
  const std::string count_text = "七天起訖須為 14 個分鐘數值（b0,e0,…,b6,e6）";
  // The refusal pointers point into count_text, so that string must outlive this table. The rows
  // show the parsing rules: spaces around a number are trimmed, a trailing "x" does not count as a
  // value while a fifteenth number does, and 1440 is the last minute accepted. An end before its
  // begin, as in 900,100, is stored as given.
  const Case cases[] = {
      {kWeekdays, nullptr, kWeekdays},
      {std::string(kWeekdays) + ",x", nullptr, kWeekdays},
      {"%200,+0,480,1080,480,1080,480,1080,480,1080,480,1080,0,0", nullptr, kWeekdays},
      {"0,0,480,1080,480,1080,480,1080,480,1080,480,1080,0", count_text.c_str(), nullptr},
      {std::string(kWeekdays) + ",5", count_text.c_str(), nullptr},
      {"", count_text.c_str(), nullptr},
      {"0,1441,0,0,0,0,0,0,0,0,0,0,0,0", "時間分鐘須為 0~1440", nullptr},
      {"0,1440,0,0,0,0,0,0,0,0,0,0,0,0", nullptr, "0,1440,0,0,0,0,0,0,0,0,0,0,0,0"},
      {"900,100,0,0,0,0,0,0,0,0,0,0,0,0", nullptr, "900,100,0,0,0,0,0,0,0,0,0,0,0,0"},
  };
  for (const auto& c : cases) {
    auto r = save("idx=2&days=" + c.days);
    if (c.refusal) {
      EXPECT_EQ(msg(r), c.refusal) << c.days;
      EXPECT_FALSE(ok(r));
    } else {
      EXPECT_TRUE(ok(r)) << c.days << " " << r.body;
      EXPECT_EQ(listed(2).find("days")->text, c.stored) << c.days;
    }
  }
  // An absent days field is refused like an empty one, and no half-filled zone 3 may be left
  // behind.
  auto missing = save("idx=3");
  EXPECT_EQ(msg(missing), count_text);
  EXPECT_FALSE(listed(3).is_object());
}

TEST_F(TimezoneRoutes, FlagsAndNumbersReadAsTheFormSaysOrFallBack) {
  struct Case {
    const char* fields;
    bool holiday_pass;
    int link;
    int level;
  };
  // The flag must match exactly: no other letter case and no surrounding space. A link of 255 is
  // accepted and one that is no number falls back to 127, while a level of 300 or -1 falls back to
  // 0. None of these refuses the save. All cases write zone 4, so link=abc, coming after link=255,
  // also proves that the fallback is the default and not the earlier value.
  const Case cases[] = {
      {"holiday_pass=1", true, 127, 0},     {"holiday_pass=true", true, 127, 0},
      {"holiday_pass=TRUE", false, 127, 0}, {"holiday_pass=yes", false, 127, 0},
      {"holiday_pass=%201", false, 127, 0}, {"link=0&level=63", false, 0, 63},
      {"link=255&level=300", false, 255, 0}, {"link=abc&level=-1", false, 127, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ok(save(std::string("idx=4&days=") + kWeekdays + "&" + c.fields))) << c.fields;
    auto z = listed(4);
    EXPECT_EQ(z.find("holiday_pass")->boolean, c.holiday_pass) << c.fields;
    EXPECT_EQ(z.find("link")->as_int64(), c.link) << c.fields;
    EXPECT_EQ(z.find("level")->as_int64(), c.level) << c.fields;
  }
}

TEST_F(TimezoneRoutes, UnreadableZoneTableFailsTheSaveAndTheList) {
  drop_on_call(caller, "time_zones");
  auto r = save(std::string("idx=1&days=") + kWeekdays);
  EXPECT_FALSE(ok(r));
  EXPECT_FALSE(msg(r).empty());
  auto list = list_zones();
  // The list reports a failed read as a server error with a fixed text, unlike the save, which
  // answers 200 with "ok" false. That is why this reply is not passed to parsed().
  EXPECT_EQ(list.status, http::kStatusServerError);
  EXPECT_EQ(list.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
}

// ---- door groups -----------------------------------------------------------------------------

class GroupRoutes : public AccessDb {
 protected:
  void SetUp() override {
    AccessDb::SetUp();
    // The first machine has a door name, 大門, and the second has none. Messages use the door name
    // when there is one and otherwise the device name, so later texts say 大門 for a and Back for b.
    a = add_device("10.0.0.5:1621", 1, "Front", "E", false, "大門");
    b = add_device("10.0.0.5:1621", 2, "Back");
    ASSERT_TRUE(devices::list_active_devices(db));
  }
  ApiReply save(const std::string& body) { return caller.post(api::save_door_group, "/api/access/group/save", body); }
  // As account `actor`.
  ApiReply add_to_group(const std::string& body, std::int64_t actor) {
    // Working on a copy leaves the shared caller's account alone but still carries over its
    // before_call hook, which the test with the dropped table depends on.
    ApiCaller as = caller;
    as.account = actor;
    return as.post(api::add_door_group_device, "/api/access/group/add-device", body);
  }
  ApiReply delete_group(const std::string& body, std::int64_t actor) {
    ApiCaller as = caller;
    as.account = actor;
    return as.post(api::delete_door_group, "/api/access/group/delete", body);
  }
  std::int64_t groups() { return count("SELECT COUNT(*) FROM access_groups"); }
  // Gives one "key=bits;" entry per row, sorted by device key so that the text does not depend on
  // insert order. A group without rows gives an empty string, and 65535 means that all sixteen
  // door bits are set.
  std::string doors(std::int64_t g) {
    std::string out;
    auto rows = db.query_rows("SELECT device_key,door_bits FROM access_group_devices WHERE group_id=?1 ORDER BY 1", g);
    for (const auto& r : *rows) out += r[0].s + "=" + std::to_string(r[1].i) + ";";
    return out;
  }
  std::string a, b;
  ApiCaller caller{t.path()};
};

TEST_F(GroupRoutes, SaveCreatesThenReplacesAGroup) {
  // The device list decodes to node 2, an empty entry, node 1 and node 2 again. The empty entry is
  // skipped and the repeat is merged, leaving two rows. Node 1 has a "doors:" field of 5 and keeps
  // it, while node 2 has none and gets all doors, 65535.
  auto r = save("name=%E5%A4%A7%E5%BB%B3&devices=10.0.0.5%3A1621%402,,10.0.0.5%3A1621%401,10.0.0.5%3A1621%402"
                "&doors%3A10.0.0.5%3A1621%401=5");
  auto v = parsed(r);
  ASSERT_TRUE(v.find("ok")->boolean) << r.body;
  const auto id = *v.find("id")->as_int64();
  EXPECT_EQ(r.body, "{\"ok\":true,\"id\":" + std::to_string(id) +
                        ",\"msg\":\"門組已儲存在電腦；到「同步卡機」才會寫到卡機\"}");
  EXPECT_EQ(doors(id), a + "=5;" + b + "=65535;");
  EXPECT_EQ(*db.query_text("SELECT name FROM access_groups WHERE id=?1", id), "大廳");

  ASSERT_TRUE(ok(save("id=+" + std::to_string(id) + "+&name=renamed&devices=")));  // id trimmed
  // The device list replaces the old one as a whole, so an empty list removes both rows.
  EXPECT_EQ(doors(id), "");
  EXPECT_EQ(*db.query_text("SELECT name FROM access_groups WHERE id=?1", id), "renamed");
  // The two groups are the built-in one and this one, so the second save updated the row instead
  // of adding another.
  EXPECT_EQ(groups(), 2);
}

TEST_F(GroupRoutes, SaveRefusesBadInputAndChangesNothing) {
  std::string cjk60, cjk61;
  // Each round adds one character that takes three bytes in UTF-8. Sixty of them are 180 bytes and
  // must still fit, which shows that the limit counts characters, not bytes.
  for (int i = 0; i < 60; ++i) cjk60 += "%E9%96%80";
  cjk61 = cjk60 + "%E9%96%80";
  const std::string dev = "&devices=10.0.0.5%3A1621%401";
  struct Case {
    std::string body;
    const char* msg;
  };
  // Door bits must lie between 1 and 65535, and a field that is present but empty is refused,
  // although leaving the field out means all doors. Device keys are matched exactly, so a leading
  // space makes a known key unknown. For an id that does not exist, the text comes from the
  // database layer.
  const Case cases[] = {
      {"name=" + cjk61, "請填寫門組名稱（最多 60 字）"},
      {"name=+++", "請填寫門組名稱（最多 60 字）"},
      {"devices=", "請填寫門組名稱（最多 60 字）"},
      {"name=g&id=0", "門組編號無效"},
      {"name=g&id=-3", "門組編號無效"},
      {"name=g&id=x", "門組編號無效"},
      {"name=g&devices=+10.0.0.5%3A1621%401", "選取的卡機不在目前設定內"},
      {"name=g&devices=COM9%401", "選取的卡機不在目前設定內"},
      {"name=g" + dev + "&doors%3A10.0.0.5%3A1621%401=0", "請為每台已勾選卡機選擇至少一扇門（1~16）"},
      {"name=g" + dev + "&doors%3A10.0.0.5%3A1621%401=65536", "請為每台已勾選卡機選擇至少一扇門（1~16）"},
      {"name=g" + dev + "&doors%3A10.0.0.5%3A1621%401=abc", "請為每台已勾選卡機選擇至少一扇門（1~16）"},
      {"name=g" + dev + "&doors%3A10.0.0.5%3A1621%401=", "請為每台已勾選卡機選擇至少一扇門（1~16）"},
      {"id=999&name=g" + dev, "Query returned no rows"},
  };
  for (const auto& c : cases) {
    auto r = save(c.body);
    EXPECT_FALSE(ok(r)) << c.body;
    EXPECT_EQ(msg(r), c.msg) << c.body;
  }
  // The one group left is the built-in one. Several refused bodies named a valid device, so the
  // empty row table shows that nothing was written before the refusal.
  EXPECT_EQ(groups(), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_group_devices"), 0);
  auto fits = save("name=" + cjk60);
  EXPECT_TRUE(ok(fits)) << fits.body;
}

TEST_F(GroupRoutes, EveryRouteRefusesTheBuiltInGroup) {
  const std::string all = std::to_string(all_id());
  const std::string refusal(access_rights::kBuiltinGroupText);
  // The built-in group's reach is not stored as rows, so saving, adding a device and deleting must
  // all be turned away before they touch its name or give it rows.
  EXPECT_EQ(msg(save("id=" + all + "&name=x&devices=10.0.0.5%3A1621%401")), refusal);
  EXPECT_EQ(msg(add_to_group("group_id=" + all + "&device=" + a, 1)), refusal);
  EXPECT_EQ(msg(delete_group("id=" + all, 1)), refusal);
  EXPECT_EQ(*db.query_text("SELECT name FROM access_groups WHERE builtin='all'"), "全部門（ALL）");
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_group_devices"), 0);
}

TEST_F(GroupRoutes, AddDeviceKeepsDoorsOpensAnEmptyRowAndAudits) {
  const auto g = add_group("倉庫");
  // The two rows cover both outcomes of adding a device that is already listed: doors that were
  // chosen, here 5, are kept, while a row with no doors at all is opened to 65535.
  add_group_row(g, a, 5);
  add_group_row(g, b, 0);
  auto r = add_to_group("group_id=" + std::to_string(g) + "&device=" + a, 8);
  EXPECT_TRUE(ok(r));
  EXPECT_EQ(msg(r), "已把「大門」加入門組「倉庫」。還沒寫到卡機，請按「同步卡機」。");
  // "yes" does not count as a request to apply, so the device is added but no job is created, and
  // the message still tells the user to sync.
  r = add_to_group("group_id=" + std::to_string(g) + "&device=" + b + "&apply=yes", 8);
  EXPECT_EQ(msg(r), "已把「Back」加入門組「倉庫」。還沒寫到卡機，請按「同步卡機」。");
  EXPECT_EQ(doors(g), a + "=5;" + b + "=65535;");
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_jobs"), 0);
  auto audit = db.query_rows("SELECT actor_id,action,target,outcome FROM auth_audit ORDER BY id");
  ASSERT_EQ(audit->size(), 2u);
  EXPECT_EQ((*audit)[0][0].i, 8);
  EXPECT_EQ((*audit)[0][1].s, "group_add_device");
  EXPECT_EQ((*audit)[0][2].s, a);
  // The audit outcome holds just the first sentence of the message, without the hint about
  // syncing.
  EXPECT_EQ((*audit)[0][3].s, "已把「大門」加入門組「倉庫」");
}

TEST_F(GroupRoutes, AddDeviceRefusesUnreadableOrVanishedInput) {
  const auto g = add_group("g");
  const std::string retired = add_device("10.0.0.5:1621", 3, "Old", "E", true);
  struct Case {
    std::string body;
    const char* msg;
  };
  // Fields that cannot be read and rows that no longer exist have different texts. A retired card
  // machine counts as no longer existing. Unlike the id in a group save, group_id is not trimmed,
  // so a leading space is refused.
  const Case cases[] = {
      {"device=" + a, "門組或卡機無效"},
      {"group_id=+" + std::to_string(g) + "&device=" + a, "門組或卡機無效"},  // a space before it
      {"group_id=" + std::to_string(g) + "&device=", "門組或卡機無效"},
      {"group_id=" + std::to_string(g + 50) + "&device=" + a, "門組或卡機已不存在，請重新整理"},
      {"group_id=" + std::to_string(g) + "&device=" + retired, "門組或卡機已不存在，請重新整理"},
  };
  for (const auto& c : cases) {
    auto r = add_to_group(c.body, 1);
    EXPECT_FALSE(ok(r)) << c.body;
    EXPECT_EQ(msg(r), c.msg) << c.body;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM access_group_devices"), 0);
}

TEST_F(GroupRoutes, AddDeviceWithApplyQueuesTheGroupsPeopleForThatCardMachine) {
  const auto g = add_group("g");
  const std::string body = "group_id=" + std::to_string(g) + "&device=" + b + "&apply=1";
  // The group has no members yet. The device is still added, but no job is made because there
  // would be nothing to write.
  auto empty = add_to_group(body, 3);
  EXPECT_TRUE(ok(empty));
  EXPECT_EQ(msg(empty), "已把「Back」加入門組「g」。這個門組目前沒有成員，不需要套用。");
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_jobs"), 0);

  for (std::uint32_t u : {12u, 4u}) {
    add_person(u);
    give_access(u, g);
  }
  // Gives person 12 a card, tag 7012, and leaves person 4 without one. That difference is what
  // separates the member count from the queued count below.
  ASSERT_TRUE(db.run("UPDATE users SET card_tag=7000+user_no,card_display='x' WHERE user_no=12"));
  give_access(30, g);  // settings without a registered person are no member
  auto r = add_to_group(body, 3);
  auto v = parsed(r);
  const auto job = *v.find("job")->as_int64();
  // The message counts the group's two members, 12 and 4, while "queued" counts items and is 1.
  // User 30 has access settings but no person row and appears in neither number.
  EXPECT_EQ(r.body, R"({"ok":true,"job":)" + std::to_string(job) + R"(,"queued":1,"offline":0,"unchanged":0,"msg":")"
                    "已把「Back」加入門組「g」，正在套用 2 位人員到這台卡機。\"}");
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_jobs WHERE actor_id=3 AND label='加入門組並套用：2 位'"), 1);
  // Person 4 has no card, so only 12 gets an item; the run row counts what was queued.
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_items WHERE kind='person' AND state='queued' AND user_no=12 "
                  "AND device_key='" + b + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_items"), 1);
  EXPECT_EQ(count("SELECT pending FROM apply_run_devices WHERE status='queued'"), 1);

  // Asked again while the item is still open: a job with nothing new to write.
  r = add_to_group(body, 3);
  EXPECT_EQ(*parsed(r).find("unchanged")->as_int64(), 1) << r.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM apply_items"), 1);

  // The health row marks the card machine as offline. The request still succeeds, but it answers
  // with the offline text and asks for a sync once the connection is back.
  ASSERT_TRUE(db.run("INSERT INTO event_transport_health(source_device,state,failures) VALUES(?1,'transport_error',3)", b));
  r = add_to_group(body, 3);
  EXPECT_EQ(msg(r), "已把「Back」加入門組「g」。卡機離線，恢復連線後請再按「同步卡機」。");
  EXPECT_EQ(*parsed(r).find("offline")->as_int64(), 1);
  // For the offline machine the run row holds 2, the number of members, and not 1 as in the queued
  // run.
  EXPECT_EQ(count("SELECT pending FROM apply_run_devices WHERE status='offline'"), 2);
  // The card machine stays in the group whatever the queue says.
  EXPECT_EQ(doors(g), b + "=65535;");
}

TEST_F(GroupRoutes, DeleteAnswersTheMovedPeopleAndAudits) {
  const auto g = add_group("g");
  const auto empty = add_group("empty");
  // Person 7 is added before person 2, yet the answer must list [2,7], so the moved people are
  // sorted by number.
  for (std::uint32_t u : {7u, 2u}) {
    add_person(u);
    give_access(u, g);
  }
  auto r = delete_group("id=" + std::to_string(g), 5);
  EXPECT_EQ(r.body, R"({"msg":"門組已刪除，2 位改成全部門（ALL）；到「同步卡機」才會寫到卡機","ok":true,"users":[2,7]})");
  r = delete_group("id=" + std::to_string(empty), 5);
  // With nobody to move, the message drops its second half and "users" is an empty list, not
  // absent. The deletion is still audited, with a count of 0.
  EXPECT_EQ(r.body, R"({"msg":"門組已刪除","ok":true,"users":[]})");
  auto audit = db.query_rows("SELECT actor_id,action,target,outcome FROM auth_audit ORDER BY id");
  ASSERT_EQ(audit->size(), 2u);
  EXPECT_EQ((*audit)[0][0].i, 5);
  EXPECT_EQ((*audit)[0][1].s, "group_delete");
  EXPECT_EQ((*audit)[0][2].s, "門組 #" + std::to_string(g));
  EXPECT_EQ((*audit)[0][3].s, "2 位改回全部門");
  EXPECT_EQ((*audit)[1][3].s, "0 位改回全部門");

  r = delete_group("id=" + std::to_string(g), 5);
  EXPECT_EQ(msg(r), "找不到這個門組，可能已經刪除");
  EXPECT_EQ(count("SELECT COUNT(*) FROM auth_audit"), 2);  // no row for a refusal
}

TEST_F(GroupRoutes, DeleteRefusesAnUnreadableIdWhateverTheDatabaseSays) {
  // With the table gone, a handler that read the database first would answer a database error.
  // Getting the id text for these bodies proves that the id is checked earlier, and id=12 then
  // gets past that check and fails on the read. "+12" arrives with a leading space and is refused,
  // not trimmed.
  drop_on_call(caller, "access_groups");
  for (const char* body : {"id=+12", "id=abc", "", "id="}) {
    auto r = delete_group(body, 1);
    EXPECT_EQ(msg(r), "門組編號無效") << body;
  }
  auto r = delete_group("id=12", 1);
  EXPECT_FALSE(ok(r));
  EXPECT_NE(msg(r), "門組編號無效");
}

// ---- access overview and rule impact ---------------------------------------------------------

class OverviewRoutes : public AccessDb {
 protected:
  // The answer with `active` as the card machines in current use.
  ApiReply answer(const std::vector<devices::ActiveDevice>& active) {
    // The hook sets the device list directly, so a test decides which card machines count as in
    // use, whatever the configured rows say.
    ApiCaller as = caller;
    as.before_call = [active](api::RequestContext& ctx) { ctx.devices = active; };
    return as.get(api::read_access_overview, "/api/access");
  }
  json::Value overview(const std::vector<devices::ActiveDevice>& active) {
    auto r = answer(active);
    auto v = parsed(r);
    EXPECT_TRUE(v.find("ok") && v.find("ok")->boolean) << r.body;
    return v;
  }
  std::vector<devices::ActiveDevice> active() { return *devices::list_active_devices(db); }
  ApiCaller caller{t.path()};
};

TEST_F(OverviewRoutes, BuiltInGroupReachesEveryCardMachineInUseWithAllDoors) {
  // A is added first but has the higher node, so the expected order, b then a, shows sorting by
  // node. No group rows are added: the built-in group takes its devices from the list in use, each
  // with all doors, and the retired node 9 is left out.
  const std::string a = add_device("COM3", 2, "A");
  const std::string b = add_device("COM3", 1, "B");
  add_device("COM3", 9, "retired", "E", true);
  add_person(1);
  give_access(1, all_id());
  give_access(2, all_id());  // no person row: not counted
  auto r = answer(active());
  const std::string expected_group = R"({"id":)" + std::to_string(all_id()) +
                                     R"(,"name":"全部門（ALL）","builtin":"all","members":1,"devices":[")" + b +
                                     R"(",")" + a + R"("],"door_bits":{")" + b + R"(":65535,")" + a + R"(":65535}})";
  // rfind with position 0 is a prefix test. It pins the start of the body, including the member
  // order, and leaves the device list after it open.
  EXPECT_EQ(r.body.rfind(R"({"ok":true,"groups":[)" + expected_group + "],\"devices\":[", 0), 0u) << r.body;
}

TEST_F(OverviewRoutes, GroupsListTheirRowsBuiltInFirstAndEscaped) {
  const std::string live = add_device("h", 1, "live");
  const std::string old = add_device("h", 2, "old", "E", true);
  const auto g = add_group("say \"x\"");
  add_group_row(g, old, 3);
  add_group_row(g, live, 0);
  // The quotes in the group name would break the JSON if they were not escaped, so parsing the
  // answer is already part of the check.
  auto v = overview(active());
  const auto& groups = v.find("groups")->array;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].find("builtin")->text, "all");
  const auto& mine = groups[1];
  EXPECT_EQ(mine.find("name")->text, "say \"x\"");
  EXPECT_EQ(mine.find("builtin")->text, "");
  EXPECT_EQ(mine.find("members")->as_int64(), 0);
  ASSERT_EQ(mine.find("devices")->array.size(), 2u);
  EXPECT_EQ(mine.find("door_bits")->find(old)->as_int64(), 3);  // a retired card machine stays listed
  EXPECT_EQ(mine.find("door_bits")->find(live)->as_int64(), 0);
}

TEST_F(OverviewRoutes, CardMachinesAreListedInTheRoutersOrderEvenWithoutARow) {
  add_device("10.1.1.1:1621", 4, "Lift", "H", false, "電梯");
  // This update has no WHERE clause, so it must run before node 5 is added or that machine would
  // get the same area and direction.
  ASSERT_TRUE(db.run("UPDATE configured_devices SET power_saver=1,area='B1',direction='in'"));
  add_device("10.1.1.1:1621", 5, "Saver", "E");
  ASSERT_TRUE(db.run("UPDATE configured_devices SET power_saver=1 WHERE node=5"));
  // The list puts COM7 first although it has no configured row. The answer must keep this order
  // and fill in defaults for it: model E, direction single, and a name made from the node, 站號 12.
  std::vector<devices::ActiveDevice> given = {{"COM7", 12}, {"10.1.1.1:1621", 4}, {"10.1.1.1:1621", 5}};
  auto v = overview(given);
  const auto& list = v.find("devices")->array;
  ASSERT_EQ(list.size(), 3u);
  const std::string missing = json::dump(list[0]);
  EXPECT_EQ(missing, R"({"address":"COM7","area":"","direction":"single","door_name":"","key":"COM7@12","model":"E",)"
                     R"("name":"站號 12","node":12,"power_saver":false})");
  EXPECT_EQ(list[1].find("key")->text, "10.1.1.1:1621@4");
  EXPECT_EQ(list[1].find("model")->text, "H");
  EXPECT_EQ(list[1].find("area")->text, "B1");
  EXPECT_EQ(list[1].find("door_name")->text, "電梯");
  EXPECT_EQ(list[1].find("direction")->text, "in");
  EXPECT_TRUE(list[1].find("power_saver")->boolean);
  EXPECT_FALSE(list[2].find("power_saver")->boolean);  // only the H series saves power
  EXPECT_EQ(v.find("user_capacity")->as_int64(), 1023);  // an H-series machine is in use
}

TEST_F(OverviewRoutes, UserCapacityFollowsTheSettingUnlessAnHSeriesMachineIsInUse) {
  struct Case {
    const char* setting;  // nullptr: none
    int capacity;
  };
  // Being a number is not enough: 12000 falls back to 5000 just like "abc" or no setting at all,
  // while 10000 and 1023 are taken as they stand.
  for (const Case& c : {Case{nullptr, 5000}, Case{"10000", 10000}, Case{"12000", 5000}, Case{"abc", 5000},
                        Case{"1023", 1023}}) {
    ASSERT_TRUE(db.run("DELETE FROM app_settings WHERE key='user_capacity'"));
    if (c.setting) {
      ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('user_capacity',?1)", c.setting));
    }
    EXPECT_EQ(overview({}).find("user_capacity")->as_int64(), c.capacity) << (c.setting ? c.setting : "none");
  }
  // The last case left 1023, the same capacity that an H-series machine in use gives. Without this
  // delete the check below could not tell whether the retired H machine had lowered the number.
  ASSERT_TRUE(db.run("DELETE FROM app_settings WHERE key='user_capacity'"));
  add_device("x", 1, "retired H", "H", true);
  EXPECT_EQ(overview({}).find("user_capacity")->as_int64(), 5000);
}

TEST_F(OverviewRoutes, TimeZonesCarryTheirRetiredState) {
  ASSERT_TRUE(db.run("INSERT INTO time_zones(idx,name) VALUES(3,'c'),(1,'a')"));
  ASSERT_TRUE(db.run("INSERT INTO timezone_retired(idx) VALUES(3)"));
  auto r = answer({});
  // Zone 3 is inserted before zone 1, so this also checks the order by number. The closing "]}"
  // pins the zones as the last member of the answer.
  EXPECT_NE(r.body.find(R"("timezones":[{"idx":1,"name":"a","retired":false},{"idx":3,"name":"c","retired":true}]})"),
            std::string::npos)
      << r.body;
  // Read on this connection: a new one would create the table again.
  ASSERT_TRUE(db.exec("DROP TABLE timezone_retired"));
  auto unread = access_rights::access_overview_json(db, {});
  ASSERT_TRUE(unread) << unread.error().display();
  // Both zones are still stored, but without the retired table their state is unknown, so the list
  // is left empty instead of showing them without it.
  EXPECT_NE(http::document_text(*unread).find(R"("timezones":[]})"), std::string::npos);  // still an answer
}

TEST_F(OverviewRoutes, UnreadableGroupsFailTheAnswer) {
  add_group("g");
  ASSERT_TRUE(db.exec("DROP TABLE access_group_devices"));
  auto unread = access_rights::access_overview_json(db, {});
  ASSERT_FALSE(unread);
  EXPECT_NE(unread.error().display().find("access_group_devices"), std::string::npos) << unread.error().display();
  // The route opens its own connection, which would create the table again, so the drop has to be
  // repeated inside the call.
  drop_on_call(caller, "access_group_devices");
  auto r = caller.get(api::read_access_overview, "/api/access");
  EXPECT_FALSE(ok(r));
  EXPECT_FALSE(msg(r).empty());
}

class RuleImpact : public AccessDb {
 protected:
  // With `machines` card machines in current use.
  ApiReply impact(const std::string& query, std::size_t machines = 4) {
    ApiCaller caller(t.path());
    // Fills the list with copies of one device, since the answer reports just how many card
    // machines are in use.
    caller.before_call = [machines](api::RequestContext& ctx) {
      ctx.devices.assign(machines, devices::ActiveDevice{"COM1", 1});
    };
    return caller.get(api::count_rule_impact, "/api/access/rule-impact?" + query);
  }
  // Mode 0 means that the person may not pass. The second zone is written by a separate update
  // after give_access has made the row.
  void person(std::uint32_t u, const char* status, int mode, int zone, int zone2 = 0) {
    add_person(u, status);
    give_access(u, all_id(), mode, zone);
    ASSERT_TRUE(db.run("UPDATE user_access SET zone2=?2 WHERE user_no=?1", u, zone2));
  }
};

TEST_F(RuleImpact, CountsEmployedPeopleWhoMayPassInTheZone) {
  person(1, "active", 1, 5);
  person(2, "leave_pending", 2, 5);
  person(3, "leave_pending", 0, 5);  // may not pass
  person(4, "inactive", 1, 5);       // left
  person(5, "active", 1, 6, 5);      // only the second zone
  give_access(6, all_id(), 1, 5);    // settings without a person
  // Of the six set up above, just persons 1 and 2 count. No time zone row is stored in this test,
  // so the count works from the people's settings alone.
  auto r = impact("kind=timezone&idx=5");
  EXPECT_EQ(r.body, R"({"ok":true,"people":2,"devices":4})");
  EXPECT_EQ(impact("kind=timezone&idx=6", 0).body, R"({"ok":true,"people":1,"devices":0})");
}

TEST_F(RuleImpact, HolidayCountsPeopleWhoseZoneOpensOnHolidays) {
  ASSERT_TRUE(db.run("INSERT INTO time_zones(idx,holiday_pass) VALUES(5,1),(6,0)"));
  person(1, "active", 1, 5);
  person(2, "active", 3, 6);
  person(3, "active", 1, 0);  // zone 0 has no stored row
  person(4, "active", 0, 5);
  // For holidays idx is ignored, so 99 is no error. Person 1 alone counts: 2 is in a zone that is
  // closed on holidays, 3 has a zone without a row and 4 may not pass.
  EXPECT_EQ(impact("kind=holiday&idx=99").body, R"({"ok":true,"people":1,"devices":4})");
}

TEST_F(RuleImpact, RefusesAnUnknownKindOrAZoneOutsideTheTable) {
  struct Case {
    const char* query;
    const char* msg;
  };
  // 261 is 256 + 5, so a number cut down to eight bits would pass as zone 5. The kind must match
  // in letter case, and without a kind a valid idx does not help.
  const Case cases[] = {
      {"kind=timezone&idx=0", "時段索引須為 1~63"}, {"kind=timezone&idx=64", "時段索引須為 1~63"},
      {"kind=timezone", "時段索引須為 1~63"},       {"kind=timezone&idx=x", "時段索引須為 1~63"},
      {"kind=timezone&idx=261", "時段索引須為 1~63"}, {"idx=5", "規則類型無效"},
      {"kind=Holiday", "規則類型無效"},
  };
  for (const auto& c : cases) {
    auto r = impact(c.query);
    EXPECT_FALSE(ok(r)) << c.query;
    EXPECT_EQ(msg(r), c.msg) << c.query;
  }
}

// ---- access diagnosis ------------------------------------------------------------------------

class DiagnoseRoutes : public AccessDb {
 protected:
  ApiReply diagnose(const std::string& query, const ApiCaller& as) {
    return as.get(api::diagnose_access, "/api/access/diagnose?" + query);
  }
  ApiReply diagnose(const std::string& query) { return diagnose(query, caller); }
  ApiCaller caller{t.path()};
};

TEST_F(DiagnoseRoutes, InputIsCheckedInOrderBeforeAnyRead) {
  drop_on_call(caller, "users");  // a read would fail with another text
  struct Case {
    const char* query;
    // The order is person, door, time: when all three are bad, the person's text wins. The time
    // needs a T between date and time and must not carry seconds.
    const char* msg;
  } cases[] = {
      {"user_no=0&door=1&at=2025-06-30T08:00", "請選擇有效的人員"},
      {"user_no=65536&door=1&at=2025-06-30T08:00", "請選擇有效的人員"},
      {"user_no=abc&door=1&at=2025-06-30T08:00", "請選擇有效的人員"},
      {"door=1&at=2025-06-30T08:00", "請選擇有效的人員"},
      {"user_no=7&door=0&at=2025-06-30T08:00", "門位須為 1~16"},
      {"user_no=7&door=17&at=2025-06-30T08:00", "門位須為 1~16"},
      {"user_no=7&at=2025-06-30T08:00", "門位須為 1~16"},
      {"user_no=0&door=0&at=x", "請選擇有效的人員"},
      {"user_no=7&door=1&at=2025-06-30T08:00:00", "時間格式無效"},
      {"user_no=7&door=1&at=2025-06-30%2008:00", "時間格式無效"},
      {"user_no=7&door=1", "時間格式無效"},
  };
  for (const auto& c : cases) {
    auto r = diagnose(c.query);
    EXPECT_EQ(r.body, std::string(R"({"ok":false,"msg":")") + c.msg + R"("})") << c.query;
  }
}

TEST_F(DiagnoseRoutes, AnswerKeepsItsMemberOrder) {
  const std::string key = add_device("COM3", 1, "A");
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,employment_status) VALUES(7,'王小明','active')"));
  give_access(7, all_id(), 0, 0);
  // Month, day and hour are sent without leading zeros. They are accepted, and the answer gives
  // the time back in full as 2025-06-30T08:05.
  auto r = diagnose("user_no=7&device=COM3%401&door=16&at=2025-6-30T8:05");
  EXPECT_EQ(r.status, http::kStatusOk);
  // The whole body is compared as text because parsing would lose the member order. Mode 0 makes
  // the second item "blocked", and that item alone leads to advice; the "unknown" items add none.
  // Door 16 passes the group check because the built-in group opens all doors.
  EXPECT_EQ(r.body,
            R"({"ok":true,"user_no":7,"name":"王小明","device":"COM3@1","door":16,"at":"2025-06-30T08:05","items":[)"
            R"({"status":"ok","label":"任職狀態","detail":"主機資料為在職"},)"
            R"({"status":"blocked","label":"通行模式","detail":"主機設定為不可通行"},)"
            R"({"status":"ok","label":"憑證設定","detail":"主機有符合通行模式的憑證欄位；實際卡片／密碼是否可用無法由此確認"},)"
            R"({"status":"ok","label":"有效期限","detail":"主機未啟用到期日"},)"
            R"({"status":"unknown","label":"通行時段","detail":"人員使用時段索引 0，系統沒有可判讀的時段資料"},)"
            R"({"status":"ok","label":"門組","detail":"主機門組設定包含所選門位（實體門位對應仍須現場確認）"},)"
            R"({"status":"unknown","label":"卡機資料一致性","detail":"沒有此人員的讀回記錄；卡機目前內容無法確認"},)"
            R"({"status":"unknown","label":"最近拒絕事件","detail":"所選時間前沒有可關聯的拒絕事件，或事件尚未收取"}],)"
            R"("conclusion":"通行設定取自目前主機資料；所選時間用於時段與事件查找。結果只代表主機設定推論，卡機實際判斷與門鎖結果無法由本次唯讀診斷確認",)"
            R"("advice":[{"cause":"王小明 目前設為不可通行。",)"
            R"("todo":"若王小明應該能進出：到人員頁把通行狀態改為可通行，儲存後按「同步卡機」。","fix":"person","id":0,"name":""}]})");
  EXPECT_EQ(key, "COM3@1");
}

TEST_F(DiagnoseRoutes, AFailedReadAnswersTheDatabaseError) {
  drop_on_call(caller, "user_access");
  auto v = parsed(diagnose("user_no=7&door=1&at=2025-06-30T08:00"));
  EXPECT_FALSE(v.find("ok")->boolean);
  // Here the database's own text reaches the caller with status 200, so it names the lost table,
  // unlike the fixed text of the time zone list.
  EXPECT_NE(v.find("msg")->text.find("user_access"), std::string::npos) << v.find("msg")->text;
}

TEST_F(DiagnoseRoutes, BothRoutesNeedTheAccessPermission) {
  ApiCaller people = caller;
  // The account has other permissions but not the one for access, so this tests the permission
  // itself and not a caller without rights. The refusal has status 403, so the raw body is
  // compared.
  people.permissions = {"people", "devices"};
  const std::string refused = R"({"ok":false,"msg":"需要門禁管理權限"})";
  for (const ApiReply& r : {diagnose("user_no=7&door=1&at=2025-06-30T08:00", people),
                            people.get(api::list_diagnosis_options, "/api/access/diagnose-options")}) {
    EXPECT_EQ(r.status, http::kStatusForbidden);
    EXPECT_EQ(r.body, refused);
  }
}

TEST_F(DiagnoseRoutes, OptionsListEveryPersonAndTheRoutersCardMachines) {
  add_person(9);
  add_person(3);
  // A person without a name must still be listed, with an empty string and not null. Person 9 was
  // added first, so the expected order also shows sorting by number.
  ASSERT_TRUE(db.run("UPDATE users SET name=NULL WHERE user_no=9"));
  const std::string named = add_device("COM3", 2, "大門");
  ApiCaller as = caller;
  as.before_call = [](api::RequestContext& ctx) {
    // COM4 node 5 has no configured row, yet it is offered under the name made from its node and
    // is not marked as retired.
    ctx.devices = {devices::ActiveDevice{"COM3", 2}, devices::ActiveDevice{"COM4", 5}};
  };
  EXPECT_EQ(as.get(api::list_diagnosis_options, "/api/access/diagnose-options").body,
            R"({"ok":true,"people":[{"user_no":3,"name":"p3"},{"user_no":9,"name":""}],"devices":[)"
            R"({"key":"COM3@2","name":"大門","node":2,"retired":false},{"key":"COM4@5","name":"站號 5","node":5,"retired":false}]})");
  EXPECT_EQ(named, "COM3@2");
}

// ---- through the router ----------------------------------------------------------------------

class AccessThroughRouter : public router_test::RouterServer {
 protected:
  // The server is started before the first administrator is set up, and that session supplies the
  // cookie and token for the signed requests. The card machine is written straight to the server's
  // database, and with no before_call hook here the router itself has to find it.
  void SetUp() override {
    RouterServer::SetUp();
    start();
    const Session admin = set_up_first_admin();
    ASSERT_FALSE(admin.csrf.empty());
    cookie = admin.cookie;
    csrf = admin.csrf;
    auto db = schema::open_db(temp.path());
    ASSERT_TRUE(db->run("INSERT INTO configured_devices(device_key,address,node,name) VALUES('COM3@1','COM3',1,'A')"));
  }
  testing_support::HttpReply post_signed(const std::string& target, const std::string& body) {
    // Posts carry the session cookie and the CSRF token, while the signed GET below sends the
    // cookie alone. Each header line must end with its own line break.
    return post(target, body, "Cookie: " + cookie + "\r\nX-CSRF-Token: " + csrf + "\r\n");
  }
  testing_support::HttpReply get_signed(const std::string& target) {
    return get(target, "Cookie: " + cookie + "\r\n");
  }
  std::string cookie, csrf;
};

TEST_F(AccessThroughRouter, RoutesAnswerSignedInRequestsAndRefuseOthers) {
  EXPECT_EQ(get("/api/access").body, R"({"ok":false,"msg":"請先登入"})");

  auto saved = post_signed("/api/timezone/save", std::string("idx=2&name=day&days=") + kWeekdays);
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"時段已儲存在電腦；須套用至卡機"})");
  EXPECT_NE(get_signed("/api/timezones").body.find(R"("idx":2,"name":"day")"), std::string::npos);

  auto group = json::parse(post_signed("/api/access/group/save", "name=g&devices=COM3%401&doors%3ACOM3%401=6").body);
  ASSERT_TRUE(group && group->find("id")) << "no group";
  const std::string id = group->find("id")->text;
  auto overview = get_signed("/api/access");
  EXPECT_NE(overview.body.find(R"("door_bits":{"COM3@1":6})"), std::string::npos) << overview.body;
  EXPECT_NE(overview.body.find(R"("key":"COM3@1")"), std::string::npos) << overview.body;
  // The single device is the COM3 row from SetUp, which shows that the router fills the device
  // list. No person has been registered, so nobody is affected.
  EXPECT_EQ(get_signed("/api/access/rule-impact?kind=timezone&idx=2").body, R"({"ok":true,"people":0,"devices":1})");
  // An unknown person number in the valid range is not refused. The diagnosis answers with a
  // blocked item saying that the person was not found.
  EXPECT_NE(get_signed("/api/access/diagnose?user_no=5&device=COM3%401&door=1&at=2025-06-30T08:00")
                .body.find(R"({"status":"blocked","label":"人員","detail":"找不到此人員"})"),
            std::string::npos);
  EXPECT_NE(get_signed("/api/access/diagnose-options").body.find(R"({"key":"COM3@1","name":"A","node":1,"retired":false})"),
            std::string::npos);

  auto added = post_signed("/api/access/group/add-device", "group_id=" + id + "&device=COM3%401");
  EXPECT_EQ(added.body, R"({"ok":true,"msg":"已把「A」加入門組「g」。還沒寫到卡機，請按「同步卡機」。"})");
  EXPECT_EQ(post_signed("/api/access/group/delete", "id=" + id).body, R"({"msg":"門組已刪除","ok":true,"users":[]})");

  auto db = schema::open_db(temp.path());
  // Matches targets that end in this group's number. Adding the device was audited under the
  // device key, so the deletion is the one row found.
  auto rows = db->query_rows("SELECT action,outcome FROM auth_audit WHERE target LIKE '%' || ?1 ORDER BY id", "門組 #" + id);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0][0].s, "group_delete");
  // The deletion leaves a second audit row whose target is the route's path. Handlers called
  // directly do not leave it, as the delete test above counts one row for each deletion.
  EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM auth_audit WHERE action='result' AND target='/api/access/group/delete'"),
            1);
}

}  // namespace
