// The home page's answer: which members each kind of account gets through the real server, the
// feed's sources, order, limit and tones, and the account's own section.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "access/door_groups.h"
#include "api/home_routes.h"
#include "auth/groups.h"
#include "auth/sessions.h"
#include "base/json.h"
#include "home/home_overview.h"
#include "home/overview_me.h"
#include "platform/clock.h"
#include "protocol/exchange.h"
#include "router/router_fixture.h"
#include "schema/open.h"
#include "support/api_call.h"
#include "support/temp_dir.h"
#include "todos/home_sections.h"

namespace {

using base::json::Value;

// Keeps the order in which the object holds its members, so comparing with a list checks the order
// as well as the names.
std::vector<std::string> member_names(const Value& v) {
  std::vector<std::string> out;
  for (const auto& [name, _] : v.object) out.push_back(name);
  return out;
}

// Runs requests through the started server while the tests change rows through their own database
// handle on the same path.
class OverviewMembers : public router_test::RouterServer {
 protected:
  // The database is opened and checked before the server starts, so a failure to open it ends the
  // setup at that point.
  void SetUp() override {
    RouterServer::SetUp();
    auto opened = schema::open_db(temp.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    start();
  }

  // The cookie line of a new account holding `permissions`, linked to a person on request.
  std::string sign_in(const std::vector<std::string>& permissions, bool employee = false) {
    // The counter makes each account name unique and also gives a linked person the number 40 +
    // accounts, so several sign-ins in one test do not collide.
    const std::string name = fmt::format("u{}", ++accounts);
    EXPECT_TRUE(db.run("INSERT INTO auth_accounts(username,password_hash,role,email) VALUES(?1,'x','viewer',?2)", name,
                       name + "@example.com"));
    const std::int64_t id = db.last_insert_rowid();
    // Permissions reach an account through a group of its own. The roles have to be synchronised
    // afterwards because the account was inserted as 'viewer' and its group may call for another
    // role.
    if (!permissions.empty()) {
      auto group = auth::create_auth_group(db, "g" + name, "", "", permissions);
      EXPECT_TRUE(group);
      EXPECT_TRUE(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, *group));
      EXPECT_TRUE(auth::sync_account_roles(db));
    }
    if (employee) {
      EXPECT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(?1,'員工')", 40 + accounts));
      EXPECT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(?1,'2000-01-01 00:00:00')",
                         40 + accounts));
      EXPECT_TRUE(db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", id, 40 + accounts));
    }
    // Read back rather than assumed, since the synchronisation above may have changed it. The
    // session is then created with the role the account really has.
    auto role = db.query_text("SELECT role FROM auth_accounts WHERE id=?1", id);
    auto login = auth::create_local_session(db, id, name, role->value_or("viewer"));
    EXPECT_TRUE(login);
    // Cuts the cookie at the first semicolon, because a request sends back only the name and value
    // and not the attributes. The line break is included since the result is passed on as a
    // complete header line.
    return "Cookie: " + login->cookie.substr(0, login->cookie.find(';')) + "\r\n";
  }

  db::Db db;
  int accounts = 0;
};

// Compares whole member lists, so a part that appears for an account without the right to it fails
// just as a missing part does.
TEST_F(OverviewMembers, EachAccountGetsExactlyItsParts) {
  // Without a cookie the request is refused before any part is written.
  EXPECT_EQ(get("/api/overview").status_line, "HTTP/1.1 401 Unauthorized");

  using Names = std::vector<std::string>;
  // The lists show how rights shape the page: a plain viewer gets the device and people counts,
  // while an account linked to a person gets its own parts such as "me" and "my_requests" in place
  // of them.
  struct Case {
    std::string what;
    std::vector<std::string> permissions;
    bool employee;
    Names members;
  } cases[] = {
      {"system", {"system"}, false,
       Names{"attendance", "feed", "now", "ok", "snoozed", "system", "todo_failures", "todos"}},
      {"access", {"access"}, false,
       Names{"devices", "feed", "ingestion", "now", "ok", "people", "reports", "snoozed", "sync", "today",
             "todo_failures", "todos"}},
      {"plain viewer", {}, false,
       Names{"devices", "feed", "ingestion", "now", "ok", "people", "snoozed", "today", "todo_failures", "todos"}},
      {"people", {"people"}, false,
       Names{"feed", "hr", "now", "ok", "people", "reports", "snoozed", "todo_failures", "todos"}},
      {"linked employee", {}, true,
       Names{"feed", "me", "my_requests", "now", "ok", "quick", "snoozed", "todo_failures", "todos"}},
  };
  for (const Case& c : cases) {
    // A new account signs in for each case, so no permission carries over from the case before.
    const auto r = get("/api/overview", sign_in(c.permissions, c.employee));
    ASSERT_EQ(r.status_line, "HTTP/1.1 200 OK") << c.what << ": " << r.body;
    auto doc = base::json::parse(r.body);
    ASSERT_TRUE(doc) << r.body;
    EXPECT_EQ(member_names(*doc), c.members) << c.what;
  }

  // With the attendance module off even a system account has no attendance block.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('module_attendance','off')"));
  // Signs in a further system account after the setting is stored. The first case showed that such
  // an account has the attendance block while the module is on, so its absence here comes from the
  // setting.
  auto off = base::json::parse(get("/api/overview", sign_in({"system"})).body);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->find("attendance"), nullptr);
}

// People whose card-machine record cannot be built are one item however many they are, and its
// link opens the people list filtered to exactly them (not to those merely without an access row).
TEST_F(OverviewMembers, PeopleToCompleteAreOneItemWhoseLinkListsExactlyThem) {
  // Adds the built-in group only if the database does not have it already, so the test works with
  // either starting state and the query after it finds an id.
  ASSERT_TRUE(db.run("INSERT INTO access_groups(name,builtin) SELECT ?1,?2 WHERE NOT EXISTS(SELECT 1 FROM "
                     "access_groups WHERE builtin=?2)",
                     access_rights::kAllGroupName, access_rights::kAllGroupBuiltin));
  const auto all = db.query_int("SELECT id FROM access_groups WHERE builtin=?1", access_rights::kAllGroupBuiltin);
  // Both levels are checked: the query must have succeeded and it must have found a row. The
  // insert further down relies on that when it writes **all.
  ASSERT_TRUE(all && *all);
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) "
                     "VALUES('10.0.0.1:4001@1','10.0.0.1:4001',1,'大門','E')"));
  // Creates a person with card 1000 + user_no. Without a value for pwd_change the person gets no
  // access row at all, which is one of the two ways to be incomplete.
  const auto person = [&](int user_no, const char* status, std::optional<int> pwd_change) {
    ASSERT_TRUE(db.run("INSERT INTO users(user_no,name,employment_status,card_tag) VALUES(?1,?2,?3,?4)", user_no,
                       fmt::format("人{}", user_no), status, 1000 + user_no));
    ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no) VALUES(?1)", user_no));
    if (pwd_change)
      ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id,pwd_change) VALUES(?1,1,0,?2,?3)", user_no,
                         **all, *pwd_change));
  };
  std::vector<std::int64_t> want;
  // People 3, 6, 9 and 12 are complete. Of the rest, 1, 4, 7 and 10 have no access row, and 2, 5,
  // 8 and 11 have one with pwd_change 1, which makes 8 incomplete people. Person 4 is also
  // inactive and must still be counted.
  for (int u = 1; u <= 12; ++u) {
    const bool incomplete = u % 3 != 0;  // no access row, or one the record builder refuses
    person(u, u == 4 ? "inactive" : "active", !incomplete ? std::optional(0) : u % 3 == 2 ? std::optional(1) : std::nullopt);
    if (incomplete) want.push_back(u);
  }

  // Signed in without a linked person, because that would insert another user without an access
  // row and change the counts.
  const std::string cookie = sign_in({"access"});
  auto doc = base::json::parse(get("/api/overview", cookie).body);
  ASSERT_TRUE(doc);
  // Holds pointers into doc, as do the references item and target taken from it. They are valid
  // only until doc is assigned again further down, after which only the separate strings query and
  // cookie are used.
  std::vector<const Value*> people;
  for (const Value& t : doc->find("todos")->array)
    if (t.find("route")->text == "people/list" && t.find("title")->text == "人員通行設定待補齊") people.push_back(&t);
  // Eight people must give one entry in the list, not eight.
  ASSERT_EQ(people.size(), 1u) << base::json::dump(*doc);
  const Value& item = *people.front();
  EXPECT_EQ(item.find("key")->text, "people_unset");
  // The count covers the same eight people the subject names, including the inactive person 4.
  EXPECT_EQ(item.find("meta")->text, "8 位");
  EXPECT_EQ(item.find("subject")->text, "#1 人1、#2 人2、#4 人4、#5 人5、#7 人7、#8 人8、#10 人10、#11 人11");
  EXPECT_EQ(item.find("reason")->text, "請補齊管制模式與門組。");  // two different reasons
  // The target carries the filter for the people list. Employment is "all" because a list of
  // active people only would leave out person 4 and show 7 instead of 8.
  EXPECT_EQ(base::json::dump(*item.find("target")), R"({"access":"incomplete","count":8,"employment":"all"})");

  const Value& target = *item.find("target");
  // Built from the answer itself rather than from fixed words, so the requests below follow the
  // link exactly as the page gives it.
  const std::string query = fmt::format("access={}&employment={}", target.find("access")->text,
                                        target.find("employment")->text);
  auto listed = base::json::parse(get("/api/users/selection?" + query, cookie).body);
  ASSERT_TRUE(listed);
  std::vector<std::int64_t> got;
  // A number that cannot be read becomes 0, which is no one's position, so the comparison with
  // want fails instead of passing over it.
  for (const Value& n : listed->find("user_nos")->array) got.push_back(n.as_int64().value_or(0));
  EXPECT_EQ(got, want);
  // The paged list must agree with the selection under the same filter, both in its total and in
  // the rows it returns.
  auto page = base::json::parse(get("/api/users/page?" + query, cookie).body);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->find("total")->text, "8");
  EXPECT_EQ(page->find("users")->array.size(), 8u);

  // With more than the names shown, the subject says how many; completing one drops it from both.
  person(13, "active", std::nullopt);
  // This row leaves pwd_change at its column default, which completes person 1. Together with the
  // new person 13 the count is 8 + 1 - 1 = 8, so the names must be compared to see the change.
  ASSERT_TRUE(db.run("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,1,0,?1)", **all));
  doc = base::json::parse(get("/api/overview", cookie).body);
  ASSERT_TRUE(doc);
  // Without this flag the loop would pass silently if the item were missing from the answer.
  bool found = false;
  for (const Value& t : doc->find("todos")->array)
    if (t.find("key")->text == "people_unset") {
      found = true;
      EXPECT_EQ(t.find("subject")->text, "#2 人2、#4 人4、#5 人5、#7 人7、#8 人8、#10 人10、#11 人11、#13 人13");
      EXPECT_EQ(t.find("meta")->text, "8 位");
    }
  EXPECT_TRUE(found);
  listed = base::json::parse(get("/api/users/selection?" + query, cookie).body);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->find("total")->text, "8");
  // Person 1 was completed above, so the ascending list now starts at 2.
  EXPECT_EQ(listed->find("user_nos")->array.front().text, "2");
}

// The feed and the counts, at a fixed local time.
class OverviewFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the local time at 12:30 on 2026-03-10, so which rows count as today does not depend on
    // when the tests run.
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 3, 10, 12, 30, 0}); });
    auto d = schema::open_db(temp.path());
    ASSERT_TRUE(d);
    db = std::move(*d);
    ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.5:1621@3',"
                       "'10.0.0.5:1621',3,'大門')"));
  }
  // The clock is set for the whole process, so it has to be reset here or later tests would go on
  // seeing the fixed time.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // The default person is the same for each event, so many events still count as one person
  // present.
  void door_event(const std::string& time, const std::string& name, int user_no = 5) {
    ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,event_name,user_no,card_display,name_snapshot,"
                       "device_name_snapshot,source_device) VALUES(3,?1,?2,?3,'00001:00042','王小明','大門',"
                       "'10.0.0.5:1621@3')",
                       time, name, user_no));
  }
  // The helpers take the time first, while the statement names the state before created_at; that
  // is why the placeholders appear as ?2,?1.
  void door_command(const std::string& time, const std::string& state) {
    ASSERT_TRUE(db.run("INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,"
                       "device_node_snapshot,state,created_at) VALUES('10.0.0.5:1621@3',3,'1',1,'admin','大門',3,?2,?1)",
                       time, state));
  }
  void link_change(const std::string& time, const std::string& state) {
    ASSERT_TRUE(db.run("INSERT INTO device_link_log(source_device,state,at) VALUES('10.0.0.5:1621@3',?2,?1)", time,
                       state));
  }
  // Makes one request with the given permissions and role. An answer that cannot be parsed fails
  // the expectation and gives an empty value, so nothing dereferences a missing document.
  Value overview(std::vector<std::string> permissions, std::string role = "admin") {
    testing_support::ApiCaller api(temp.path());
    api.permissions = std::move(permissions);
    api.role = std::move(role);
    const auto r = api.get(api::read_home_overview, "/api/overview");
    EXPECT_EQ(r.status, "200 OK") << r.body;
    auto doc = base::json::parse(r.body);
    EXPECT_TRUE(doc) << r.body;
    return doc ? *doc : Value();
  }
  // Keeps the first 19 characters, for example 2026-03-10T11:00:49, so the comparison does not
  // depend on what follows the seconds. A time that is not a string gives "null".
  static std::string at(const Value& entry) {
    const Value* a = entry.find("at");
    return a && a->is_string() ? a->text.substr(0, 19) : std::string("null");
  }

  // Declared before db, so that db is destroyed first and its file is still in place at that
  // moment.
  testing_support::TempDb temp;
  db::Db db;
};

TEST_F(OverviewFeed, TheNewestTwoHundredOfTodayAcrossSources) {
  door_event("2026-03-09 23:59:59", "允許｜刷卡");  // yesterday: never shown
  // One pass per second from 10:00:00 to 10:02:59, which is 180 in all.
  for (int i = 0; i < 180; ++i) door_event(fmt::format("2026-03-10 10:0{}:{:02}", i / 60, i % 60), "允許｜刷卡");
  // These fifty are the oldest rows of the day, so the limit is expected to cut them off
  // completely.
  for (int i = 0; i < 50; ++i) door_command(fmt::format("2026-03-10 09:00:{:02}", i), "confirmed");
  // Odd seconds are "online", so the newest entry, second 49, is a restored connection.
  for (int i = 0; i < 50; ++i) link_change(fmt::format("2026-03-10 11:00:{:02}", i), i % 2 ? "online" : "offline");

  const Value doc = overview({"access"});
  const auto& feed = doc.find("feed")->array;
  // 280 rows of today are cut to 200: the 50 link changes and the newest 150 of the 180 passes.
  ASSERT_EQ(feed.size(), 200u);
  EXPECT_EQ(at(feed[0]), "2026-03-10T11:00:49");
  EXPECT_EQ(at(feed[49]), "2026-03-10T11:00:00");
  // The first entry after the link changes is the last pass of the day. The 150 passes shown run
  // back from number 179 to number 30, which is why the final entry reads 10:00:30.
  EXPECT_EQ(at(feed[50]), "2026-03-10T10:02:59");
  EXPECT_EQ(at(feed[199]), "2026-03-10T10:00:30");
  // Compares one entry in full. The time is written by the same function the page uses, so the
  // expected text holds in whatever time zone the test runs.
  EXPECT_EQ(base::json::dump(feed[0]),
            fmt::format(R"({{"at":"{}","device":"3-大門","device_key":"10.0.0.5:1621@3","kind":"device","name":"",)"
                        R"("text":"連線｜恢復連線","tone":"ok"}})",
                        home::overview_time_text(platform::from_local({2026, 3, 10, 11, 0, 49}))));
  EXPECT_EQ(base::json_text_member(feed[50], "card"), "00001:00042");
  // The counts are not bound by the feed's limit: all 180 passes are counted although 150 are
  // shown, yesterday's is left out, and the one person is present once.
  EXPECT_EQ(base::json::dump(*doc.find("today")), R"({"passes":180,"present":1})");
}

// Every source gets a row of the same second, so time alone cannot order them and the order of the
// sources decides: passes, door commands, link changes, backups, updates.
TEST_F(OverviewFeed, EqualTimesKeepSourceOrderAndSystemEntries) {
  const std::string t = "2026-03-10 08:00:00";
  door_event(t, "允許｜刷卡");
  door_command(t, "sent_unconfirmed");
  link_change(t, "offline");
  // Still running and without a finish time, so it has nothing to report until the update further
  // down gives it an outcome.
  ASSERT_TRUE(db.run("INSERT INTO scheduled_backup_runs(run_date,status,detail,started_at,finished_at) "
                     "VALUES('2026-03-10','running','',?1,'')",
                     t));
  // The start of an update run is stored as seconds since the epoch, unlike the local time texts
  // of the other tables. The same local moment is therefore converted to match them.
  const auto start = std::chrono::duration_cast<std::chrono::seconds>(
                         platform::from_local({2026, 3, 10, 8, 0, 0}).time_since_epoch())
                         .count();
  ASSERT_TRUE(db.run("INSERT INTO update_runs(from_version,to_version,trigger,state,started_at) "
                     "VALUES('1.0','1.1','auto','rolled_back',?1)",
                     start));

  const auto texts = [](const Value& doc) {
    std::vector<std::string> out;
    for (const Value& e : doc.find("feed")->array) out.push_back(base::json_text_member(e, "text"));
    return out;
  };
  // A running backup adds nothing yet.
  EXPECT_EQ(texts(overview({"access", "system"})),
            (std::vector<std::string>{"允許｜刷卡", "遠端開門｜本系統｜遠端開門（1）已送出，卡機未回覆確認",
                                      "連線｜主機連不上卡機", "更新｜更新到 1.1 失敗，已保留原版本"}));

  // The finish time equals the other times, so the backup now takes its place by source order,
  // ahead of the update.
  ASSERT_TRUE(db.run("UPDATE scheduled_backup_runs SET status='failed',detail='磁碟已滿',finished_at=?1", t));
  // With the system right alone the door, command and link entries are gone, and the two system
  // entries remain.
  const Value doc = overview({"system"});
  EXPECT_EQ(texts(doc), (std::vector<std::string>{"備份｜每日備份失敗：磁碟已滿", "更新｜更新到 1.1 失敗，已保留原版本"}));
  EXPECT_EQ(base::json_text_member(doc.find("feed")->array[0], "tone"), "bad");

  // A plain viewer sees every source, but no card numbers.
  const Value viewer = overview({}, "viewer");
  // One entry from each of the five sources, the finished backup now among them.
  EXPECT_EQ(viewer.find("feed")->array.size(), 5u);
  // The first entry is the door event. Its card member must be absent altogether, not merely
  // empty.
  EXPECT_EQ(viewer.find("feed")->array[0].find("card"), nullptr);
}

// An outage whose last failure was a connection the card machine's address took and never answered
// says so; an earlier one, or one of another failure, keeps the plain words.
TEST_F(OverviewFeed, AnOutageOfAnAddressThatAnswersSaysTheMachineIsSilent) {
  // Two outages of the same door with a recovery between them. Only the second is still open, so
  // only that one can be explained by the stored failure.
  link_change("2026-03-10 08:00:00", "offline");
  link_change("2026-03-10 08:05:00", "online");
  link_change("2026-03-10 09:00:00", "offline");
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES('10.0.0.6:1621@1',"
                     "'10.0.0.6:1621',1,'後門')"));
  ASSERT_TRUE(db.run("INSERT INTO device_link_log(source_device,state,at) VALUES('10.0.0.6:1621@1','offline',"
                     "'2026-03-10 07:00:00')"));
  // Stores the last failure of a device. There is one row per device, so a second call replaces
  // the text instead of adding a row.
  const auto detail = [&](const char* device, std::string_view text) {
    ASSERT_TRUE(db.run("INSERT INTO event_transport_detail(source_device,detail) VALUES(?1,?2) "
                       "ON CONFLICT(source_device) DO UPDATE SET detail=excluded.detail",
                       device, text));
  };
  // The first door has the failure the special words are meant for. The second has a refused
  // connection, which must keep the plain words although it is that door's latest outage.
  detail("10.0.0.5:1621@3", protocol::kNoResponseText);
  detail("10.0.0.6:1621@1", "無法連線：Connection refused");
  const Value doc = overview({"access"});
  std::vector<std::string> texts;
  for (const Value& e : doc.find("feed")->array) texts.push_back(base::json_text_member(e, "text"));
  // Newest first: 09:00 with the special words, 08:05 the recovery, 08:00 the earlier outage in
  // plain words, and 07:00 the other door.
  EXPECT_EQ(texts, (std::vector<std::string>{"連線｜位址有回應，卡機沒有回應（可能未開機或站號不符）", "連線｜恢復連線",
                                             "連線｜主機連不上卡機", "連線｜主機連不上卡機"}));
}

TEST_F(OverviewFeed, DoorEventKindsAndTones) {
  // The word before the bar does not settle the tone alone: one refusal is "bad", while the
  // refusal that ends in a recovery is "ok". A name without a bar is covered too, with "出門" as
  // "info" and "求助" as "bad".
  struct Case {
    std::string name, kind, tone;
  } cases[] = {
      {"允許｜刷卡", "pass", "ok"},          {"允許｜離線刷卡", "pass", "ok"},   {"拒絕｜時段外", "pass", "bad"},
      {"警報｜強行開門", "device", "bad"},   {"拒絕｜已恢復", "pass", "ok"},     {"門位｜連線中斷", "device", "warn"},
      {"出門", "pass", "info"},              {"操作｜上線", "pass", "ok"},       {"求助", "device", "bad"},
  };
  // The seconds count down from 59, so the first case is the newest and the feed lists the cases
  // in the order of the table.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    door_event(fmt::format("2026-03-10 07:00:{:02}", 59 - i), cases[i].name);
  door_event("2026-03-10 99:99:99", "允許｜刷卡");  // sorts first by its raw text; its time does not read

  const Value doc = overview({"access"});
  const auto& feed = doc.find("feed")->array;
  ASSERT_EQ(feed.size(), std::size(cases) + 1);
  // An event whose time cannot be read is still listed, with a null time rather than a made-up
  // one.
  EXPECT_TRUE(feed[0].find("at")->is_null());
  // Entry 0 is the unreadable event, so case i is found at position i + 1.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(base::json_text_member(feed[i + 1], "kind"), cases[i].kind) << cases[i].name;
    EXPECT_EQ(base::json_text_member(feed[i + 1], "tone"), cases[i].tone) << cases[i].name;
  }
}

// One failing source fails the whole answer, so a reader never takes a feed with a source missing
// for a complete one.
TEST_F(OverviewFeed, AFailingFeedQueryAnswersNothingPartial) {
  testing_support::ApiCaller api(temp.path());
  // Removes the table through the request's own connection before the handler runs, so the request
  // gets that far normally and fails only when the feed is read.
  api.before_call = [](api::RequestContext& ctx) { EXPECT_TRUE(ctx.db->exec("DROP TABLE device_link_log")); };
  const auto r = api.get(api::read_home_overview, "/api/overview");
  EXPECT_EQ(r.status, "500 Internal Server Error");
  // The body is the general message and carries no text from the database error.
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
}

// Uses the fixed clock and the database of the feed tests, but writes the account's own section
// directly for a session built by hand.
class OwnSection : public OverviewFeed {
 protected:
  // Returns the whole section as text, so an exact comparison also shows that no other member is
  // present.
  std::string section(const auth::AccountSession& s) {
    return base::json::dump(Value(home::overview_me_section(db, s, todos::home_system_status)));
  }
};

TEST_F(OwnSection, PayrollShowsTheNewestVersionOfTheMonth) {
  // Both versions belong to the same month. The approved version 1 must not hide the later version
  // 2, which was reopened.
  for (auto [version, status] : {std::pair{1, "approved"}, std::pair{2, "reopened"}})
    ASSERT_TRUE(db.run("INSERT INTO payroll_runs(month,version,status,snapshot_json,snapshot_sha256,created_by) "
                       "VALUES('2026-03',?1,?2,'{}','x',1)",
                       version, status));
  auth::AccountSession s;
  s.permissions = {"payroll"};
  // The payroll right also brings the "reports" member. The month comes from the fixed clock.
  EXPECT_EQ(section(s), R"({"payroll":{"label":"已重開","month":"2026-03","status":"reopened"},"reports":true})");
  ASSERT_TRUE(db.run("DELETE FROM payroll_runs"));
  // With no run stored the month still appears, with a null status and the label for a month not
  // yet calculated.
  EXPECT_EQ(section(s), R"({"payroll":{"label":"未試算","month":"2026-03","status":null},"reports":true})");
}

TEST_F(OwnSection, RoomsForAPlainViewerWithAPowerSaverAndNothingWithoutRights) {
  auth::AccountSession viewer;
  viewer.role = "viewer";
  // The only door so far is the one from the setup, which has no power saver, so the viewer gets
  // no rooms.
  EXPECT_EQ(section(viewer), "{}");
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver) "
                     "VALUES('10.0.0.6:1621@1','10.0.0.6:1621',1,'201',  'H',1)"));
  auto doc = base::json::parse(section(viewer));
  ASSERT_TRUE(doc);
  EXPECT_EQ(member_names(*doc), std::vector<std::string>{"rooms"});
  // The total is 1, so the door from the setup is not counted as a room. The new one has no
  // reading yet and falls under "none" rather than "vacant".
  EXPECT_EQ(section(viewer), R"({"rooms":{"none":1,"occupied":0,"offline":0,"total":1,"vacant":0}})");

  // The role name alone opens nothing here: this session has no permissions and no linked person,
  // and unlike the viewer it does not get the rooms either.
  auth::AccountSession admin_without_rights;
  admin_without_rights.role = "admin";
  EXPECT_EQ(section(admin_without_rights), "{}");
}

TEST_F(OwnSection, AnEmployeeSeesTheDayAndTheQuickSwitches) {
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(41,'員工')"));
  // Switches on overtime requests, which adds "overtime" to the quick list. "leave" is there
  // without any setting stored by this test.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('self_service_overtime','1')"));
  auth::AccountSession s;
  s.role = "viewer";
  s.user_no = 41;
  auto doc = base::json::parse(section(s));
  ASSERT_TRUE(doc);
  EXPECT_EQ(base::json::dump(*doc->find("quick")), R"(["leave","overtime"])");
  const Value* me = doc->find("me");
  ASSERT_TRUE(me);
  EXPECT_EQ(base::json_text_member(*me, "date"), "2026-03-10");
  EXPECT_TRUE(me->find("view")->boolean);
  // With the module off an employee loses the day, the requests and the quick switches together,
  // so the section is empty.
  ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('module_attendance','off')"));
  EXPECT_EQ(section(s), "{}");
}

// The own requests: counted by outcome over every kind, the five newest by creation shown with
// their start, work or punch date (an overtime request, listed by its own date, shows none), the
// leave label, and the stage and whom they wait for only while pending.
TEST_F(OwnSection, TheOwnRequestsAreCountedAndTheNewestFiveShown) {
  ASSERT_TRUE(db.run("INSERT INTO users(user_no,name) VALUES(41,'員工')"));
  ASSERT_TRUE(db.run("INSERT INTO person_identity(user_no,created_at) VALUES(41,'2000-01-01 00:00:00')"));
  // The same day is used as start and end, so each call is a leave of a single day.
  const auto leave = [&](const char* type, const char* status, const char* day, const char* created) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,"
                       "requested_by,created_at) VALUES(41,?1,?1,?2,'事由',?3,1,?4)",
                       day, type, status, created));
  };
  leave("sick", "pending", "2026-03-12", "2026-03-09 09:00:00");
  leave("annual", "approved", "2026-02-02", "2026-02-01 09:00:00");
  leave("annual", "approved", "2026-01-02", "2026-01-01 09:00:00");  // the sixth: counted, not shown
  // One approved and one pending request, so the expected answer shows both the filled and the
  // null form of the stage and waiting members for this kind.
  ASSERT_TRUE(db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,"
                     "requested_by,created_at) VALUES(41,'2026-03-05','18:00','20:00','趕工','approved',1,"
                     "'2026-03-06 09:00:00'),(41,'2026-03-07','18:00','19:00','趕工','pending',1,'2026-03-07 09:00:00')"));
  // A punch ten minutes after midnight that belongs to the working day before. The list shows the
  // work date, 2026-03-04, and not the date of the punch.
  ASSERT_TRUE(db.run("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,"
                     "status,created_by,created_at) VALUES(41,'2026-03-04','2026-03-05','00:10','out','忘記打卡',"
                     "'rejected',1,'2026-03-05 09:00:00')"));
  auth::AccountSession s;
  s.role = "viewer";
  s.user_no = 41;
  const std::string text = section(s);
  // The counts come to 3 approved (two leaves and one overtime), 2 pending and 1 rejected. The
  // rows are ordered by creation and not by their own date, and the leave created on 2026-01-01 is
  // the one left out.
  EXPECT_NE(text.find(
                R"("my_requests":{"counts":{"approved":3,"pending":2,"rejected":1},"recent":[)"
            R"({"created_at":"2026-03-09 09:00:00","date":"2026-03-12","kind":"leave","label":"病假","stage":1,)"
            R"("status":"pending","waiting":"待考勤人員審核"},)"
            R"({"created_at":"2026-03-07 09:00:00","date":"","kind":"overtime","label":"","stage":1,)"
            R"("status":"pending","waiting":"待考勤人員審核"},)"
            R"({"created_at":"2026-03-06 09:00:00","date":"","kind":"overtime","label":"","stage":null,)"
            R"("status":"approved","waiting":null},)"
            R"({"created_at":"2026-03-05 09:00:00","date":"2026-03-04","kind":"correction","label":"","stage":null,)"
            R"("status":"rejected","waiting":null},)"
            R"({"created_at":"2026-02-01 09:00:00","date":"2026-02-02","kind":"leave","label":"特休","stage":null,)"
            R"("status":"approved","waiting":null}]})"),
            std::string::npos)
      << text;
}

// The balances: only the leave types with an entitlement, what is left of it beside what approved
// and pending requests take, two decimals each.
TEST_F(OwnSection, TheBalancesShowTheConfiguredLeaveTypes) {
  // The expected balance is 7 + 1.5 carried over - 1 used - 0.5 pending = 7.00. The days come from
  // the stored units, so the pending single-day request takes half a day. The sick entitlement is
  // for 2025 and must not appear under the fixed date in 2026.
  ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name) VALUES(41,'員工');"
                      "INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,"
                      "updated_by) VALUES(41,2026,'annual',7,1.5,1),(41,2025,'sick',30,0,1);"
                      "INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,status,"
                      "requested_by) VALUES(1,41,'2026-03-02','2026-03-02','annual','事由','approved',1),"
                      "(2,41,'2026-03-20','2026-03-20','annual','事由','pending',1);"
                      "INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units) VALUES"
                      "(1,41,'annual','2026-03-02',1),(2,41,'annual','2026-03-20',0.5)"));
  auth::AccountSession s;
  s.role = "viewer";
  s.user_no = 41;
  const std::string text = section(s);
  // The closing bracket directly after the entry is part of the comparison and shows that annual
  // leave is the only one listed.
  EXPECT_NE(text.find(R"("balances":[{"available_days":7.00,"label":"特休","pending_days":0.50,"used_days":1.00}])"),
            std::string::npos)
      << text;
}

// The system block: the newest backup run's date, outcome and detail, and the update's versions
// with the last check's error.
TEST_F(OwnSection, TheSystemBlockShowsTheLastBackupAndTheUpdate) {
  // The failed run of 2026-03-09 has no finish time but is still the newest by its run date, so it
  // is shown instead of the successful one a day earlier.
  ASSERT_TRUE(db.exec("INSERT INTO scheduled_backup_runs(run_date,status,detail,finished_at) VALUES"
                      "('2026-03-08','ok','','2026-03-08 02:10:00'),('2026-03-09','failed','磁碟已滿','');"
                      "INSERT INTO app_settings(key,value) VALUES('update_last_error','連線逾時')"));
  auth::AccountSession s;
  s.permissions = {"system"};
  const std::string text = section(s);
  // Compared in two pieces because the text between them is the running program's own version,
  // which changes from build to build.
  for (const char* part : {R"("system":{"backup":{"detail":"磁碟已滿","last_date":"2026-03-09","status":"failed"},)"
                           R"("update":{"available":false,"current":")",
                           R"(","last_error":"連線逾時","latest":""}})"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

// A manager's team: the queue's total still pending and its first five rows as the queue writes
// them, an overtime row with the person's hours against the caps.
TEST_F(OwnSection, AManagerSeesTheFirstFiveRowsOfTheTeamQueue) {
  // Account 50 is made the approver of person 41 through an override, and this link puts the
  // person's requests into the account's queue.
  ASSERT_TRUE(db.exec("INSERT INTO auth_accounts(id,username,password_hash,role,enabled) VALUES(50,'boss','x','viewer',1);"
                      "INSERT INTO users(user_no,name) VALUES(41,'員工');"
                      "INSERT INTO person_identity(user_no,created_at) VALUES(41,'2000-01-01 00:00:00');"
                      "INSERT INTO approval_overrides(user_no,account_id) VALUES(41,50)"));
  // Six requests of two hours each, one more than the section shows.
  for (int day = 1; day <= 6; ++day)
    ASSERT_TRUE(db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,status,"
                       "requested_by) VALUES(41,?1,'18:00','20:00','趕工','pending',1)",
                       fmt::format("2026-03-0{}", day)));
  auth::AccountSession s;
  // Must be the id of the account inserted above, since the override names it as the approver.
  s.id = 50;
  s.is_manager = true;
  // As the section writes it: every object in byte order of its member names.
  const std::string text = section(s);
  auto doc = base::json::parse(text);
  ASSERT_TRUE(doc);
  const Value* team = doc->find("team");
  ASSERT_TRUE(team) << text;
  // The list stops at five rows while pending_total, compared below, still says 6.
  EXPECT_EQ(team->find("pending")->array.size(), 5u);
  // The first row carries 12.00 hours for the month: 6 requests of 2 hours, so pending ones count
  // and the row not shown counts as well. All six days lie in one month, so the three-month figure
  // is the same.
  for (const char* part :
       {R"("pending":[{"cap_warning":"","date":"2026-03-01","detail":"18:00–20:00","id":1,"kind":"overtime",)"
        R"("month_hours":12.00,"name":"員工","reason":"趕工","three_month_hours":12.00,"user_no":41},)",
        R"("pending_total":6,"summary":{"break":0,)", R"("total":1})"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

}  // namespace
