/*
 * Runs queued person items against a simulated line and checks which frames were sent, in which
 * order, and what state and message each item ends with. Tests queue people for a card machine and
 * then either drain the endpoint or take single steps with apply_next_item. The frame ledger is
 * reduced to person and name frames, so an expected list shows both the order and the absence of
 * repeats. Fault plans refuse or lose chosen frames to reach the uncertain outcomes, where an item
 * must wait for confirmation instead of being written again.
 */
#include "jobs/person_items.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <tuple>

#include "jobs/item_states.h"
#include "jobs/jobs_fixture.h"
#include "platform/clock.h"

namespace {

using jobs_test::Site;
using sim::Series;
using namespace std::chrono_literals;

// One command serves both name reads and name writes; only the data length tells them apart.
constexpr std::uint8_t kWrite = 0x83, kRead = 0x87, kAlias = 0x2E;

// (command, first position, count) of each person and name frame, in order of arrival.
using Frame = std::tuple<std::uint8_t, int, int>;
// Incoming frames that do not decode and all other commands are left out, so an expected list need
// not mention them. A name write gets a negative count: {kAlias, 10, -3} writes three names from
// position 10, and {kAlias, 10, 3} reads them.
std::vector<Frame> person_frames(const sim::Simulator& s) {
  std::vector<Frame> out;
  for (const auto& e : s.ledger()) {
    if (e.kind != sim::LedgerEntry::Kind::FrameIn) continue;
    auto f = protocol::decode_frame(e.bytes);
    if (!f) continue;
    const auto& d = f->data;
    // The position is sent high byte first, so data 0, 100, 4 becomes a read of four records from
    // position 100.
    if (f->code() == kRead && d.size() == 3) out.emplace_back(kRead, d[0] << 8 | d[1], d[2]);
    // H: position and one 8-byte record; E: the count, then 26-byte records.
    if (f->code() == kWrite && d.size() == 10) out.emplace_back(kWrite, d[0] << 8 | d[1], 1);
    // A single E record takes 3 + 26 = 29 bytes, so it cannot be mistaken for the 10-byte H form
    // above.
    if (f->code() == kWrite && d.size() > 10) out.emplace_back(kWrite, d[1] << 8 | d[2], d[0]);
    // For names the position sits in bytes 1 and 2 and the count in byte 3. Exactly 4 bytes is a
    // read; anything longer carries names and is a write.
    if (f->code() == kAlias && d.size() >= 4) out.emplace_back(kAlias, d[1] << 8 | d[2], d.size() == 4 ? d[3] : -d[3]);
  }
  return out;
}
int count_of(const sim::Simulator& s, std::uint8_t command) {
  int n = 0;
  for (auto c : jobs_test::commands_in(s)) n += c == command;
  return n;
}

// Refuses (NACK) the requests a test names, every try of them.
sim::FaultPlan nack_when(std::function<bool(const protocol::DeviceFrame&)> pick) {
  // The plan holds its own copy of pick, so a test that counts or remembers frames keeps that
  // state behind a shared_ptr.
  return [pick](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
    if (!pick(req)) return std::nullopt;
    sim::Faults f;
    f.nack = true;
    return f;
  };
}
bool is_alias_write(const protocol::DeviceFrame& f) { return f.code() == kAlias && f.data.size() > 4; }

struct Line {
  bool pty = false;
};

// Runs each test over TCP and over a pseudo-terminal. The simulator is built in SetUp because its
// options depend on the parameter.
class PersonItems : public ::testing::TestWithParam<Line> {
 protected:
  void SetUp() override {
    sim::Options o = sim::options_with({{1, Series::E}, {2, Series::H}});
    o.tcp = !GetParam().pty;
    o.pty = GetParam().pty;
    line = std::make_unique<sim::Simulator>(std::move(o));
    if (GetParam().pty) {
      // Every pty test in the process takes a new COM number, starting at 41, so it cannot meet
      // the mapping of an earlier test's simulator.
      static std::atomic<int> next{41};
      const int port = next++;
      sim::map_serial_port(static_cast<std::uint32_t>(port), line->pty_path());
      endpoint = "COM" + std::to_string(port);
    } else {
      endpoint = line->tcp_endpoint();
    }
    e_key = site.add_device(endpoint, 1, "E");
    h_key = site.add_device(endpoint, 2, "H");
  }

  Site site;
  std::unique_ptr<sim::Simulator> line;
  std::string endpoint, e_key, h_key;
};

TEST_P(PersonItems, WritesOnceProvesByReadingBackAndLaterFindsItEqual) {
  site.add_person(7, 123456, "Ming");
  site.queue_people(e_key, {7});
  site.drain(endpoint);
  EXPECT_EQ(site.item_state(7), "verified");
  EXPECT_EQ(site.item_msg(7), "人員資料與姓名都已確認寫入；讀回核對相符");
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_upload_attempts WHERE state='verified' AND operation='write' "
                       "AND person_id IS NOT NULL AND fingerprint=(SELECT fingerprint FROM apply_items)"),
            1);
  // The one-person road: read, write person and name, read both back.
  EXPECT_EQ(person_frames(*line), (std::vector<Frame>{{kRead, 7, 1}, {kWrite, 7, 1}, {kAlias, 7, -1},
                                                      {kRead, 7, 1}, {kAlias, 7, 1}}));
  // Byte 7 of an E record is the low byte of the card number: 123456 is 0x1E240, so 0x40 is
  // expected.
  line->with_node(1, [](sim::NodeState& n) { EXPECT_EQ(n.persons_e[7][7], 123456 & 0xFF); });

  // Emptied so that the counts below cover only the second run, in which the read finds the record
  // equal and no write follows.
  line->clear_ledger();
  site.queue_people(e_key, {7});
  site.drain(endpoint);
  EXPECT_EQ(site.item_msg(7), "寫入前讀回已相符；本次未寫入");
  EXPECT_EQ(count_of(*line, kWrite), 0);
  // A run without a write still leaves a verified attempt, marked readback instead of write.
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_upload_attempts WHERE operation='readback' AND state='verified'"), 1);
}

TEST_P(PersonItems, TwoHItemsWithinFourSecondsShareOneRead) {
  site.add_person(100, 5000);
  site.add_person(101, 5001);
  // A read of four from 100 covers 100 to 103, so the check of 101 is answered by it as long as it
  // is recent enough.
  site.queue_people(h_key, {100, 101});
  site.drain(endpoint);
  EXPECT_EQ(site.item_state(100), "verified");
  EXPECT_EQ(site.item_msg(101), "人員資料已確認（此卡機不支援顯示姓名）");
  // One read of four for both checks before writing, then one read-back each; no name at all.
  EXPECT_EQ(person_frames(*line),
            (std::vector<Frame>{{kRead, 100, 4}, {kWrite, 100, 1}, {kRead, 100, 1}, {kWrite, 101, 1}, {kRead, 101, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Lines, PersonItems, ::testing::Values(Line{false}, Line{true}),
                         [](const auto& info) { return info.param.pty ? std::string("Pty") : std::string("Tcp"); });

class PersonItemsTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    e_key = site.add_device(line.tcp_endpoint(), 1, "E");
    h_key = site.add_device(line.tcp_endpoint(), 2, "H");
  }
  // Drops the test clock even when an ASSERT ends the body early. The clock refers to a local of
  // that test, so it must not stay installed for the next one.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  std::string endpoint() const { return line.tcp_endpoint(); }

  sim::Simulator line{sim::options_with({{1, Series::E}, {2, Series::H}})};
  Site site;
  std::string e_key, h_key;
};

TEST_F(PersonItemsTcp, NineItemBatchReadsAheadWritesOnceAndReadsBackInRuns) {
  // Ten people with a gap at 13 and a jump from 14 to 30, so that one batch has to be split into
  // several runs.
  const std::vector<std::uint32_t> users{10, 11, 12, 14, 30, 31, 32, 33, 34, 35};
  for (auto u : users) site.add_person(u, 9000 + u, "N" + std::to_string(u));
  site.queue_people(e_key, users);
  // One step only: drain would go on to the tenth item and hide where the batch ends.
  ASSERT_TRUE(*jobs::apply_next_item(site.db, endpoint()));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM apply_items WHERE state='verified'"), 9);
  EXPECT_EQ(site.item_state(35), "queued");  // the tenth waits for the next step
  // The reads ahead take blocks of five, 10 to 14 and 30 to 34, and may cover the unused 13. One
  // write carries all nine records. The read-back follows the real runs, 10 to 12, 14 and 30 to
  // 34, and 3 + 1 + 5 gives the nine again. Names are written only after every record has been
  // read back.
  EXPECT_EQ(person_frames(line), (std::vector<Frame>{
                                     {kRead, 10, 5}, {kAlias, 10, 5}, {kRead, 30, 5}, {kAlias, 30, 5},
                                     {kWrite, 10, 9},
                                     {kRead, 10, 3}, {kRead, 14, 1}, {kRead, 30, 5},
                                     {kAlias, 10, -3}, {kAlias, 10, 3}, {kAlias, 14, -1}, {kAlias, 14, 1},
                                     {kAlias, 30, -5}, {kAlias, 30, 5},
                                 }));
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_upload_attempts WHERE state='verified'"), 9);
}

TEST_F(PersonItemsTcp, AfterFiveSecondsTheNextHItemReadsAgain) {
  auto now = platform::wall_now();
  // The clock returns the local by reference, so adding to it below moves the time seen by the
  // code under test.
  platform::set_wall_clock_for_tests([&now] { return now; });
  site.add_person(100, 5000);
  site.add_person(101, 5001);
  site.queue_people(h_key, {100, 101});
  ASSERT_TRUE(*jobs::apply_next_item(site.db, endpoint()));
  // Five seconds make the first read too old to rely on, although it covered 101; the next item
  // therefore reads four records again from 101.
  now += 5s;
  ASSERT_TRUE(*jobs::apply_next_item(site.db, endpoint()));
  EXPECT_EQ(site.item_state(101), "verified");
  EXPECT_EQ(person_frames(line), (std::vector<Frame>{{kRead, 100, 4}, {kWrite, 100, 1}, {kRead, 100, 1},
                                                     {kRead, 101, 4}, {kWrite, 101, 1}, {kRead, 101, 1}}));
}

TEST_F(PersonItemsTcp, EveryWriteOutcomeGivesItsStateAndTextAndNothingIsSentTwice) {
  // Each case gives one fault and the full outcome expected of it. writes is the number of write
  // frames seen, so 1 also proves that an uncertain write was not repeated.
  struct Case {
    const char* what;
    std::function<void(sim::Simulator&)> fault;
    const char* state;
    std::string msg;
    int writes;
    const char* attempt;  // the attempt's end state, empty for none
  };
  // Messages of items left in review end with this suffix; those of failed items do not.
  const std::string review = jobs::kReviewSuffix.data();
  const Case cases[] = {
      {"no acknowledgement",
       [](sim::Simulator& s) {
         // The reply is lost after the request went out, so the card machine may have stored the
         // record. That is why the item goes to review and not to failed.
         s.set_fault_plan([](const protocol::DeviceFrame& f, std::uint64_t) -> std::optional<sim::Faults> {
           if (f.code() != kWrite) return std::nullopt;
           sim::Faults lost;
           lost.lose_reply = true;
           return lost;
         });
       },
       "review", "卡機沒有確認收到人員資料，寫入結果不明；姓名尚未處理。請先按「再確認一次」，不要直接重新套用。" + review,
       1, "unverified"},
      // The machine said it did not take the record: nothing is left to confirm.
      {"refused",
       [](sim::Simulator& s) { s.set_fault_plan(nack_when([](const auto& f) { return f.code() == kWrite; })); },
       "failed", "卡機回覆拒絕這筆人員資料，沒有寫入；姓名尚未處理。請確認卡機設定後，在「同步卡機」按「重試失敗項目」。",
       1, "unverified"},
      {"read-back failed",
       [](sim::Simulator& s) {
         // The first read, made before writing, passes and each later one is refused. The && keeps
         // other commands from raising the counter. The name was sent before the read-back, which
         // is why the message speaks of its ACK.
         auto reads = std::make_shared<int>(0);
         s.set_fault_plan(nack_when([reads](const auto& f) { return f.code() == kRead && ++*reads > 1; }));
       },
       "review",
       "卡機沒有回覆人員資料讀取，尚未確認是否寫入成功；姓名欄位已收到 ACK、尚未讀回驗證。請先確認連線，再按「再確認一次」。" +
           review,
       1, "unverified"},
      {"name not acknowledged", [](sim::Simulator& s) { s.set_fault_plan(nack_when(is_alias_write)); }, "review",
       "人員資料已確認，姓名尚未確認寫入；請先按「再確認一次」。" + review, 1, "unverified"},
      {"read failure before writing",
       [](sim::Simulator& s) { s.set_fault_plan(nack_when([](const auto& f) { return f.code() == kRead; })); },
       "failed", "寫入前讀取卡機人員資料失敗；未寫入，工作待核對", 0, ""},
  };
  // A site and simulator of their own keep one case's faults, attempts and ledger out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Site fresh;
    sim::Simulator s(sim::options_with({{1, Series::E}}));
    const std::string key = fresh.add_device(s.tcp_endpoint(), 1, "E");
    fresh.add_person(5, 555, "Five");
    c.fault(s);
    fresh.queue_people(key, {5});
    // Queued behind it: a clear, which the one-person road leaves for the next step.
    const auto clear = fresh.add_item(fresh.add_job(), key, "clear", 9);
    ASSERT_TRUE(*jobs::apply_next_item(fresh.db, s.tcp_endpoint()));
    EXPECT_EQ(fresh.item_state(5), c.state);
    EXPECT_EQ(fresh.item_msg(5), c.msg);
    EXPECT_EQ(count_of(s, kWrite), c.writes);
    // Where no write was tried there is no attempt row, and the lookup gives "<null>".
    EXPECT_EQ(fresh.text("SELECT state FROM device_upload_attempts WHERE user_no=5"), *c.attempt ? c.attempt : "<null>");
    // A read failure before writing stops everything queued for the card machine, so the clear is
    // skipped. After the other faults it stays queued, as only one step was run.
    EXPECT_EQ(fresh.state_of(clear), c.writes == 0 ? "skipped" : "queued");
    if (c.writes == 0) {
      EXPECT_EQ(fresh.msg_of(clear), jobs::kReadFailureStopText);
    }
  }
}

TEST_F(PersonItemsTcp, ReadBackThatDiffersNamesTheFieldsAndIsNotWrittenAgain) {
  site.add_person(5, 555);
  site.queue_people(e_key, {5});
  site.drain(endpoint());
  // Set after the first drain, so the node holds card 555 and keeps it when 556 is sent.
  line.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  // The change must come before queue_people. An item queued earlier would be skipped as changed
  // and never reach the write.
  site.run("UPDATE users SET card_tag=556 WHERE user_no=5");
  line.clear_ledger();
  site.queue_people(e_key, {5});
  site.drain(endpoint());
  // The name is never looked at once the record differs, so the outcome stays unproven.
  EXPECT_EQ(site.item_state(5), "review");
  EXPECT_EQ(site.item_msg(5), std::string("已讀回卡機資料，發現人員資料與系統不同：卡號。確認後可按「重新寫入資料」。") +
                                  std::string(jobs::kReviewSuffix));
  EXPECT_EQ(count_of(line, kWrite), 1);
  EXPECT_EQ(site.text("SELECT state FROM device_upload_attempts ORDER BY id DESC LIMIT 1"), "unverified");
}

TEST_F(PersonItemsTcp, ChangedPersonIsSkippedUnsent) {
  site.add_person(3, 333);
  site.queue_people(e_key, {3});
  // Changed after queueing, so the item no longer matches the person it was made for and is
  // dropped before any frame is sent.
  site.run("UPDATE user_access SET zone=5 WHERE user_no=3");
  site.drain(endpoint());
  EXPECT_EQ(site.item_state(3), "skipped");
  EXPECT_EQ(site.item_msg(3), jobs::kPersonChangedText);
  EXPECT_TRUE(jobs_test::commands_in(line).empty());
}

TEST_F(PersonItemsTcp, ReadFailureOnTheThirdOfFiveSettlesTwoAndStopsTheRestUnsent) {
  for (std::uint32_t u = 1; u <= 5; ++u) site.add_person(u, 100 + u);
  // Positions 1 and 2 are written here first, so that later their own reads find them equal.
  site.queue_people(e_key, {1, 2});
  site.drain(endpoint());
  line.clear_ledger();
  site.queue_people(e_key, {1, 2, 3, 4, 5});
  // The read ahead and position 3's own read fail.
  line.set_fault_plan(nack_when([](const protocol::DeviceFrame& f) {
    // The size test comes first because it guards the indexes. A count of 5 is the read ahead; a
    // low position byte of 3 is the single read of position 3. Reads of 1 and 2 pass, so they
    // settle; 3 fails and stops 4 and 5.
    return f.code() == kRead && f.data.size() == 3 && (f.data[2] == 5 || f.data[1] == 3);
  }));
  ASSERT_TRUE(*jobs::apply_next_item(site.db, endpoint()));
  EXPECT_EQ(site.item_msg(1), "寫入前讀回已相符；本次未寫入");
  EXPECT_EQ(site.item_msg(2), "寫入前讀回已相符；本次未寫入");
  EXPECT_EQ(site.item_state(3), "failed");
  for (std::uint32_t u : {4u, 5u}) {
    EXPECT_EQ(site.item_state(u), "skipped");
    EXPECT_EQ(site.item_msg(u), jobs::kReadFailureStopText);
  }
  EXPECT_EQ(count_of(line, kWrite), 0);
}

TEST_F(PersonItemsTcp, AcknowledgedBatchWhoseReadBackFailsWaitsInReview) {
  for (std::uint32_t u = 1; u <= 3; ++u) site.add_person(u, 100 + u);
  site.queue_people(e_key, {1, 2, 3});
  auto written = std::make_shared<bool>(false);
  line.set_fault_plan(nack_when([written](const protocol::DeviceFrame& f) {
    // The flag turns on with the write itself, so the reads ahead pass and all later reads are
    // refused. The write is acknowledged because the code test below does not match it.
    if (f.code() == kWrite) *written = true;
    return *written && f.code() == kRead;
  }));
  ASSERT_TRUE(*jobs::apply_next_item(site.db, endpoint()));
  for (std::uint32_t u = 1; u <= 3; ++u) {
    EXPECT_EQ(site.item_state(u), "review");
    // rfind with start 0 returns 0 only when the message begins with this text; the rest of it is
    // not checked here.
    EXPECT_EQ(site.item_msg(u).rfind("卡機沒有回覆人員資料讀取", 0), 0u) << site.item_msg(u);
  }
  EXPECT_EQ(site.count("SELECT COUNT(*) FROM device_upload_attempts WHERE state='unverified'"), 3);
  // Three items wait in review after a single write frame, so the unproven batch was not sent
  // again one by one.
  EXPECT_EQ(count_of(line, kWrite), 1);
}

}  // namespace
