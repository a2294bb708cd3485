// Position scans against the simulator: start, steps, stop and the states that end a scan.
#include "devices/slot_scans.h"

#include <gtest/gtest.h>
#include "api/context.h"
#include "http/answers.h"
#include "router/dispatch.h"
#include "support/nlohmann_json.h"

#include <thread>

#include "schema/open.h"
#include "devices/positions.h"
#include "sim/sim.h"
#include "support/temp_dir.h"

namespace {

using devices::Endpoint;
using sim::Series;

// Runs each test against a simulated E machine at station 1, reached over TCP and registered under
// "endpoint@1". The active list is handed to the start and step calls, so a test can also leave a
// machine out of it.
class SlotScans : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.with_node(1, [](sim::NodeState& n) {
      n.blocks[0x19] = {0, 0, 0, 0, 4};  // capacity mode 0: 16384 positions
      std::array<std::uint8_t, 24> rec{};
      rec[6] = 0x30, rec[7] = 0x39;    // card 12345
      rec[10] = 0x10, rec[11] = 0xE1;  // PIN 4321
      rec[12] = 0xC0;                  // card and PIN
      // Positions count from 0, so 3 falls into the first read of a scan and 16383 is the last
      // position of 16384.
      n.persons_e[3] = rec;
      n.persons_e[16383] = rec;
    });
    endpoint = sim.tcp_endpoint();
    key = endpoint + "@1";
    active = {{endpoint, 1}};
    auto opened = schema::open_db(t.path());
    ASSERT_TRUE(opened);
    db = std::move(*opened);
    ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES(?1,?2,1,'大門')", key,
                       endpoint));
  }
  // Gives 0 when the start is refused, an id that the step call itself turns down as invalid.
  std::int64_t start() {
    auto r = devices::start_slot_scan(db, active, key);
    EXPECT_TRUE(r) << r.error().text;
    if (!r) return 0;
    auto j = nlohmann::json::parse(http::document_text(*r));
    EXPECT_EQ(j["capacity"], 16384);
    return j["id"].get<std::int64_t>();
  }
  std::string state(std::int64_t id) { return db.query_text("SELECT state FROM device_scans WHERE id=?1", id)->value_or(""); }
  std::int64_t count(const std::string& sql) { return db.query_int(sql)->value_or(-1); }

  sim::Simulator sim{sim::options_with({{1, Series::E}})};
  testing_support::TempDb t;
  db::Db db;
  std::string endpoint, key;
  std::vector<Endpoint> active;
};

TEST_F(SlotScans, StepsFillTheLedgerTenPositionsAtATime) {
  const auto id = start();
  // The database is new, so ids follow each other and the second scan is the first one's id plus
  // one.
  EXPECT_EQ(start(), id + 1);  // a second start supersedes the first
  EXPECT_EQ(state(id), "superseded");
  auto refused = devices::step_slot_scan(db, active, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "掃描已停止，請重新開始");

  const auto scan = id + 1;
  auto first = devices::step_slot_scan(db, active, scan);
  ASSERT_TRUE(first) << first.error().text;
  auto j = nlohmann::json::parse(http::document_text(*first));
  EXPECT_EQ(j["scans"][0]["read"], 10);
  EXPECT_EQ(j["scans"][0]["state"], "reading");
  ASSERT_TRUE(devices::step_slot_scan(db, active, scan));
  // Only position 3 among these holds a person, yet there are 20 rows: empty positions are stored
  // as well.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_slots WHERE scan_id=" + std::to_string(scan)), 20);
  auto row = db.query_rows("SELECT card_tag,pin,mode FROM device_slots WHERE scan_id=?1 AND user_no=3", scan);
  ASSERT_EQ(row->size(), 1u);
  EXPECT_EQ((*row)[0][0].i, 12345);
  EXPECT_EQ((*row)[0][1].i, 4321);
  EXPECT_EQ((*row)[0][2].i, 0xC0);
  // The reads went to the card machine as 0x87 requests for positions 0 and 10, ten each.
  auto reads = sim::requests_of(sim.ledger(), 0x87);
  // Exactly two: the refused step on the superseded scan sent nothing to the machine.
  ASSERT_EQ(reads.size(), 2u);
  // The start position takes two bytes, high byte first, and the count one: 0x000A is position 10,
  // then 0x0A for ten positions.
  EXPECT_EQ(reads[1].data, (protocol::Bytes{0x00, 0x0A, 0x0A}));

  // While the scan reads, person writes to this machine are refused.
  auto check = devices::check_person_device_limits(db, {3, {{endpoint, 1, 0, 1}}});
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().text, key + " 正在讀取卡機上的人員，請稍候");
}

TEST_F(SlotScans, LastStepReadsTheRemainderAndCompletes) {
  const auto id = start();
  // Moves the scan to just before its end, which saves 1638 steps of ten. From 16380 only 4
  // positions are left, and the last request must not run past the capacity.
  ASSERT_TRUE(db.run("UPDATE device_scans SET next_slot=16380 WHERE id=?1", id));
  auto r = devices::step_slot_scan(db, active, id);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(state(id), "complete");
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_scans WHERE finished_at IS NOT NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_slots WHERE user_no BETWEEN 16380 AND 16383"), 4);
  // The very last position was read and stored, so the range has no gap at its end.
  EXPECT_EQ(count("SELECT card_tag FROM device_slots WHERE user_no=16383"), 12345);
  auto again = devices::step_slot_scan(db, active, id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text, "掃描已停止，請重新開始");
  // A complete scan's capacity now binds PIN users.
  auto check = devices::check_person_device_limits(db, {16384, {{endpoint, 1, 4321, 3}}});
  // Position 16384 is one past the last valid one, 16383.
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().text, "用戶位置超出 " + key + " 容量");
}

TEST_F(SlotScans, AFailedReadEndsTheScanAndKeepsWhatWasStored) {
  const auto id = start();
  ASSERT_TRUE(devices::step_slot_scan(db, active, id));
  // From here on the simulator rejects requests, so the second step fails after the first has
  // already stored its ten positions.
  sim.set_faults({.nack = true});
  auto r = devices::step_slot_scan(db, active, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "卡機讀取失敗；沒讀完的資料不會使用");
  EXPECT_EQ(state(id), "failed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_slots"), 10);
}

TEST_F(SlotScans, AStepWhoseScanMovedDuringTheReadStoresNothing) {
  const auto id = start();
  // The delay holds the step inside its read long enough for this thread to change the scan under
  // it.
  sim.set_faults({.delay = std::chrono::milliseconds(300)});
  // start() has already talked to the machine to read its capacity. Without clearing, those frames
  // would pass for the step's request below.
  sim.clear_ledger();
  base::Outcome<base::Document> slow;
  std::thread step([&] {
    // The step gets a connection of its own, so the two threads do not share one. Its result in
    // slow is looked at only after the join.
    auto own = schema::open_db(t.path());
    ASSERT_TRUE(own);
    slow = devices::step_slot_scan(*own, active, id);
  });
  // Once the card machine has the read request, the step is inside its read.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const auto asked = [&] {
    for (const auto& e : sim.ledger())
      if (e.kind == sim::LedgerEntry::Kind::FrameIn) return true;
    return false;
  };
  while (!asked() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(asked());
  ASSERT_TRUE(db.run("UPDATE device_scans SET next_slot=10 WHERE id=?1", id));  // another step got there first
  step.join();
  ASSERT_FALSE(slow);
  // The step began at position 0, but next_slot is 10 by the time its answer arrives. Its ten
  // positions are dropped and the caller gets a conflict.
  EXPECT_EQ(slow.error().text, "Query is not read-only");
  EXPECT_EQ(slow.error().kind, base::RefusalKind::conflict);
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_slots"), 0);
  // Unlike a failed read, losing this race does not end the scan: it stays open for further steps.
  EXPECT_EQ(state(id), "reading");
}

TEST_F(SlotScans, StopEndsOnlyAReadingScanAndAnswersOkAlways) {
  const auto id = start();
  // The second round stops a scan that is already stopped and must get the same answer.
  for (int i = 0; i < 2; ++i) {
    auto r = devices::stop_slot_scan(db, id);
    ASSERT_TRUE(r);
    EXPECT_EQ(router::answer_of(http::kRefuseOkFalse, api::outcome_result(r)).response.body,
              R"({"ok":true,"msg":"已停止讀取；沒讀完的資料不會使用"})");
  }
  EXPECT_EQ(state(id), "stopped");
  auto step = devices::step_slot_scan(db, active, id);
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().text, "掃描已停止，請重新開始");
}

TEST_F(SlotScans, StartAndStepRefusals) {
  auto elsewhere = devices::start_slot_scan(db, active, "127.0.0.1:1@1");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().text, "卡機不在目前設定內");
  // With 3 in the fourth byte the capacity is not a known one, and the start is refused without a
  // guess at the range.
  sim.with_node(1, [](sim::NodeState& n) { n.blocks[0x19] = {0, 0, 0, 3, 4}; });
  auto unknown = devices::start_slot_scan(db, active, key);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "未知設備容量，不推測掃描範圍");
  // Put back so that the refusals that follow have their own cause and not the unknown capacity.
  sim.with_node(1, [](sim::NodeState& n) { n.blocks[0x19] = {0, 0, 0, 0, 4}; });
  // Nothing listens on the discard port: the capacity cannot be read.
  auto unread = devices::start_slot_scan(db, {{"127.0.0.1:9", 1}}, "127.0.0.1:9@1");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().text, "無法讀取設備容量，未開始掃描");

  ASSERT_TRUE(db.exec("UPDATE configured_devices SET model='H'"));
  auto h = devices::start_slot_scan(db, active, key);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().text, "此卡機為 H 系列（AR-721H/727H），此功能的指令格式尚未驗證，未傳送");
  // None of the refused starts left a scan row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM device_scans"), 0);

  for (std::int64_t bad : {0, -1}) {
    EXPECT_EQ(devices::step_slot_scan(db, active, bad).error().text, "掃描編號無效");
    EXPECT_EQ(devices::stop_slot_scan(db, bad).error().text, "掃描編號無效");
  }
  // A positive id passes the number check and is refused only when no such scan is found.
  EXPECT_EQ(devices::step_slot_scan(db, active, 99).error().text, "Query returned no rows");
}

}  // namespace
