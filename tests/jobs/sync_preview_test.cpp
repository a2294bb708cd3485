// The sync preview against simulated card machines: what differs and its tokens, which the sync
// route then accepts, the H-series zone limit, a switched-off card machine, the positions held
// for nobody and the clock offset.
#include "jobs/sync_preview.h"

#include <gtest/gtest.h>
#include "http/answers.h"
#include "support/nlohmann_json.h"

#include "api/apply_routes.h"
#include "jobs/device_checks.h"
#include "jobs/jobs_fixture.h"
#include "platform/clock.h"
#include "protocol/timezones_cmd.h"
#include "support/api_call.h"
#include "timezones/timezones_fixture.h"

namespace {

using nlohmann::json;
using jobs_test::Site;
using sim::Series;
using testing_support::form_encode;

// Calls the preview directly, without the route, and reads the list of active card machines afresh
// each time, so a change made between two calls is seen. Each failure throws, which ends the
// calling test with the reason instead of handing back an empty document.
json preview(Site& site, const std::string& key) {
  auto active = devices::list_active_devices(site.db);
  if (!active) throw std::runtime_error(active.error().display());
  auto device = jobs::find_active_device(*active, key);
  if (!device) throw std::runtime_error("no active card machine " + key);
  auto answer = jobs::sync_preview(site.db, *active, *device);
  if (!answer) throw std::runtime_error(answer.error().display());
  return json::parse(http::document_text(*answer));
}

TEST(SyncPreview, TheDifferingPeopleCarryTokensThatTheSyncRouteAccepts) {
  sim::Simulator line{sim::options_with({{1, Series::E}})};
  Site site;
  const std::string key = site.add_device(line.tcp_endpoint(), 1, "E");
  for (std::uint32_t n : {7u, 8u, 9u}) site.add_person(n, 1000 + n, "P" + std::to_string(n));
  // Queueing and draining first puts all three people on the simulated card machine as the
  // database has them. The differences found later then come only from the two changes made below,
  // and person 7 stays as the matching case.
  site.queue_people(key, {7, 8, 9});
  site.drain(line.tcp_endpoint());
  ASSERT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE state='verified'"), 3);
  // Zone 1 is on the card machine (its link of 100 held as 64), zone 2 is not.
  const auto z1 = timezones_test::zone(1, 100), z2 = timezones_test::zone(2);
  // Both zones go into the database but only zone 1 is written to the line, which is why two are
  // checked and only zone 2 is listed further down.
  for (const auto& z : {z1, z2}) ASSERT_TRUE(timezones::upsert_time_zone(site.db, z.idx, z.name, z));
  ASSERT_EQ(protocol::write_time_zone_verified(line.tcp_endpoint(), 1, 1, jobs::device_zone_of(z1)),
            protocol::WriteCheck::Verified);

  // The card machine lost person 8's card; person 9 now needs a PIN the register does not have.
  line.with_node(1, [](sim::NodeState& n) { n.persons_e[8][7] ^= 0x01; });
  site.run("UPDATE user_access SET mode=3 WHERE user_no=9");

  const json p = preview(site, key);
  EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(p["readback"]["timezone_checked"], 2);
  // Zone 1 is not listed although the database says 100 and the card machine holds 64: the
  // comparison has to allow for the form the card machine can hold.
  EXPECT_EQ(p["readback"]["timezones"], json::array({2}));
  EXPECT_EQ(p["readback"]["holidays_match"], true);
  EXPECT_EQ(p["readback"]["errors"], json::array());
  EXPECT_EQ(p["readback"]["system_users_complete"], true);
  const auto& users = p["readback"]["system_users"];
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0]["state"], "match");
  EXPECT_EQ(users[1]["state"], "different");
  EXPECT_EQ(users[1]["fields"], json::array({"卡號"}));
  EXPECT_EQ(users[2]["state"], "different");
  // Only people who differ are listed here, so person 7 is absent, index 0 is person 8 and index 1
  // is person 9. The read-back above has all three.
  ASSERT_EQ(p["people"].size(), 2u);
  EXPECT_EQ(p["people"][0]["user_no"], 8);
  // Person 9 is "different" in the read-back but "blocked" here, with a reason, because the record
  // now due cannot be built without the PIN.
  EXPECT_EQ(p["people"][1]["state"], "blocked");
  EXPECT_EQ(p["people"][1]["reason"], "需補密碼，略過");
  const std::string token = p["people"][0]["preview_token"];
  EXPECT_EQ(token.size(), 16u);

  // The token travels as position, colon, token. The key and the pair are both form-encoded, since
  // they hold characters such as the colon.
  const auto sync = testing_support::ApiCaller(site.path).post(
      api::handle_devices_sync, "/api/devices/sync",
      "device=" + form_encode(key) + "&users=8&preview_tokens=" + form_encode("8:" + token));
  EXPECT_EQ(json::parse(sync.body)["ok"], true) << sync.body;
  // The setup left its three items verified, so the single queued one for person 8 comes from this
  // sync request.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE user_no=8 AND state='queued'"), 1);
  // Nothing was written by the preview itself, and two previews hand out one configuration token.
  EXPECT_EQ(preview(site, key)["config_token"], p["config_token"]);
}

TEST(SyncPreview, HSeriesZonesAbove11AreReportedUnreadAndOnlyElevenAreChecked) {
  sim::Simulator line{sim::options_with({{2, Series::H}})};
  Site site;
  const std::string key = site.add_device(line.tcp_endpoint(), 2, "H");
  for (std::uint8_t i = 1; i <= 15; ++i) {
    const auto z = timezones_test::zone(i);
    ASSERT_TRUE(timezones::upsert_time_zone(site.db, z.idx, z.name, z));
  }
  // Zone 3 is the only one put on the card machine, so it is the one number missing between 1 and
  // 11 in the list of differing zones below.
  ASSERT_EQ(*protocol::write_timezone_h(line.tcp_endpoint(), 2, 3, jobs::device_zone_of(timezones_test::zone(3))),
            protocol::WriteCheck::Verified);
  const json p = preview(site, key);
  EXPECT_EQ(p["timezones"], 15);
  EXPECT_EQ(p["readback"]["timezone_checked"], 11);
  EXPECT_EQ(p["readback"]["timezones"], json::array({1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
  // Zones 12 to 15 each give an error of their own and are left out of the differing zones: 15
  // stored less 11 checked makes four messages.
  EXPECT_EQ(p["readback"]["errors"], json::array({"H 系列時段 12 超出支援範圍 1～11", "H 系列時段 13 超出支援範圍 1～11",
                                                  "H 系列時段 14 超出支援範圍 1～11", "H 系列時段 15 超出支援範圍 1～11"}));
  EXPECT_EQ(p["readback"]["machine_only_checked"], false);
}

TEST(SyncPreview, ASwitchedOffCardMachineIsAskedOnceAndEverythingElseIsReportedUnread) {
  sim::Simulator line{sim::options_with({{1, Series::E}})};
  Site site;
  const std::string key = site.add_device(line.tcp_endpoint(), 1, "E");
  for (std::uint8_t i : {1, 2}) {
    const auto z = timezones_test::zone(i);
    ASSERT_TRUE(timezones::upsert_time_zone(site.db, z.idx, z.name, z));
  }
  site.add_person(7, 1007);
  site.add_person(8, 1008);
  line.set_faults({.reset_connection = true});
  const json p = preview(site, key);
  EXPECT_EQ(p["ok"], true);
  EXPECT_TRUE(p["readback"]["clock_seconds"].is_null());
  EXPECT_EQ(p["readback"]["errors"],
            json::array({"卡機時鐘無法讀回", "時段 1 無法讀回", "時段 2 無法讀回", "假日表無法讀回"}));
  // Zones that could not be read still count as checked; the errors above tell that they were not
  // compared.
  EXPECT_EQ(p["readback"]["timezone_checked"], 2);
  EXPECT_EQ(p["readback"]["holidays_match"], false);
  for (const auto& u : p["readback"]["system_users"]) EXPECT_EQ(u["state"], "unknown");
  // An unknown state is not a difference, so nobody is offered for writing on the strength of a
  // failed read.
  EXPECT_EQ(p["people"], json::array());
  // Only the clock read's own tries reached the line.
  int connections = 0;
  for (const auto& e : line.ledger()) connections += e.kind == sim::LedgerEntry::Kind::Connected;
  // The bound is the tries of one read. Zones, holidays and people must therefore be given up
  // without connecting again once the clock read has failed.
  EXPECT_LE(connections, protocol::kReadTries);
}

TEST(SyncPreview, PositionsHeldForNobodyComeFromARecentCompleteScan) {
  sim::Simulator line{sim::options_with({{1, Series::E}})};
  Site site;
  const std::string key = site.add_device(line.tcp_endpoint(), 1, "E");
  // The finish time is an offset from SQLite's own now, so a scan's age does not depend on when
  // the test runs. The returned row id ties the slots to their scan.
  const auto scan = [&](const std::string& finished, const std::string& state = "complete") {
    site.run("INSERT INTO device_scans(device_key,capacity,next_slot,state,finished_at) VALUES(?1,10,10,?2,"
             "datetime('now',?3))",
             key, state, finished);
    return site.db.last_insert_rowid();
  };
  const std::int64_t id = scan("-1 minutes");
  // Position 3 has a card, 4 only mode 10, 6 only mode 64 and 8 only a PIN. Positions 3 and 6 are
  // reported; mode 10 alone does not make position 4 count as held.
  site.run("INSERT INTO device_slots(scan_id,user_no,card_tag,pin,mode,zone,doors,expire_y,expire_m,expire_d,level,option) "
           "VALUES(?1,3,5,0,0,0,0,0,0,0,0,0),(?1,4,0,0,10,0,0,0,0,0,0,0),(?1,6,0,0,64,0,0,0,0,0,0,0),"
           "(?1,8,0,9,0,0,0,0,0,0,0,0)",
           id);
  site.add_person(8, 1008);  // position 8 belongs to somebody
  json p = preview(site, key);
  EXPECT_EQ(p["readback"]["machine_only_checked"], true);
  EXPECT_EQ(p["readback"]["machine_only_slots"], json::array({3, 6}));

  // One minute old was accepted and eleven is not, so the age limit lies between the two.
  site.run("UPDATE device_scans SET finished_at=datetime('now','-11 minutes')");
  EXPECT_EQ(preview(site, key)["readback"]["machine_only_checked"], false);
  // Making the complete scan recent again leaves the newer, unfinished scan as the only cause of
  // the next refusal: the preview does not fall back to the older one.
  site.run("UPDATE device_scans SET finished_at=datetime('now')");
  scan("0 minutes", "reading");  // a newer scan still reading
  EXPECT_EQ(preview(site, key)["readback"]["machine_only_checked"], false);
}

TEST(SyncPreview, TheClockOffsetIsTruncatedTowardZeroAndAnUnknownKeyIsRefused) {
  sim::Simulator line{sim::options_with({{1, Series::E}})};
  Site site;
  const std::string key = site.add_device(line.tcp_endpoint(), 1, "E");
  const platform::WallTime host = platform::from_local({2024, 3, 5, 10, 0, 0, 2}) + std::chrono::milliseconds(500);
  // The host's time stands still at half past a second, so the time spent reading the clock cannot
  // shift the expected offsets.
  platform::set_wall_clock_for_tests([host] { return host; });
  const struct {
    std::array<std::uint8_t, 7> clock;  // second, minute, hour, weekday, day, month, year - 2000
    int offset;
  } cases[] = {{{31, 1, 10, 3, 5, 3, 24}, 90}, {{30, 58, 9, 3, 5, 3, 24}, -90}};
  // 10:01:31 less 10:00:00.5 is 90.5, cut to 90; 09:58:30 gives -90.5, cut to -90. Rounding down
  // would give -91 in the second case, so the pair tells truncation from flooring.
  for (const auto& c : cases) {
    line.with_node(1, [&](sim::NodeState& n) { n.clock = c.clock; });
    EXPECT_EQ(preview(site, key)["readback"]["clock_seconds"], c.offset);
  }
  // The fixed time is shared by the whole process and has to be taken back before other tests run.
  platform::set_wall_clock_for_tests({});
  // A key that names no active card machine is refused at the route, as its answer test shows.
  auto active = devices::list_active_devices(site.db);
  ASSERT_TRUE(active);
  EXPECT_FALSE(jobs::find_active_device(*active, "nobody@1"));
  EXPECT_FALSE(jobs::find_active_device(*active, ""));
}

}  // namespace
