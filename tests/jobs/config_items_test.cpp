// The clock, time-zone, holiday and lift items of the apply queue against simulated E- and
// H-series card machines: what is read, what is written only when it differs, how each outcome
// is told, and that a card machine's configuration record follows only a proven write.
#include <gtest/gtest.h>

#include "jobs/apply_model.h"
#include "jobs/device_checks.h"
#include "lift/controller.h"
#include "lift/lift_fixture.h"
#include "platform/clock.h"
#include "protocol/timezones_cmd.h"
#include "timezones/holidays.h"
#include "timezones/timezones_fixture.h"
#include "timezones/zones.h"
#include "timezones/content_fingerprints.h"

namespace {

using protocol::Bytes;

constexpr std::uint8_t kSetClock = 0x23;
constexpr std::uint8_t kMemoryWrite = 0x20;

// Both card machines share one simulated line, the H-series at node 1 and the E-series at node 2.
// The host clock stands still at noon, so clock differences are exact and the bytes of a set
// command can be compared.
class ConfigItems : public ::testing::Test {
 public:
  void SetUp() override {
    // Monday 2026-06-15 12:00:00 on the host.
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 6, 15, 12, 0, 0}); });
    ep = sim.tcp_endpoint();
    h_key = site.add_device(ep, 1, "H");
    e_key = site.add_device(ep, 2, "E");
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Runs one item of the kind on the card machine; its (state, message).
  std::pair<std::string, std::string> run_item(const std::string& key, const std::string& kind, std::uint32_t user_no = 0,
                                               std::optional<std::int64_t> lift_to = std::nullopt) {
    // Each item gets a job of its own. lift_to is the end of a range and stays empty for the other
    // kinds.
    const std::int64_t item = site.add_item(site.add_job(), key, kind, user_no, "queued", "", lift_to);
    site.drain(ep);
    return {site.state_of(item), site.msg_of(item)};
  }
  std::size_t frames(std::uint8_t command) { return sim::requests_of(sim.ledger(), command).size(); }
  // Counts the configuration records of one kind over all card machines; zero after a run means
  // that nothing was recorded as applied.
  std::int64_t config_rows(const std::string& kind) {
    return site.count("SELECT COUNT(*) FROM device_config_applied WHERE kind=?1", kind);
  }
  // Wire order: second, minute, hour, weekday, day, month, year - 2000.
  void set_device_clock(std::array<std::uint8_t, 7> wire) {
    sim.with_node(1, [&](sim::NodeState& n) { n.clock = wire; });
  }
  // The set-clock command lands as the card machine keeps it after the edit.
  void on_set_clock(std::function<void(std::array<std::uint8_t, 7>&)> edit) {
    // The handler acknowledges the set command but may keep another time than the one sent, so the
    // write looks accepted and only the read-back can tell. It stays in place until the next call
    // replaces it.
    sim.set_handler(kSetClock, [edit](sim::HandlerContext& ctx, const protocol::DeviceFrame& req) -> std::optional<Bytes> {
      std::copy(req.data.begin(), req.data.end(), ctx.node.clock.begin());
      edit(ctx.node.clock);
      return sim::ack_body(ctx.node.node);
    });
  }

  sim::Simulator sim{sim::options_with({{1, sim::Series::H}, {2, sim::Series::E}})};
  lift_test::LiftSite site;
  std::string ep, h_key, e_key;
};

using State = std::pair<std::string, std::string>;

// Two seconds either way are still within the limit: 12:00:02 gives +2 and 11:59:58 gives -2
// against the host's 12:00:00.
TEST_F(ConfigItems, ClockWithinTwoSecondsIsNotWritten) {
  set_device_clock({2, 0, 12, 2, 15, 6, 26});
  EXPECT_EQ(run_item(h_key, "clock"), State("verified", "寫入前讀回已相符：卡機時鐘與電腦相差 +2 秒；本次未寫入"));
  set_device_clock({58, 59, 11, 2, 15, 6, 26});
  EXPECT_EQ(run_item(h_key, "clock"), State("verified", "寫入前讀回已相符：卡機時鐘與電腦相差 -2 秒；本次未寫入"));
  EXPECT_EQ(frames(kSetClock), 0u);
  // The drift is the card machine's time minus the host's, and the second run's reading has taken
  // the place of the first.
  EXPECT_EQ(site.text("SELECT drift||'|'||device_time FROM device_clock WHERE device_key=?1", h_key),
            "-2|2026-06-15 11:59:58");
  EXPECT_EQ(config_rows("clock"), 0);
}

TEST_F(ConfigItems, ClockThreeSecondsOffIsSetAndProven) {
  set_device_clock({3, 0, 12, 2, 15, 6, 26});
  EXPECT_EQ(run_item(h_key, "clock"), State("verified", "已校時並讀回核對相符"));
  ASSERT_EQ(frames(kSetClock), 1u);
  // Three seconds is the first difference that is written. The frame carries the host's time, with
  // weekday 2 for Monday, not a correction.
  EXPECT_EQ(sim::requests_of(sim.ledger(), kSetClock)[0].data, (Bytes{0, 0, 12, 2, 15, 6, 26}));
  EXPECT_EQ(site.text("SELECT drift FROM device_clock WHERE device_key=?1", h_key), "0");
  // Even a proven clock write leaves no configuration record; only the drift in device_clock is
  // kept.
  EXPECT_EQ(config_rows("clock"), 0);
}

TEST_F(ConfigItems, ClockReadBackThatDoesNotProveTheWrite) {
  struct Case {
    const char* what;
    std::function<void(std::array<std::uint8_t, 7>&)> lands_as;
  };
  // The read-back may be up to five seconds later than the time written, since the clock runs on,
  // but not earlier, and the weekday has to match too.
  const std::vector<Case> cases = {
      {"another weekday", [](auto& c) { c[3] = 3; }},
      {"six seconds later", [](auto& c) { c[0] = 6; }},
      {"one second before", [](auto& c) { c = {59, 59, 11, 2, 15, 6, 26}; }},
  };
  for (const Case& c : cases) {
    // Puts the clock four hours behind before each pass; otherwise it could already match and no
    // set command would be sent.
    set_device_clock({0, 0, 8, 2, 15, 6, 26});
    on_set_clock(c.lands_as);
    EXPECT_EQ(run_item(h_key, "clock"), State("failed", "校時後讀回與電腦時間不符；未自動重寫")) << c.what;
  }
  // Five seconds late still counts as the write read back.
  set_device_clock({0, 0, 8, 2, 15, 6, 26});
  on_set_clock([](auto& c) { c[0] = 5; });
  EXPECT_EQ(run_item(h_key, "clock").first, "verified");
}

TEST_F(ConfigItems, ClockFailuresBeforeAndAfterTheSet) {
  // A failure before the write is told as failed, because nothing was changed. Once a set command
  // was sent the result is unknown, and the two cases below end in review.
  sim.set_faults({.nack = true});
  EXPECT_EQ(run_item(h_key, "clock"), State("failed", "寫入前讀取卡機時鐘失敗；未寫入"));
  EXPECT_EQ(frames(kSetClock), 0u);
  sim.clear_faults();

  set_device_clock({0, 0, 8, 2, 15, 6, 26});
  // Only the set command is refused. Without its acknowledgement no read-back is tried and nothing
  // is sent again.
  sim.set_fault_plan([](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    if (req.code() == kSetClock) return sim::Faults{.nack = true};
    return std::nullopt;
  });
  EXPECT_EQ(run_item(h_key, "clock"),
            State("review", "校時寫入未取得 ACK，未讀回；未重送，請按「讀回核對」"));

  // Turns true at the set command, so the read before it is answered and the one after it is
  // refused.
  bool set_seen = false;
  sim.set_fault_plan([&set_seen](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    if (req.code() == kSetClock) set_seen = true;
    else if (set_seen) return sim::Faults{.nack = true};
    return std::nullopt;
  });
  EXPECT_EQ(run_item(h_key, "clock"),
            State("review", "校時已寫入但讀回失敗，未能驗證；未自動重寫；未重送，請按「讀回核對」"));
}

TEST_F(ConfigItems, TimeZonesOnTheHSeriesLeaveOutWhatItCannotHold) {
  using timezones_test::zone;
  // The H-series takes zones 1 to 11, so zones 1 and 2 fit and zones 12 and 15 do not.
  for (const auto& z : {zone(1), zone(2, 64, {600, 700}), zone(12), zone(15)})
    ASSERT_TRUE(timezones::upsert_time_zone(site.db, z.idx, z.name, z));
  // Zone 12 stored but not usable by people: the limit check lets the set through.
  site.run("INSERT INTO timezone_retired(idx,reusable) VALUES(12,0),(15,0)");
  const auto zones = *timezones::load_time_zones(site.db);
  sim.with_node(1, [&](sim::NodeState& n) {
    // Puts zone 1 into the card machine's memory beforehand, 32 bytes past the base. Of the two
    // zones that fit only zone 2 differs, hence one written and one left as it was.
    const auto block = protocol::encode_time_zone_block(jobs::device_zone_of(zones[0]));
    std::copy(block.begin(), block.end(), n.memory.begin() + protocol::kHZoneBase + 32);
  });

  EXPECT_EQ(run_item(h_key, "timezones"),
            State("verified", "已寫入 1 筆時段並讀回核對；1 筆相符未寫入；H 系列不支援時段 12、15，未寫入"));
  // The fingerprint covers all the stored zones, including 12 and 15, which were not written.
  EXPECT_EQ(site.text("SELECT fingerprint FROM device_config_applied WHERE device_key=?1 AND kind='timezones'", h_key),
            timezones::time_zone_fingerprint(zones));
  EXPECT_EQ(run_item(h_key, "timezones"),
            State("verified", "寫入前讀回已相符：時段 2 筆皆相符；本次未寫入；H 系列不支援時段 12、15，未寫入"));

  // Zone 15 is usable by people again, so it can no longer be left out quietly and the whole set
  // is refused.
  site.run("DELETE FROM timezone_retired WHERE idx=15");
  const auto refused = run_item(h_key, "timezones");
  EXPECT_EQ(refused.first, "failed");
  EXPECT_TRUE(refused.second.starts_with("此 H 系列最多支援時段 1～11，設定含 15")) << refused.second;
}

TEST_F(ConfigItems, TimeZoneWriteNotProvenStopsWithoutARecord) {
  using timezones_test::zone;
  for (const auto& z : {zone(1), zone(2), zone(3)}) ASSERT_TRUE(timezones::upsert_time_zone(site.db, z.idx, z.name, z));
  // Zone 1 is written but does not read back as sent, so the item stops there and zones 2 and 3
  // are not tried.
  sim.with_node(2, [](sim::NodeState& n) { n.ignore_writes = true; });
  EXPECT_EQ(run_item(e_key, "timezones"), State("failed", "時段 1 讀回與寫入不符；未自動重寫"));
  EXPECT_EQ(config_rows("timezones"), 0);

  sim.with_node(2, [](sim::NodeState& n) { n.ignore_writes = false; });
  sim.set_fault_plan([](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    // The read of zone 3 before its write.
    if (req.code() == protocol::kCmdTimeZone && req.data.size() == 3 && req.data[0] == 3) return sim::Faults{.nack = true};
    return std::nullopt;
  });
  EXPECT_EQ(run_item(e_key, "timezones"),
            State("failed", "時段 3 寫入前讀取失敗；此筆與之後未寫入（已寫入並核對 2 筆）"));
  EXPECT_EQ(config_rows("timezones"), 0);
}

TEST_F(ConfigItems, HolidaysCutToTheTableButFingerprintedWhole) {
  // Makes 130 days in a row from 2026-06-01, ten more than the card machine's table holds.
  for (int d = 0; d < 130; ++d) {
    site.run("INSERT INTO holiday_dates(date,name) VALUES(date('2026-06-01',?1),'假')", "+" + std::to_string(d) + " days");
  }
  const auto all = *timezones::upcoming_holiday_dates(site.db);
  ASSERT_EQ(all.size(), 130u);
  const std::string note = "（12 個月內共 130 天，卡機容量 120 天，只寫最近的 120 天）";

  sim.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  EXPECT_EQ(run_item(h_key, "holidays"), State("failed", "假日表讀回與寫入不符；未自動重寫"));
  EXPECT_EQ(config_rows("holidays"), 0);

  sim.with_node(1, [](sim::NodeState& n) { n.ignore_writes = false; });
  EXPECT_EQ(run_item(h_key, "holidays"), State("verified", "已寫入假日 120 筆並讀回核對" + note));
  // The fingerprint is taken over all 130 dates, not just the 120 written, so the record also
  // covers the dates that had no room.
  EXPECT_EQ(site.text("SELECT fingerprint FROM device_config_applied WHERE device_key=?1 AND kind='holidays'", h_key),
            timezones::holiday_fingerprint(all));
  sim.with_node(1, [](sim::NodeState& n) {
    // Each date takes two bytes, month then day, so the 120th starts at offset 238. It lies 119
    // days after 1 June.
    EXPECT_EQ(n.memory[protocol::kHHolidayBase + 2 * 119], 9);  // the 120th date is 2026-09-28
    EXPECT_EQ(n.memory[protocol::kHHolidayBase + 2 * 119 + 1], 28);
  });

  sim.clear_ledger();
  EXPECT_EQ(run_item(h_key, "holidays"), State("verified", "寫入前讀回已相符：假日 120 筆相符；本次未寫入" + note));
  EXPECT_EQ(frames(kMemoryWrite), 0u);
}

// Adds a lift car on the H-series controller and five people. Their positions 1, 9, 17, 25 and 33
// each fall into a different block of eight, so the counts of blocks in the messages can be worked
// out from the people.
class LiftItems : public ConfigItems {
 public:
  void SetUp() override {
    // The base set-up has to run first, because it creates the key of the controller the car is
    // added to.
    ConfigItems::SetUp();
    site.add_car("A", h_key, {{"B1", 1}, {"1F", 2}, {"9F", 9}});
    for (std::uint32_t n : {1u, 9u, 17u, 25u, 33u}) {
      site.add_person(n, n);
      // The floors become bits of a mask by their number less one: B1 (1) and 9F (9) give 0x101,
      // and 1F (2) gives 2.
      site.set_floors(n, n == 9 ? "1F" : "B1,9F");
    }
  }
};

TEST_F(LiftItems, AnESeriesControllerIsSkippedWithoutAnExchange) {
  site.add_car("E", e_key, {{"1F", 1}});
  sim.clear_ledger();
  EXPECT_EQ(run_item(e_key, "lift"), State("skipped", "E 系列電梯樓層尚未真機驗證，未寫入"));
  // The series is checked before anything is sent, so the ledger stays empty.
  EXPECT_TRUE(sim.ledger().empty());
}

TEST_F(LiftItems, WholeControllerWritesOnlyTheBlocksThatDiffer) {
  // Position 40 was written by an earlier run but belongs to nobody in the plan, so it has to be
  // set to 0 and its row dropped.
  site.run("INSERT INTO lift_applied(device_key,user_no,bits) VALUES(?1,40,5)", h_key);
  sim.with_node(1, [](sim::NodeState& n) {
    // Position 0 shares a block with position 1. A write covers the whole block, so the bits of
    // neighbours outside the plan must be carried over unchanged.
    lift_test::put_mask(n, 0, 0xDEADBEEF);
    lift_test::put_mask(n, 9, 2);  // block 8 already as planned
    lift_test::put_mask(n, 40, 5);
    lift_test::put_mask(n, 41, 0x77);  // not in the plan: stays
  });
  // The fingerprint is taken before the controller is touched: position 40 is still managed then.
  const std::string before = *lift::lift_fingerprint(site.db, h_key);
  // Positions 1, 9, 17, 25, 33 and 40 lie in six blocks. The one from 8 already matches, which
  // leaves five to write.
  EXPECT_EQ(run_item(h_key, "lift"), State("verified", "樓層 6 位：讀 6 段、寫入 5 段，讀回核對相符"));
  sim.with_node(1, [](sim::NodeState& n) {
    EXPECT_EQ(lift_test::mask_at(n, 0), 0xDEADBEEFu);
    EXPECT_EQ(lift_test::mask_at(n, 1), 0x101u);
    EXPECT_EQ(lift_test::mask_at(n, 33), 0x101u);
    EXPECT_EQ(lift_test::mask_at(n, 40), 0u);
    EXPECT_EQ(lift_test::mask_at(n, 41), 0x77u);
  });
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM lift_applied WHERE device_key=?1", h_key), 5) << "position 40 forgotten";
  EXPECT_EQ(site.text("SELECT fingerprint FROM device_config_applied WHERE device_key=?1 AND kind='lift'", h_key), before);

  sim.clear_ledger();
  EXPECT_EQ(run_item(h_key, "lift"), State("verified", "沒有變更：樓層 5 位相符（讀 5 段）；本次未寫入"));
  EXPECT_EQ(frames(kMemoryWrite), 0u);
  // Position 40 is no longer managed, so the fingerprint of this run differs in content from the
  // first, and the record is renewed although nothing was written.
  EXPECT_EQ(site.text("SELECT fingerprint FROM device_config_applied WHERE device_key=?1 AND kind='lift'", h_key),
            *lift::lift_fingerprint(site.db, h_key));
}

TEST_F(LiftItems, AReadFailureStopsAtItsBlock) {
  const std::uint16_t third = lift::lift_block_address(16);
  sim.set_fault_plan([third](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    // Picks out the read of the third block: three data bytes, of which the first two are the
    // address, high byte first.
    if (req.code() == 0x12 && req.data.size() == 3 && (req.data[0] << 8 | req.data[1]) == third)
      return sim::Faults{.nack = true};
    return std::nullopt;
  });
  EXPECT_EQ(run_item(h_key, "lift"), State("failed", "讀取第 16～23 位樓層失敗；這段起未寫入（已寫 2 段）"));
  // Applied floors are recorded block by block, so positions 1 and 9 from the two finished blocks
  // stay recorded although the item failed.
  EXPECT_EQ(site.text("SELECT group_concat(user_no) FROM (SELECT user_no FROM lift_applied ORDER BY user_no)"), "1,9");
  EXPECT_EQ(config_rows("lift"), 0);
}

TEST_F(LiftItems, UnprovenWritesAndLostRecords) {
  sim.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  EXPECT_EQ(run_item(h_key, "lift"), State("failed", "第 0～7 位樓層讀回與寫入不符；未自動重寫（已寫 0 段）"));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM lift_applied"), 0);
  EXPECT_EQ(config_rows("lift"), 0);

  sim.with_node(1, [](sim::NodeState& n) { n.ignore_writes = false; });
  // The trigger makes every insert into lift_applied fail. The controller already holds the new
  // floors by then, so the item goes to review instead of failed.
  site.run("CREATE TRIGGER no_lift_record BEFORE INSERT ON lift_applied BEGIN SELECT RAISE(ABORT,'記錄失敗'); END");
  const auto lost = run_item(h_key, "lift");
  EXPECT_EQ(lost.first, "review");
  EXPECT_TRUE(lost.second.starts_with("樓層已核對，但電腦端紀錄失敗：")) << lost.second;
  EXPECT_EQ(config_rows("lift"), 0);
}

TEST_F(LiftItems, RangeAndListItemsRecordNoFingerprint) {
  // The range from 1 to 9 takes in two people, positions 1 and 9, in two blocks.
  EXPECT_EQ(run_item(h_key, "lift", 1, 9), State("verified", "用戶 1～9，樓層 2 位：讀 2 段、寫入 2 段，讀回核對相符"));
  const std::int64_t listed = site.add_item(site.add_job(), h_key, "lift", 17, "queued", "", 33);
  // The list decides, not the range: person 25 lies between 17 and 33 but is not written, and the
  // entry x, which is no number, is passed over.
  site.run("UPDATE apply_items SET lift_users='17,x,33' WHERE id=?1", listed);
  site.drain(ep);
  EXPECT_EQ(site.msg_of(listed), "2 位用戶，樓層 2 位：讀 2 段、寫入 2 段，讀回核對相符");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM lift_applied"), 4);
  // Both items covered only some of the people, and a fingerprint stands for the whole controller,
  // so none is recorded.
  EXPECT_EQ(config_rows("lift"), 0);
}

}  // namespace
