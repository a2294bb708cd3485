// The members console routes on a real database and a simulated card machine: issuing a pass
// onto the card machine, the changes to a pass and their refusals, share links, the settings,
// the member list's counters and the visit report.
#include <gtest/gtest.h>

#include <thread>

#include "api/member_routes.h"
#include "base/json.h"
#include "jobs/jobs_fixture.h"
#include "members/member_records.h"
#include "members/member_settings.h"
#include "platform/clock.h"
#include "protocol/persons.h"
#include "support/api_call.h"

namespace {

namespace json = base::json;
using testing_support::form_encode;

// Each test gets its own database, a caller for the handlers and a clock that stands still, so end
// dates and refusals come out the same on any day. Tests that need a card machine start a
// simulator themselves and register it through target_device.
class MemberRoutes : public ::testing::Test {
 public:
  jobs_test::Site site;
  testing_support::ApiCaller caller{site.path};
  // Late in the evening on purpose of the sums below: a pass of three hours from here ends on the
  // next day. A test may assign a new time at any point.
  platform::WallTime now_at = platform::from_local({2026, 3, 10, 22, 30, 0});

  // The hook reads now_at on each call, so a test moves the clock by changing that field and need
  // not set the hook again.
  void SetUp() override {
    platform::set_wall_clock_for_tests([this] { return now_at; });
  }
  // Both hooks outlive the test. The clock hook points to this fixture, so leaving it in place
  // would let later code read an object that is gone.
  void TearDown() override {
    platform::set_wall_clock_for_tests({});
    api::set_member_share_target_for_tests({});
  }

  // Calls the handler directly, so the same made-up path does for all of them. An answer that is
  // not JSON throws, because there would be no value to return, and the test framework reports
  // that as a failure.
  json::Value post(api::Handler h, const std::string& body) {
    auto reply = caller.post(h, "/api/members/x", body);
    EXPECT_EQ(reply.status, "200 OK");
    auto v = json::parse(reply.body);
    if (!v) throw std::runtime_error(reply.body);
    return *v;
  }
  json::Value get(api::Handler h, const std::string& query) {
    auto v = json::parse(caller.get(h, "/api/members/x?" + query).body);
    if (!v) throw std::runtime_error("not JSON");
    return *v;
  }
  static std::string msg(const json::Value& v) { return v.find("msg") ? v.find("msg")->text : "<no msg>"; }
  // Needs an answer that has the ok field; unlike msg it has no fallback.
  static bool ok(const json::Value& v) { return v.find("ok")->boolean; }

  // Issues a pass and returns its user number, or 0 if the answer has none. The check is an EXPECT
  // because an ASSERT can't be used in a function that returns a value.
  std::uint32_t issue(const std::string& name, const std::string& extra = "&plan=month") {
    const json::Value v = post(api::issue_member_pass, "name=" + form_encode(name) + extra);
    EXPECT_TRUE(ok(v)) << msg(v);
    return static_cast<std::uint32_t>(v.find("user_no")->as_int64().value_or(0));
  }
  // Registers node 1 of the simulator and ticks it as a target for passes; without the tick a pass
  // is stored but not sent. It returns the endpoint and not the device key, since draining and
  // reading back need the endpoint.
  std::string target_device(sim::Simulator& line) {
    const std::string key = site.add_device(line.tcp_endpoint(), 1);
    site.run("UPDATE configured_devices SET apply_target=1 WHERE device_key=?1", key);
    return line.tcp_endpoint();
  }
};

// Follows one pass from the form through the database and the queue to the person record held by
// the simulated machine.
TEST_F(MemberRoutes, IssuePutsAQrOnlyCardWithItsEndDateOnTheCardMachine) {
  sim::Simulator line{sim::options_with({{1, sim::Series::E}})};
  const std::string endpoint = target_device(line);
  const json::Value v = post(api::issue_member_pass, "name=" + form_encode(" 王小明 ") + "&phone=0912&plan=month");
  ASSERT_TRUE(ok(v)) << msg(v);
  const auto user_no = static_cast<std::uint32_t>(*v.find("user_no")->as_int64());
  EXPECT_TRUE(v.find("job")->as_int64());
  // A month is 30 days with the first day counted: 22 days from March 10 to 31 and 8 in April.
  EXPECT_EQ(v.find("until")->text, "2026-04-08");
  // Compares the part before the full-width semicolon; the part after it tells how the card
  // machine was reached and is checked separately.
  EXPECT_EQ(msg(v).substr(0, msg(v).find("；")), "已發給 王小明（#" + std::to_string(user_no) + "），月會員到 2026-04-08");
  EXPECT_NE(msg(v).find("已排入 1 台"), std::string::npos) << msg(v);

  const std::int64_t card = site.count("SELECT card_tag FROM users WHERE user_no=?1", user_no);
  // The upper 16 bits of an issued card number start at 65000. The same check after a reissue
  // shows that new cards keep to this range.
  EXPECT_GE(card >> 16, 65000);
  EXPECT_EQ(site.text("SELECT person_kind||'|'||alias||'|'||employment_start FROM users WHERE user_no=?1", user_no),
            "member|王小明|2026-03-10");
  // A pass counted in days leaves valid_until empty. Its end date goes to the card machine's
  // expiry instead, as the record read back below shows.
  EXPECT_EQ(site.text("SELECT plan_id||'|'||COALESCE(valid_until,'-') FROM member_profiles WHERE user_no=?1", user_no),
            "month|-");
  EXPECT_EQ(site.text("SELECT phone FROM legacy_user_profiles WHERE user_no=?1", user_no), "0912");
  EXPECT_EQ(site.text("SELECT outcome FROM auth_audit WHERE action='member_issue'"), "month until 2026-04-08");
  // The record reaches the simulator when the queue is drained, so reading it back before this
  // step would find nothing new.
  site.drain(endpoint);
  auto held = protocol::read_person_records(endpoint, 1, static_cast<std::uint16_t>(user_no), 1);
  ASSERT_TRUE(held && held->size() == 1);
  // Compares the lower 16 bits of the card number. The next two lines read the access mode from
  // bits 6 and 7 of the flags, where 1 means admitted, and the expiry as year without the century,
  // month and day.
  EXPECT_EQ((*held)[0].card_tag & 0xFFFF, card & 0xFFFF);
  EXPECT_EQ(((*held)[0].flags >> 6) & 3, 1);
  EXPECT_EQ((*held)[0].expire, (std::array<std::uint8_t, 3>{26, 4, 8}));
}

// Checks the refusals for bad fields, then a pass that is stored while no card machine is ticked.
TEST_F(MemberRoutes, IssueRefusalsAndPassesWithoutATickedCardMachine) {
  struct Case {
    std::string body, want;
  };
  // Each body breaks one rule. The name is two encoded spaces and so empty after trimming, the
  // phone has 31 digits, the start date lies one day before the fixed clock, and 73 hours is one
  // above the limit.
  const Case cases[] = {
      {"name=%20%20&plan=month", "姓名必填（40 字內）"},
      {"name=a&phone=" + std::string(31, '1') + "&plan=month", "電話太長"},
      {"name=a&plan=1h", "找不到這個方案，或方案已停用"},
      {"name=a&plan=month&start=2026-03-09", "開始日不能早於今天"},
      {"name=a&plan=month&start=2026%2F03%2F11", "開始日格式須為 YYYY-MM-DD"},
      {"name=a&plan=month&term=hours&hours=73", "小時要在 1～72"},
  };
  for (const Case& c : cases) EXPECT_EQ(msg(post(api::issue_member_pass, c.body)), c.want) << c.body;
  // Each of these characters takes three bytes in UTF-8, so the name of 40 is 120 bytes long. That
  // it is accepted below proves that the limit counts characters.
  std::string forty, forty_one;
  for (int i = 0; i < 40; ++i) forty += "會";
  forty_one = forty + "會";
  EXPECT_EQ(msg(post(api::issue_member_pass, "name=" + form_encode(forty_one) + "&plan=day")), "姓名必填（40 字內）");

  // No card machine ticked: stored, and the answer says why it did not reach one.
  const json::Value v = post(api::issue_member_pass, "name=" + form_encode(forty) + "&plan=month&term=hours&hours=3h");
  ASSERT_TRUE(ok(v)) << msg(v);
  EXPECT_TRUE(v.find("job")->is_null());
  EXPECT_EQ(v.find("queued")->as_int64(), 0);
  EXPECT_EQ(v.find("until")->text, "2026-03-11 01:30");
  EXPECT_TRUE(msg(v).ends_with("；尚未寫入卡機：尚未勾選要套用的卡機；請在「同步卡機」頁勾選目標卡機")) << msg(v);
  const auto user_no = *v.find("user_no")->as_int64();
  // The short name for the card machine is cut down from the 40 characters entered.
  EXPECT_EQ(site.text("SELECT alias FROM users WHERE user_no=?1", user_no), "會會會會會會會會");
  // An hourly pass has an end within a day, so its exact moment is stored here, unlike the monthly
  // pass whose field stays empty.
  EXPECT_EQ(site.text("SELECT valid_until FROM member_profiles WHERE user_no=?1", user_no), "2026-03-11 01:30:00");
}

// Tries the ways an extension can be refused, then one by date and one by exact moment, and checks
// that a blocked member is let in again.
TEST_F(MemberRoutes, ExtendRestoresAccessAndRefusesWhatItCannotStore) {
  sim::Simulator line{sim::options_with({{1, sim::Series::E}})};
  const std::string endpoint = target_device(line);
  const std::uint32_t u = issue("李四");
  site.drain(endpoint);
  // Sets the access mode to 0, the state that a revoked member has, so that the extension has
  // something to restore.
  site.run("UPDATE user_access SET mode=0 WHERE user_no=?1", u);
  const std::string who = "user_no=" + std::to_string(u);

  // A value with a time of day is not taken as a date unless term=until comes with it, so this
  // reads as if no new end was given. The same moment works further down with that field.
  EXPECT_EQ(msg(post(api::extend_member_pass, who + "&until=2026-12-01%2021%3A30")), "請選方案或填新的到期日");
  EXPECT_EQ(msg(post(api::extend_member_pass, who + "&until=2026-03-09")), "新的到期日不能早於今天");
  EXPECT_EQ(msg(post(api::extend_member_pass, who + "&until=2026%2F05%2F01")), "到期日格式須為 YYYY-MM-DD");
  EXPECT_EQ(msg(post(api::extend_member_pass, who)), "請選方案或填新的到期日");
  EXPECT_EQ(msg(post(api::extend_member_pass, "user_no=0&until=2027-01-01")), "會員編號無效");
  EXPECT_EQ(msg(post(api::extend_member_pass, "user_no=abc&until=2027-01-01")), "會員編號無效");

  // %2B is an encoded plus sign, and a user number written with a plus is accepted.
  const json::Value v = post(api::extend_member_pass, "user_no=%2B" + std::to_string(u) + "&until=2027-01-31");
  ASSERT_TRUE(ok(v)) << msg(v);
  EXPECT_TRUE(msg(v).starts_with("#" + std::to_string(u) + " 已延長到 2027-01-31；")) << msg(v);
  // Mode 1 shows that the extension also gave access back, and the year is stored as 27. The drain
  // and read-back that follow prove the same for the machine.
  EXPECT_EQ(site.text("SELECT mode||'|'||expire_y||'-'||expire_m||'-'||expire_d FROM user_access WHERE user_no=?1", u),
            "1|27-1-31");
  site.drain(endpoint);
  auto held = protocol::read_person_records(endpoint, 1, static_cast<std::uint16_t>(u), 1);
  ASSERT_TRUE(held && held->size() == 1);
  EXPECT_EQ(((*held)[0].flags >> 6) & 3, 1);
  EXPECT_EQ((*held)[0].expire, (std::array<std::uint8_t, 3>{27, 1, 31}));

  const json::Value moment = post(api::extend_member_pass, who + "&term=until&until=2026-12-01T21%3A30");
  ASSERT_TRUE(ok(moment)) << msg(moment);
  EXPECT_EQ(site.text("SELECT valid_until FROM member_profiles WHERE user_no=?1", u), "2026-12-01 21:30:00");
  // A member without an access row has nothing to extend, so the route refuses and sends the
  // operator to the people page.
  site.run("DELETE FROM user_access WHERE user_no=?1", u);
  EXPECT_EQ(msg(post(api::extend_member_pass, who + "&until=2027-01-31")), "這位會員還沒有通行設定，請到人員頁設定門組");
  site.add_person(5, 77);
  EXPECT_EQ(msg(post(api::extend_member_pass, "user_no=5&until=2027-01-31")), "#5 不是會員");
}

// Takes one member through a new card, revocation and removal, with a second member who has
// expired but may not be removed yet.
TEST_F(MemberRoutes, ReissueRevokeAndRecycle) {
  sim::Simulator line{sim::options_with({{1, sim::Series::E}})};
  const std::string endpoint = target_device(line);
  const std::uint32_t u = issue("陳五");
  const std::string who = "user_no=" + std::to_string(u);
  const std::int64_t old_card = site.count("SELECT card_tag FROM users WHERE user_no=?1", u);
  ASSERT_TRUE(ok(post(api::reissue_member_pass, who)));
  const std::int64_t new_card = site.count("SELECT card_tag FROM users WHERE user_no=?1", u);
  EXPECT_NE(new_card, old_card);
  EXPECT_GE(new_card >> 16, 65000);

  // A made-up hash is enough here, as revoking has to find the links by user number.
  site.run("INSERT INTO member_share_links(token_hash,user_no) VALUES('h',?1)", u);
  const json::Value revoked = post(api::revoke_member_pass, who);
  ASSERT_TRUE(ok(revoked)) << msg(revoked);
  EXPECT_TRUE(msg(revoked).starts_with("#" + std::to_string(u) + " 已撤銷；"));
  EXPECT_EQ(site.count("SELECT mode FROM user_access WHERE user_no=?1", u), 0);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM member_share_links WHERE revoked_at IS NULL"), 0);
  site.drain(endpoint);
  auto held = protocol::read_person_records(endpoint, 1, static_cast<std::uint16_t>(u), 1);
  ASSERT_TRUE(held && held->size() == 1);
  // The machine still holds the person but with mode 0: revoking blocks the record and does not
  // delete it.
  EXPECT_EQ(((*held)[0].flags >> 6) & 3, 0);

  // Expired yesterday: recycling waits for the recycle days; a revoked member goes at once.
  const std::uint32_t expired = issue("林六");
  // Puts the end on the day before the fixed clock. One day is short of the seven to wait, so the
  // member stays.
  site.run("UPDATE user_access SET expire_y=26,expire_m=3,expire_d=9 WHERE user_no=?1", expired);
  EXPECT_EQ(msg(post(api::recycle_member_pass, "user_no=" + std::to_string(expired))),
            "#" + std::to_string(expired) + " 還不能回收：要先撤銷，或到期滿 7 天");
  // This member's pass would run until April; having been revoked is enough for removal without a
  // wait.
  const json::Value recycled = post(api::recycle_member_pass, who);
  EXPECT_TRUE(ok(recycled)) << msg(recycled);
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM users WHERE user_no=?1", u), 0);
  // The refused attempt on the other member leaves no entry.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_audit WHERE action='member_recycle'"), 1);
}

// Links are tried with no address, a remote address and a local one, and then with sharing turned
// off and with a revoked member. Refusals must leave the table of links unchanged.
TEST_F(MemberRoutes, ShareMakesOneLiveLinkAndRefusesBeforeMakingAny) {
  const std::uint32_t u = issue("王小明");
  const std::string who = "user_no=" + std::to_string(u);
  // The stand-in share address offers none.
  EXPECT_EQ(msg(post(api::share_member_pass, who)),
            "這台主機目前沒有可以分享的網址；請開遠端網址，或改用「下載圖片」");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM member_share_links"), 0);

  // Replaces the lookup of the share address, so the test decides what kind of address the route
  // sees. TearDown takes it out again.
  api::set_member_share_target_for_tests(
      [](db::Db&) { return cloud::ShareTarget{.url = "https://remote.example/", .kind = "remote"}; });
  const json::Value first = post(api::share_member_pass, who);
  ASSERT_TRUE(ok(first)) << msg(first);
  EXPECT_EQ(msg(first), "連結已建立；舊的連結已失效");
  const std::string url = first.find("url")->text;
  ASSERT_TRUE(url.starts_with("https://remote.example/q/")) << url;
  // The token is the last 32 characters of the link. The page lookup takes this token, while the
  // table holds a hash, so a search for the token itself finds no row.
  const std::string token1 = url.substr(url.size() - 32);
  EXPECT_TRUE(members::member_share_page(site.db, token1, std::chrono::year{2026} / 3 / 10));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM member_share_links WHERE token_hash=?1", token1), 0);  // hash only

  const json::Value second = post(api::share_member_pass, who);
  const std::string token2 = second.find("url")->text.substr(second.find("url")->text.size() - 32);
  EXPECT_NE(token1, token2);
  // Making the second link ended the first: its page no longer opens, and the new one does.
  EXPECT_FALSE(members::member_share_page(site.db, token1, std::chrono::year{2026} / 3 / 10));
  EXPECT_TRUE(members::member_share_page(site.db, token2, std::chrono::year{2026} / 3 / 10));

  api::set_member_share_target_for_tests(
      [](db::Db&) { return cloud::ShareTarget{.url = "https://10.0.0.5:8443/", .kind = "lan"}; });
  EXPECT_TRUE(msg(post(api::share_member_pass, who)).starts_with("連結已建立，但這是內網網址：會員要連同一個網路才打得開。"));

  // Starts from the default settings and changes one switch, so the refusal can have no other
  // cause in the settings.
  base::json::Value s = members::default_member_settings();
  s.object["share_link"] = false;
  site.run("INSERT OR REPLACE INTO app_settings(key,value) VALUES('member_settings_v1',?1)", json::dump(s));
  const std::int64_t links = site.count("SELECT COUNT(*) FROM member_share_links");
  EXPECT_EQ(msg(post(api::share_member_pass, who)), "分享連結已在會員設定關閉；請改用下載圖片");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM member_share_links"), links);
  // Back to the defaults. Otherwise the next call would be refused for the setting before it came
  // to the revoked member.
  site.run("DELETE FROM app_settings WHERE key='member_settings_v1'");
  site.run("UPDATE user_access SET mode=0 WHERE user_no=?1", u);
  EXPECT_EQ(msg(post(api::share_member_pass, who)), "這位會員已撤銷，先延長恢復再分享");
}

// Two requests run at the same time on one database and must end up with different card numbers.
TEST_F(MemberRoutes, TwoIssuesAtOnceNeverShareACard) {
  // The second thread gets a caller of its own, so the threads share the database file but not the
  // fixture's caller. That is also why it posts by itself and does not use issue.
  testing_support::ApiCaller other{site.path};
  // Sized before the threads start, so each writes its own element and the vector never has to
  // grow.
  std::vector<std::uint32_t> made(2);
  std::thread a([&] { made[0] = issue("甲"); });
  std::thread b([&] {
    auto v = json::parse(other.post(api::issue_member_pass, "/api/members/issue", "name=" + form_encode("乙") + "&plan=day").body);
    made[1] = v && v->find("user_no") ? static_cast<std::uint32_t>(*v->find("user_no")->as_int64()) : 0;
  });
  // Both threads must end before the results are read, and a 0 in either place means that no pass
  // was made.
  a.join();
  b.join();
  ASSERT_NE(made[0], 0u);
  ASSERT_NE(made[1], 0u);
  EXPECT_EQ(site.count("SELECT COUNT(DISTINCT card_tag) FROM users WHERE person_kind='member'"), 2);
}

// Reads the default settings, tries payloads that are refused, and then saves a valid change and
// reads it back.
TEST_F(MemberRoutes, SettingsReadAndSave) {
  const json::Value read = get(api::show_member_settings, "");
  EXPECT_FALSE(read.find("antipassback_ready")->boolean);
  EXPECT_TRUE(read.find("can_edit")->boolean);
  EXPECT_EQ(read.find("settings")->find("plans")->array.size(), 6u);
  // With the people permission alone the settings can still be read, but the answer says they
  // can't be edited.
  caller.permissions = {"people"};
  EXPECT_FALSE(get(api::show_member_settings, "").find("can_edit")->boolean);

  EXPECT_EQ(msg(post(api::save_member_settings, "")), "設定格式不對");
  EXPECT_EQ(msg(post(api::save_member_settings, "payload=" + form_encode("{\"terms\":"))), "設定格式不對");
  base::json::Value s = members::default_member_settings();
  // Out of range by more than a month. The same document with 3 days is accepted next, so the
  // number of days was the one thing wrong with it.
  s.object["recycle_days"] = 400;
  EXPECT_EQ(msg(post(api::save_member_settings, "payload=" + form_encode(json::dump(s)))), "可回收天數要在 0～365 天");
  s.object["recycle_days"] = 3;
  const json::Value saved = post(api::save_member_settings, "payload=" + form_encode(json::dump(s)));
  ASSERT_TRUE(ok(saved)) << msg(saved);
  EXPECT_EQ(msg(saved), "會員設定已儲存");
  EXPECT_EQ(saved.find("settings")->find("plans")->array[0].find("hours")->as_int64(), 0);
  EXPECT_EQ(get(api::show_member_settings, "").find("settings")->find("recycle_days")->as_int64(), 3);
  // The three refused saves leave no entry, so the count stays at one.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM auth_audit WHERE action='member_settings_save' "
                       "AND target='member_settings_v1'"),
            1);
}

// Builds 27 members with known end times and visits, then checks the counters, the filters, the
// search and the visit report against them.
TEST_F(MemberRoutes, ListCountersAndVisits) {
  // Moved to the early afternoon so that one pass can have ended a minute ago and another can end
  // in half an hour, both on the same day.
  now_at = platform::from_local({2026, 3, 10, 14, 0, 0});
  const std::uint32_t ended = issue("時數", "&plan=month&term=hours&hours=1");
  // Sets the end directly, one minute before the fixed time. The pass issued next ends at 14:30
  // and so counts as ending within the hour.
  site.run("UPDATE member_profiles SET valid_until='2026-03-10 13:59:00' WHERE user_no=?1", ended);
  const std::uint32_t soon = issue("快到", "&plan=month&term=hours&hours=1");
  site.run("UPDATE member_profiles SET valid_until='2026-03-10 14:30:00' WHERE user_no=?1", soon);
  // More visitors than the list of today's visitors can show: the counter says 25 while the list
  // stops at 20.
  std::vector<std::uint32_t> visitors;
  for (int i = 0; i < 25; ++i) visitors.push_back(issue("訪客" + std::to_string(i), "&plan=year"));
  for (std::uint32_t v : visitors)
    site.run("INSERT INTO access_events(node,event_time,user_no,func_code) VALUES(1,'2026-03-10 09:00:00',?1,11)", v);
  // Three events on the day before for the first visitor, two with code 11 and one with code 1.
  // The report below counts two swipes on one day, so the code 1 event is not a visit.
  site.run("INSERT INTO access_events(node,event_time,user_no,func_code) VALUES(1,'2026-03-09 09:00:00',?1,11),"
           "(1,'2026-03-09 10:00:00',?1,11),(1,'2026-03-09 11:00:00',?1,1)",
           visitors[0]);

  // The counters describe the whole member list, so a filter or a search must not change them.
  const std::string counts_all = json::dump(*get(api::list_member_passes, "").find("counts"));
  for (const std::string q : {"filter=active", "filter=none", "filter=expired&q=x", "q=%2312", "filter=recyclable"})
    EXPECT_EQ(json::dump(*get(api::list_member_passes, q).find("counts")), counts_all) << q;
  const json::Value all = get(api::list_member_passes, "");
  const json::Value& counts = *all.find("counts");
  EXPECT_EQ(counts.find("all")->as_int64(), 27);
  EXPECT_EQ(counts.find("expired")->as_int64(), 1);
  EXPECT_EQ(counts.find("within_hour")->as_int64(), 1);
  EXPECT_EQ(counts.find("today")->as_int64(), 25);
  ASSERT_EQ(all.find("today_visitors")->array.size(), 20u);
  EXPECT_EQ(all.find("today_visitors")->array[0].find("user_no")->as_int64(), visitors[0]);
  const json::Value expired = get(api::list_member_passes, "filter=expired");
  ASSERT_EQ(expired.find("members")->array.size(), 1u);
  EXPECT_EQ(expired.find("members")->array[0].find("user_no")->as_int64(), ended);
  EXPECT_TRUE(get(api::list_member_passes, "filter=none").find("members")->array.empty());
  // %23 is an encoded #, which asks for a user number. The member with that number must come
  // first, even if other members match too.
  const std::string hash_query = "q=%23" + std::to_string(visitors[3]);
  const json::Value found = get(api::list_member_passes, hash_query);
  ASSERT_GE(found.find("members")->array.size(), 1u);
  EXPECT_EQ(found.find("members")->array[0].find("user_no")->as_int64(), visitors[3]);
  // Members come in the order of their issue here, so after the two hourly passes the third is the
  // first visitor.
  const json::Value& first = all.find("members")->array[2];
  // Visits are counted by day: three swipes on March 9 and 10 make two.
  EXPECT_EQ(first.find("month_visits")->as_int64(), 2);
  EXPECT_EQ(first.find("last_visit")->text, "2026-03-10 09:00:00");

  const json::Value visits = get(api::report_member_visits, "from=2026-03-09&to=2026-03-09");
  ASSERT_TRUE(ok(visits)) << msg(visits);
  EXPECT_EQ(visits.find("visited")->as_int64(), 1);
  const json::Value& top = visits.find("members")->array[0];
  EXPECT_EQ(top.find("user_no")->as_int64(), visitors[0]);
  EXPECT_EQ(top.find("swipes")->as_int64(), 2);
  EXPECT_EQ(top.find("days")->as_int64(), 1);
  // 367 days with both ends counted: 365 in 2026 and two in 2027. One more day is refused in the
  // next check.
  EXPECT_TRUE(ok(get(api::report_member_visits, "from=2026-01-01&to=2027-01-02")));
  EXPECT_EQ(msg(get(api::report_member_visits, "from=2026-01-01&to=2027-01-03")),
            "日期範圍要在 1～367 天內，且結束日不能早於開始日");
  EXPECT_EQ(msg(get(api::report_member_visits, "from=2026-01-02&to=2026-01-01")),
            "日期範圍要在 1～367 天內，且結束日不能早於開始日");
  EXPECT_EQ(msg(get(api::report_member_visits, "from=2026-01-02")), "請填開始與結束日期");
}

}  // namespace
