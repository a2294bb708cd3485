// The sync page's table of card machines: counts, link lamp, what configuration waits, the
// door-group warning and the job to follow.
#include <gtest/gtest.h>

#include "api/job_routes.h"
#include "base/json.h"
#include "http/answers.h"
#include "jobs/apply_model.h"
#include "jobs/jobs_fixture.h"
#include "jobs/sync_status.h"
#include "support/api_call.h"

namespace {

using jobs_test::Site;

std::string status_of(Site& site) {
  auto text = jobs::apply_status_api(site.db);
  if (!text) throw std::runtime_error(text.error().display());
  return http::document_text(*text);
}

TEST(SyncStatus, EmptySiteHasNoDevicesAndNoJob) {
  Site site;
  EXPECT_EQ(status_of(site), R"({"ok":true,"devices":[],"last_job":null})");
  site.add_job();  // a job without run rows is never the one to follow
  EXPECT_EQ(status_of(site), R"({"ok":true,"devices":[],"last_job":null})");
}

TEST(SyncStatus, DescribesEachCardMachineInUse) {
  Site site;
  const std::string a = site.add_device("10.0.0.1:4001", 1);
  const std::string b = site.add_device("10.0.0.2:4001", 2, "H");
  const std::string c = site.add_device("10.0.0.3:4001", 3);
  site.add_device("10.0.0.4:4001", 4);
  site.run("UPDATE configured_devices SET retired_at='2026-01-01' WHERE node=4");
  site.run("UPDATE configured_devices SET power_saver=1,apply_target=1 WHERE device_key IN (?1,?2)", a, b);
  site.run("UPDATE configured_devices SET area='A' WHERE device_key=?1", c);
  site.run("INSERT INTO event_transport_health(source_device,state) VALUES(?1,'transport_error'),(?2,'ok')", a, b);
  site.add_person(1, 1001);
  const std::int64_t job = site.add_job();
  site.add_item(job, a, "person", 1, "queued");
  site.add_item(job, a, "person", 2, "paused");
  site.add_item(job, a, "clock", 0, "review");
  site.add_item(job, a, "clock", 0, "failed");
  site.run("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(1,5,?1,'pending'),(2,5,?1,'failed'),"
           "(3,6,?1,'verified')",
           a);
  site.run("INSERT INTO apply_run_devices(job_id,device_key,status) VALUES(?1,?2,'queued'),(?3,?2,'queued')", job, a,
           job + 5);
  auto zones = jobs::config_fingerprint(site.db, "timezones");
  ASSERT_TRUE(zones);
  ASSERT_TRUE(jobs::record_config_applied(site.db, a, "timezones", *zones));

  const std::string text = status_of(site);
  auto doc = base::json::parse(text);
  ASSERT_TRUE(doc) << text;
  EXPECT_EQ(doc->object.at("last_job").text, std::to_string(job + 5));
  const auto& devices = doc->object.at("devices").array;
  ASSERT_EQ(devices.size(), 3u);
  // Ordered by area first: the two without an area, then "A".
  EXPECT_EQ(devices[0].object.at("key").text, a);
  EXPECT_EQ(devices[2].object.at("key").text, c);
  const auto& first = devices[0].object;
  EXPECT_EQ(first.at("address").text, "10.0.0.1:4001");
  EXPECT_EQ(first.at("node").text, "1");
  EXPECT_EQ(first.at("link").text, "offline");
  EXPECT_FALSE(first.at("power_saver").boolean);  // not an H model
  EXPECT_TRUE(first.at("apply_target").boolean);
  EXPECT_EQ(first.at("pending").text, "1");
  EXPECT_EQ(first.at("active").text, "2");
  EXPECT_EQ(first.at("review").text, "1");
  EXPECT_EQ(first.at("removals").text, "1");
  EXPECT_EQ(base::json::dump(first.at("config_pending")), R"(["holidays"])");
  EXPECT_EQ(devices[1].object.at("link").text, "online");
  EXPECT_TRUE(devices[1].object.at("power_saver").boolean);
  EXPECT_EQ(devices[2].object.at("link").text, "unknown");
  EXPECT_EQ(base::json::dump(devices[2].object.at("config_pending")), R"(["timezones","holidays"])");
  for (const auto& d : devices) EXPECT_FALSE(d.object.at("no_group").boolean);  // someone is in the built-in group
  // Members in the order the page reads.
  EXPECT_EQ(text.substr(0, text.find(",\"name\"")), R"({"ok":true,"devices":[{"key":")" + a +
                                                      R"(","address":"10.0.0.1:4001","node":1)");

  // Everybody in a group of their own that opens doors on the first card machine only.
  site.run("INSERT INTO access_groups(name) VALUES('甲')");
  const std::int64_t group = site.db.last_insert_rowid();
  site.run("UPDATE user_access SET group_id=?1", group);
  site.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,1)", group, a);
  auto again = base::json::parse(status_of(site));
  ASSERT_TRUE(again);
  const auto& now = again->object.at("devices").array;
  EXPECT_FALSE(now[0].object.at("no_group").boolean);
  EXPECT_TRUE(now[1].object.at("no_group").boolean);
}

// Event collection polls now and then; a connection check or a write that found the machine
// silent after its last poll tells the link until the next poll.
TEST(SyncStatus, TheNewestOfPollCheckAndSilentWriteTellsTheLink) {
  struct Case {
    const char* name;
    const char* poll;           // state of event collection's last poll at 10:00:00 ("failing": it failed once)
    const char* probe;          // state of the connection check, or none
    const char* probe_at;
    const char* silent_write;   // when a write last found the machine silent, or none
    const char* link;
  } cases[] = {
      {"a silent write after a good poll", "response", nullptr, "", "2026-03-01 10:00:05", "offline"},
      {"a good poll after the silent write", "response", nullptr, "", "2026-03-01 09:59:55", "online"},
      {"a check that heard the machine after the silent write", "response", "response", "2026-03-01 10:00:09.500",
       "2026-03-01 10:00:05", "online"},
      {"a failed check after a good poll", "response", "transport_error", "2026-03-01 10:00:01.000", nullptr, "offline"},
      {"a failed poll after a good check", "transport_error", "response", "2026-03-01 09:00:00.000", nullptr, "offline"},
      // Polls that fail below the count that turns the state offline keep it "response".
      {"a failing poll after the silent write", "failing", nullptr, "", "2026-03-01 09:59:58", "offline"},
  };
  for (const Case& c : cases) {
    Site site;
    const std::string key = site.add_device("10.0.0.1:4001", 1);
    if (std::string_view(c.poll) == "failing")
      site.run("INSERT INTO event_transport_health(source_device,state,failures,checked_at,last_response_at) "
               "VALUES(?1,'response',1,'2026-03-01 10:00:00','2026-03-01 09:59:50')",
               key);
    else
      site.run("INSERT INTO event_transport_health(source_device,state,checked_at,last_response_at) "
               "VALUES(?1,?2,'2026-03-01 10:00:00',CASE WHEN ?2='response' THEN '2026-03-01 10:00:00' END)",
               key, c.poll);
    if (c.probe)
      site.run("INSERT INTO device_probe_health(device_key,state,checked_at) VALUES(?1,?2,?3)", key, c.probe, c.probe_at);
    if (c.silent_write) {
      const std::int64_t item = site.add_item(site.add_job(), key, "person", 1, "failed",
                                              "寫入前讀取卡機人員資料失敗；未寫入，工作待核對");
      site.run("UPDATE apply_items SET updated_at=?2 WHERE id=?1", item, c.silent_write);
    }
    auto doc = base::json::parse(status_of(site));
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(doc->object.at("devices").array.at(0).object.at("link").text, c.link) << c.name;
  }
}

TEST(SyncStatus, RouteAnswersTheDocumentOrAFailure) {
  Site site;
  testing_support::ApiCaller api(site.path);
  EXPECT_EQ(api.get(api::read_apply_status, "/api/apply/status").body, R"({"ok":true,"devices":[],"last_job":null})");
  api.before_call = [](api::RequestContext& ctx) { (void)ctx.db->exec("DROP TABLE apply_run_devices"); };
  EXPECT_EQ(api.get(api::read_apply_status, "/api/apply/status").status, "500 Internal Server Error");
}

}  // namespace
