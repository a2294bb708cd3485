// The devices overview: the poll window, the members of a card machine with and without the
// tables that feed it, the people waiting per card machine and the door-group gap.
#include "jobs/devices_overview.h"

#include <gtest/gtest.h>
#include "http/answers.h"
#include "support/nlohmann_json.h"

#include "api/device_routes.h"
#include "event/access_events.h"
#include "jobs/jobs_fixture.h"
#include "support/api_call.h"
#include "support/table_gone.h"

namespace {

using nlohmann::json;
using jobs_test::Site;

// Each bucket has a different power of ten as its ok count, so the sum tells which buckets fell
// inside the window: 1 is the newest alone, 11 adds the one 5 hours old, 111 the one 100 hours
// old.
TEST(DevicesOverview, TheHoursWindowIsReadAndHeldBetweenOneAnd720) {
  Site site;
  const std::string key = site.add_device("10.0.0.5:1621", 1);
  // ok counts 1, 10, 100 and 1000 in buckets 30 minutes, 5, 100 and 1000 hours old.
  for (const auto& [age, ok] : std::vector<std::pair<std::string, int>>{
           {"-30 minutes", 1}, {"-5 hours", 10}, {"-100 hours", 100}, {"-1000 hours", 1000}}) {
    // SQLite applies the age as a modifier to its own current time, so the buckets keep their
    // distance from now whenever the test runs.
    site.run("INSERT INTO device_poll_stats(source_device,bucket,ok,fail,drops) VALUES(?1,datetime('now',?2),?3,1,0)",
             key, age, ok);
  }
  testing_support::ApiCaller caller(site.path);
  // A missing or unreadable value gives the same sum as 24 hours. Zero and negative values are
  // raised to one hour, which still holds the bucket 30 minutes old. An encoded plus sign before
  // the 1 also ends at one hour. 100000 is cut to 720, so the bucket 100 hours old counts and the
  // one 1000 hours old does not.
  const struct {
    std::string query;
    int poll_ok;
  } cases[] = {{"", 11}, {"?hours=x", 11}, {"?hours=24", 11}, {"?hours=0", 1},
               {"?hours=-5", 1}, {"?hours=%2B1", 1}, {"?hours=100000", 111}};
  for (const auto& c : cases) {
    auto reply = caller.get(api::read_devices_overview, "/api/devices/overview" + c.query);
    // An unreadable window is not an error: the route still answers 200.
    ASSERT_EQ(reply.status, "200 OK") << c.query;
    EXPECT_EQ(json::parse(reply.body)["devices"][0]["poll_ok"], c.poll_ok) << c.query;
  }
  // The limits are also checked on the function itself, since the sums above only show which
  // buckets were reached and not the exact number of hours.
  EXPECT_EQ(jobs::overview_window_hours(-5), 1);
  EXPECT_EQ(jobs::overview_window_hours(100000), 720);
  // The home page's one-day window.
  auto last_day = jobs::device_overview_last_day(site.db);
  ASSERT_TRUE(last_day);
  EXPECT_EQ(json::parse(http::document_text(*last_day))["devices"][0]["poll_ok"], 11);
}

// Three machines are set against each other: the first has a row in each feeding table, the second
// has almost nothing recorded, and the third is retired.
TEST(DevicesOverview, EveryMemberComesFromItsTableOrIsNullAndTheDoorGroupGapNeedsTwoActiveMachines) {
  Site site;
  auto empty = jobs::devices_overview(site.db, 24);
  ASSERT_TRUE(empty);
  // Without machines the answer is still a success, with an empty list and a null check time.
  EXPECT_EQ(http::document_text(*empty), R"({"ok":true,"monitor_at":null,"devices":[]})");

  const std::string a = site.add_device("10.0.0.5:1621", 1, "H");
  const std::string b = site.add_device("10.0.0.6:1621", 1, "E");
  const std::string c = site.add_device("10.0.0.7:1621", 1, "E");
  // There is no WHERE, so the E-series machines get the power_saver flag as well. The false
  // expected for the second machine below must then come from its model and not from its row.
  site.run("UPDATE configured_devices SET area='一樓',power_saver=1");
  site.run("UPDATE configured_devices SET retired_at='2024-05-01 08:00:00' WHERE device_key=?1", c);
  site.run("INSERT INTO access_groups(name) VALUES('一樓門')");
  // Only the first machine joins the door group; the second stays in service without one, which is
  // the gap the test looks for.
  site.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) SELECT id,?1,1 FROM access_groups "
           "WHERE name='一樓門'", a);
  site.add_person(5, 1005);
  site.run("UPDATE user_access SET group_id=(SELECT id FROM access_groups WHERE name='一樓門')");
  // The retired machine gets the later check time, 3 May against 2 May, so counting it would
  // change monitor_at. The second machine gets no row, which leaves its link null and its failures
  // at 0.
  site.run("INSERT INTO event_transport_health(source_device,state,failures,checked_at,last_response_at) "
           "VALUES(?1,'transport_error',3,'2024-05-02 10:00:00','2024-05-02 09:00:00'),"
           "(?2,'response',0,'2024-05-03 10:00:00',NULL)", a, c);
  site.run("INSERT INTO queue_holds(device,reason) VALUES(?1,'model_mismatch_e')", a);
  site.run("INSERT INTO device_clock(device_key,drift,read_at) VALUES(?1,-4,'2024-05-02 07:00:00')", a);
  // Two receipts for one machine, a day apart: last_event_at has to be the later of them.
  site.run("INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,last_seen) VALUES"
           "(?1,1,x'01',1,'2024-05-01 00:00:00'),(?1,1,x'02',1,'2024-05-02 00:00:00')", a);

  auto answer = jobs::devices_overview(site.db, 24);
  ASSERT_TRUE(answer) << answer.error().display();
  auto j = json::parse(http::document_text(*answer));
  // The retired machine's check time does not count for the monitor.
  EXPECT_EQ(j["monitor_at"], "2024-05-02 10:00:00");
  // Retiring a machine does not take it off the list; it is shown with its retired_at.
  ASSERT_EQ(j["devices"].size(), 3u);
  std::map<std::string, json> by_key;
  // Looked up by key, so these checks don't depend on the order of the list.
  for (const auto& d : j["devices"]) by_key[d["key"]] = d;
  EXPECT_EQ(by_key[a]["hold"], "model_mismatch_e");
  EXPECT_EQ(by_key[a]["drift"], -4);
  EXPECT_EQ(by_key[a]["last_event_at"], "2024-05-02 00:00:00");
  EXPECT_EQ(by_key[a]["pending"], 1);
  EXPECT_EQ(by_key[a]["power_saver"], true);
  EXPECT_EQ(by_key[a]["no_group"], false);
  EXPECT_EQ(by_key[b]["no_group"], true);
  EXPECT_EQ(by_key[b]["power_saver"], false);  // an E-series machine is never a power saver
  EXPECT_EQ(by_key[c]["retired_at"], "2024-05-01 08:00:00");
  // A machine nothing was recorded for, with its members in their order.
  const std::string text = http::document_text(*answer);
  // The search starts at the opening brace of the second machine's object, which works because key
  // is its first member.
  const std::size_t at = text.find(R"({"key":"10.0.0.6:1621@1")");
  ASSERT_NE(at, std::string::npos);
  // Cuts up to and including the next closing brace. This gives the whole object only while no
  // member holds a nested object or a brace in its text. The comparison is on raw text because
  // parsing would lose the order of the members.
  EXPECT_EQ(text.substr(at, text.find('}', at) - at + 1),
            R"({"key":"10.0.0.6:1621@1","name":"門1","area":"一樓","model":"E","retired_at":null,"link":null,)"
            R"("failures":0,"checked_at":null,"hold":null,"pending":1,"failed":0,"drift":null,"clock_at":null,)"
            R"("address":"10.0.0.6:1621","node":1,"probe_state":null,"probe_detail":null,"probe_at":null,)"
            R"("link_detail":null,"last_response_at":null,"last_event_at":null,"door_name":"","direction":"single",)"
            R"("no_group":true,"power_saver":false,"poll_ok":0,"poll_fail":0,"poll_drops":0,"silent":false})");

  // With one machine left in service the gap is never shown.
  site.run("UPDATE configured_devices SET retired_at='2024-05-01' WHERE device_key=?1", a);
  // The second machine still has no group and was flagged above; retiring the first leaves it
  // alone in service, and the flag goes.
  j = json::parse(http::document_text(*jobs::devices_overview(site.db, 24)));
  for (const auto& d : j["devices"]) EXPECT_EQ(d["no_group"], false) << d["key"];
}

// These are named arrays because a string literal can't be a template argument, and
// with_table_gone takes the table name as one.
constexpr char kPollTable[] = "device_poll_stats";
constexpr char kZonesTable[] = "time_zones";

// A write that found the machine silent after it last answered a poll says so until it answers again.
TEST(DevicesOverview, AWriteThatFoundTheMachineSilentHoldsUntilItAnswersAgain) {
  Site site;
  const std::string key = site.add_device("10.0.0.5:1621", 1);
  site.run("INSERT INTO event_transport_health(source_device,state,checked_at,last_response_at) "
           "VALUES(?1,'response','2026-03-01 10:00:00','2026-03-01 10:00:00')",
           key);
  const std::int64_t item = site.add_item(site.add_job(), key, "person", 1, "failed",
                                          "寫入前讀取卡機人員資料失敗；未寫入，工作待核對");
  // Five seconds after the last answered poll, so the failed item is the newer of the two facts.
  site.run("UPDATE apply_items SET updated_at='2026-03-01 10:00:05' WHERE id=?1", item);
  // A failed overview is recorded as a test failure and gives false, so the empty result is never
  // dereferenced.
  const auto silent = [&] {
    auto text = jobs::devices_overview(site.db, 24);
    EXPECT_TRUE(text);
    return text ? json::parse(http::document_text(*text))["devices"][0]["silent"].get<bool>() : false;
  };
  EXPECT_TRUE(silent());
  // The poll is now answered at 10:00:09, after the failure at 10:00:05, and that clears the flag
  // although the item is still failed.
  site.run("UPDATE event_transport_health SET checked_at='2026-03-01 10:00:09',last_response_at='2026-03-01 10:00:09'");
  EXPECT_FALSE(silent());
}

TEST(DeviceReads, AFailedReadAnswers500AndAKeyOutOfServiceIsRefused) {
  Site site;
  const std::string key = site.add_device("10.0.0.5:1621", 1);
  testing_support::ApiCaller caller(site.path);
  using testing_support::with_table_gone;
  // Each route runs with a table it reads taken away, and both must give the same general message
  // and not the database's own error text.
  for (const auto& r : {caller.get(with_table_gone<api::read_devices_overview, kPollTable>, "/api/devices/overview"),
                        caller.get(with_table_gone<api::preview_device_sync, kZonesTable>,
                                   "/api/devices/sync-preview?device=" + testing_support::form_encode(key))}) {
    EXPECT_EQ(r.status, "500 Internal Server Error");
    EXPECT_EQ(r.body, R"({"ok":false,"msg":"資料讀取失敗，請稍後重試"})");
  }
  site.run("UPDATE configured_devices SET retired_at=datetime('now')");
  auto retired = caller.get(api::preview_device_sync, "/api/devices/sync-preview?device=" + testing_support::form_encode(key));
  // A retired machine is a refusal in the body, not a server error, so the status stays 200.
  EXPECT_EQ(retired.status, "200 OK");
  EXPECT_EQ(retired.body, R"({"ok":false,"msg":"請選擇使用中的卡機"})");
}

TEST(LatestEvents, TheRouteAnswersTheAccessEventList) {
  Site site;
  site.run("INSERT INTO access_events(node,event_time,func_code,user_no,source_device) "
           "VALUES(1,'2024-05-01 08:00:00',11,5,'10.0.0.5:1621@1')");
  testing_support::ApiCaller caller(site.path);
  auto reply = caller.get(api::list_latest_events, "/api/events");
  EXPECT_EQ(reply.status, "200 OK");
  // The route must pass the list on byte for byte.
  EXPECT_EQ(reply.body, *event::list_access_events(site.db));
  // Two equal but empty lists would satisfy the line above, so the inserted event is looked for by
  // its time.
  EXPECT_NE(reply.body.find("2024-05-01 08:00:00"), std::string::npos);
}

}  // namespace
