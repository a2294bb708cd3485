/*
 * Runs the clear and purge items of the apply queue against two simulated card machines on one
 * line, an E-series at node 1 and an H-series at node 2. A test queues an item in the database,
 * drains the queue, and compares the item's state and message with the database records and with
 * the simulator's memory or ledger. A clear goes from a first read through the write and its
 * read-back to the record in the database, and the tests disturb these stages one by one. A purge
 * first scans a range of positions and then clears those whose person the database lacks.
 */
#include "jobs/clear_items.h"

#include <gtest/gtest.h>

#include <thread>

#include "event/crash_point.h"
#include "jobs/jobs_fixture.h"

namespace {

using jobs_test::Site;
using sim::Series;
using namespace std::chrono_literals;

constexpr std::uint8_t kRead = 0x87;

// Collects the third data byte of each read request, the number of positions it asks for, in the
// order sent. This makes the chunk sizes of a scan visible.
std::vector<int> read_counts(const sim::Simulator& s) {
  std::vector<int> out;
  for (const auto& f : sim::requests_of(s.ledger(), kRead)) out.push_back(f.data.at(2));
  return out;
}

class ClearItems : public ::testing::Test {
 protected:
  void SetUp() override {
    e_key = site.add_device(line.tcp_endpoint(), 1, "E");
    h_key = site.add_device(line.tcp_endpoint(), 2, "H");
  }
  // A clear needs both its pending_clear row and its queue item. The person id is 1000 plus the
  // position, so the two numbers cannot be mixed up unnoticed.
  std::int64_t queue_clear(const std::string& key, std::uint32_t user_no) {
    site.run("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(?1,?2,?3)", 1000 + user_no, user_no, key);
    return site.add_item(site.add_job(), key, "clear", user_no);
  }
  // Both series get card 12345; for the H-series it is spelled out as the bytes 0x30 0x39. The
  // E-series keeps the name apart from the person record, so that is filled in too.
  void occupy(std::uint8_t node, std::uint16_t pos) {
    line.with_node(node, [&](sim::NodeState& n) {
      if (n.series == Series::H) {
        n.persons_h[pos] = {0, 0, 0x30, 0x39, 0, 0, 0x01, 0};
      } else {
        n.persons_e[pos] = jobs_test::e_record(12345);
        n.aliases[pos] = jobs_test::blank_name();
        n.aliases[pos][0] = 'A';
      }
    });
  }
  std::string endpoint() const { return line.tcp_endpoint(); }

  sim::Simulator line{sim::options_with({{1, Series::E}, {2, Series::H}})};
  Site site;
  std::string e_key, h_key;
};

TEST_F(ClearItems, EmptiesThePositionProvesItAndRecordsTheClear) {
  for (auto [key, node] : {std::pair{e_key, 1}, std::pair{h_key, 2}}) {
    occupy(static_cast<std::uint8_t>(node), 7);
    const auto item = queue_clear(key, 7);
    site.drain(endpoint());
    EXPECT_EQ(site.state_of(item), "verified") << key;
    EXPECT_EQ(site.msg_of(item), "已從卡機移除");
    EXPECT_EQ(site.text("SELECT state FROM pending_clear WHERE device_key=?1", key), "verified");
  }
  line.with_node(1, [](sim::NodeState& n) { EXPECT_EQ(n.persons_e[7], (std::array<std::uint8_t, 24>{})); });
}

TEST_F(ClearItems, AlreadyEmptyPositionIsOnlyRecorded) {
  // An identity without a card that exists before the clear starts does not block it. One that
  // appears during the clear does, as a later test shows.
  site.run("INSERT INTO person_identity(user_no) VALUES(7)");  // the position's next occupant, no card yet
  const auto item = queue_clear(e_key, 7);
  site.drain(endpoint());
  EXPECT_EQ(site.msg_of(item), "寫入前讀回已相符：此位置已清空；本次未寫入");
  // The first read already found the position empty, so no write is sent, yet the pending clear is
  // settled and the read-back logged.
  EXPECT_TRUE(sim::requests_of(line.ledger(), 0x83).empty());
  EXPECT_EQ(site.text("SELECT state FROM pending_clear"), "verified");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_upload_attempts WHERE operation='readback' AND preview_token='clear'"), 1);
}

TEST_F(ClearItems, RefusalsAndUnprovenClears) {
  site.add_person(8, 888);  // the position was given a card again
  const auto card_set = queue_clear(e_key, 8);
  site.drain(endpoint());
  EXPECT_EQ(site.state_of(card_set), "skipped");
  EXPECT_EQ(site.msg_of(card_set), "此位置已有卡號，請重新核對後再移除");
  // The check for a card in the database comes before any exchange, so not even a read was sent.
  EXPECT_TRUE(line.ledger().empty());

  const auto zero = queue_clear(e_key, 0);
  site.drain(endpoint());
  EXPECT_EQ(site.msg_of(zero), "用戶位置無效，沒有移除");

  sim::Faults nack;
  nack.nack = true;
  line.set_faults(nack);
  const auto unread = queue_clear(e_key, 9);
  site.drain(endpoint());
  EXPECT_EQ(site.state_of(unread), "review");
  EXPECT_EQ(site.msg_of(unread), "移除前讀回失敗，尚未寫入；請確認連線後按「再確認一次」");
  line.clear_faults();

  occupy(1, 10);
  // The card machine keeps its old memory, so the read-back still finds the person. The item goes
  // to review and is not sent again.
  line.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  const auto kept = queue_clear(e_key, 10);
  site.drain(endpoint());
  EXPECT_EQ(site.state_of(kept), "review");
  EXPECT_EQ(site.msg_of(kept), "移除後尚未讀回核對相符；請按「再確認一次」，不會自動重送");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM pending_clear WHERE state='verified'"), 0);
}

TEST_F(ClearItems, ASaveWhileTheCardMachineAnswersIsNotRecordedAsAClear) {
  // Each change lands after the position was emptied and before the clear is recorded.
  struct Case {
    std::uint16_t position;
    std::string change;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {7, "INSERT INTO users(user_no,card_tag) VALUES(7,777)", "移除期間此位置已有新卡號，沒有記為已移除；請重新核對"},
      {8, "INSERT INTO person_identity(user_no) VALUES(8)", "移除期間此位置已改給其他人員，沒有記為已移除；請重新核對"},
      {9, "UPDATE pending_clear SET person_id=5 WHERE user_no=9", "移除期間這筆待移除紀錄已變更，沒有記為已移除；請重新核對"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    occupy(1, c.position);
    const auto item = queue_clear(e_key, c.position);
    // The hook runs the change at the point where the read-back has proven the clear but the
    // database does not show it yet. It refers to this pass's case, so it is removed right after
    // the drain.
    event::set_crash_hook_for_tests([&](std::string_view at) {
      if (at == "apply.clear_proven") site.run(c.change);
    });
    site.drain(endpoint());
    event::set_crash_hook_for_tests({});
    EXPECT_EQ(site.state_of(item), "review");
    EXPECT_EQ(site.msg_of(item), c.msg);
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM pending_clear WHERE state='verified'"), 0);
    EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_upload_attempts"), 0);
  }
}

TEST_F(ClearItems, OtherWritersDoNotWaitWhileTheCardMachineAnswersSlowly) {
  occupy(1, 7);
  const auto item = queue_clear(e_key, 7);
  // The read before the clear answers late.
  line.set_fault_plan([](const protocol::DeviceFrame&, std::uint64_t index) -> std::optional<sim::Faults> {
    // Only the first frame, the read before the write, is held back for two seconds.
    if (index != 0) return std::nullopt;
    sim::Faults slow;
    slow.delay = 2000ms;
    return slow;
  });
  std::thread worker([&] {
    // The worker has its own connection, so a transaction left open during the slow exchange would
    // lock out the other one.
    auto db = jobs_test::must_open(site.path);
    while (*jobs::apply_next_item(db, endpoint())) {
    }
  });
  // Once a frame is in the ledger the worker is talking to the card machine, and the insert below
  // falls into that wait.
  ASSERT_TRUE(jobs_test::eventually([&] { return !line.ledger().empty(); }));
  auto other = jobs_test::must_open(site.path);
  const auto started = std::chrono::steady_clock::now();
  // BEGIN IMMEDIATE asks SQLite for the write lock at once. If the worker held it, this would take
  // about as long as the two-second delay, well over the limit of one second.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO apply_jobs(label) VALUES('另一個'); COMMIT;"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
  worker.join();
  EXPECT_EQ(site.state_of(item), "verified");
}

TEST_F(ClearItems, PurgeReadsInChunksAndEmptiesOnlyPeopleTheDatabaseLacks) {
  // Person 3 is in the database, so the purge must leave position 3 alone and remove only 12 and
  // 25.
  site.add_person(3, 333);
  for (std::uint16_t p : {3, 12, 25}) {
    occupy(1, p);
    occupy(2, p);
  }
  // An erased record full of 0xFF is not a person and must not show up among the cleared
  // positions.
  line.with_node(1, [](sim::NodeState& n) { n.persons_e[5] = jobs_test::e_record(0xFFFFFFFF, 0xFF); });  // erased
  const auto e_item = site.add_item(site.add_job(), e_key, "purge", 1, "queued", "", 25);
  site.drain(endpoint());
  EXPECT_EQ(site.msg_of(e_item), "已清除卡機上軟體沒有的 2 位：12、25");
  EXPECT_EQ(read_counts(line), (std::vector<int>{10, 10, 5, 1, 1}));  // the scan, then each clear's read-back

  line.clear_ledger();
  const auto h_item = site.add_item(site.add_job(), h_key, "purge", 1, "queued", "", 25);
  site.drain(endpoint());
  EXPECT_EQ(site.msg_of(h_item), "已清除卡機上軟體沒有的 2 位：12、25");
  // The H-series reads four positions at a time: six reads of 4 and one of 1 cover the 25, then
  // one read follows for each of the two clears.
  EXPECT_EQ(read_counts(line), (std::vector<int>{4, 4, 4, 4, 4, 4, 1, 1, 1}));
  line.with_node(1, [](sim::NodeState& n) { EXPECT_EQ(n.persons_e[3][7], 12345 & 0xFF); });

  // Without an end and with position 0, the range shrinks to position 1 alone.
  const auto single = site.add_item(site.add_job(), e_key, "purge", 0);
  line.clear_ledger();
  site.drain(endpoint());
  EXPECT_EQ(site.msg_of(single), "寫入前讀回已相符：用戶位置 1～1 沒有軟體以外的人");
  EXPECT_EQ(read_counts(line), (std::vector<int>{1}));
}

TEST_F(ClearItems, PurgeListsTwentyPositionsAndStopsWhenItsJobIsCancelled) {
  for (std::uint16_t p = 1; p <= 23; ++p) occupy(1, p);
  const auto all = site.add_item(site.add_job(), e_key, "purge", 1, "queued", "", 25);
  site.drain(endpoint());
  EXPECT_EQ(site.msg_of(all),
            "已清除卡機上軟體沒有的 23 位：1、2、3、4、5、6、7、8、9、10、11、12、13、14、15、16、17、18、19、20 等 23 位");

  for (std::uint16_t p = 1; p <= 25; ++p) occupy(1, p);
  const auto job = site.add_job();
  const auto scan = site.add_item(job, e_key, "purge", 1, "queued", "", 25);
  // The job is cancelled while the second chunk is read.
  auto reads = std::make_shared<int>(0);
  line.set_fault_plan([job, reads](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    // The cancel arrives during the second read. That chunk is still finished, 10 and 10
    // positions, so the scan stops at 21 with nobody cleared.
    if (f.code() == kRead && ++*reads == 2) jobs::note_job_cancelled(job);
    return std::nullopt;
  });
  site.drain(endpoint());
  EXPECT_EQ(site.state_of(scan), "cancelled");
  EXPECT_EQ(site.msg_of(scan), "已停止：讀到用戶位置 21，還沒清除任何人");

  const auto job2 = site.add_job();
  const auto clearing = site.add_item(job2, e_key, "purge", 1, "queued", "", 25);
  auto writes = std::make_shared<int>(0);
  line.set_fault_plan([job2, writes](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
    // The cancel arrives during the second write. That clear is still completed and counted, so
    // the message says 2.
    if (f.code() == 0x83 && ++*writes == 2) jobs::note_job_cancelled(job2);
    return std::nullopt;
  });
  site.drain(endpoint());
  EXPECT_EQ(site.state_of(clearing), "cancelled");
  EXPECT_EQ(site.msg_of(clearing), "已停止：已清除 2 位");
}

TEST(PositionList, CutsAfterTwenty) {
  EXPECT_EQ(jobs::position_list_text({4, 9}), "4、9");
  // With 21 positions the list is cut after 20 and ends with the full count.
  std::vector<std::uint32_t> many(21);
  for (std::uint32_t i = 0; i < 21; ++i) many[i] = i + 1;
  EXPECT_TRUE(jobs::position_list_text(many).ends_with("、19、20 等 21 位")) << jobs::position_list_text(many);
}

}  // namespace
