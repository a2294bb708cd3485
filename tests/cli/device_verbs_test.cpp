// The queue and person-slot test verbs of the command line against the simulator, over TCP and a
// pseudo-terminal reached as a serial port.
#include "cli/device_verbs.h"

#include <gtest/gtest.h>

#include "cli/verb_run.h"
#include "sim/sim.h"

namespace {

using sim::Series;
using cli_test::line;
using cli_test::Line;
using cli_test::run;

// Copies the 24-byte person record at a position straight out of the simulator's node 1, so a
// check does not depend on the verbs that read it back.
std::array<std::uint8_t, 24> stored(sim::Simulator& s, std::uint16_t pos) {
  std::array<std::uint8_t, 24> r{};
  s.with_node(1, [&](sim::NodeState& n) { r = n.persons_e[pos]; });
  return r;
}

// The card number sits in bytes 4 to 7, high byte first. Card 1:2 is stored as 00 01 00 02, which
// is 65538.
std::uint32_t stored_card(sim::Simulator& s, std::uint16_t pos) {
  auto r = stored(s, pos);
  return std::uint32_t(r[4]) << 24 | std::uint32_t(r[5]) << 16 | std::uint32_t(r[6]) << 8 | r[7];
}

// The parameter picks the transport: true for the serial line, false for TCP. The same
// expectations must hold on both.
class QueueVerbs : public testing::TestWithParam<bool> {};

TEST_P(QueueVerbs, PollEventsAndStatusPrintWhatCameBackAndLeaveTheQueueAlone) {
  Line l = line(GetParam());
  auto& s = *l.sim;

  cli_test::Outcome poll = run({"poll", l.address, "1"});
  EXPECT_EQ(poll.code, 0) << poll.err;
  // The second byte counts the bytes that follow it: 04 here for 01 18 E6 FF, and 1F (31) in the
  // person write further down.
  EXPECT_TRUE(poll.out.starts_with("TX poll  : 7E 04 01 18 E6 FF\nRX       : 7E")) << poll.out;
  EXPECT_NE(poll.out.find("  echo func=0x04  source-node=1\n"), std::string::npos) << poll.out;

  // With nothing queued the verb still succeeds, as an empty queue is an answer and not an error.
  cli_test::Outcome none = run({"events", l.address, "1"});
  EXPECT_EQ(none.code, 0);
  EXPECT_TRUE(none.out.ends_with("\n  無事件可解（ACK / 無紀錄）\n")) << none.out;

  // Card 65536 + 57920 has to print as 1:57920, and year 24 as 2024.
  s.queue_event(1, sim::make_event({.func_code = 11, .second = 9, .minute = 5, .hour = 8, .day = 7, .month = 3,
                                    .year = 24, .user = 42, .card = 65536 + 57920}));
  const std::string event_line = "  2024-03-07 08:05:09 | node   1 | user    42 | card 1:57920 | ";
  // Asking twice must give the same text, and the event must still be queued afterwards: this verb
  // reads without removing.
  cli_test::Outcome first = run({"events", l.address, "1"});
  cli_test::Outcome second = run({"events", l.address, "1"});
  EXPECT_NE(first.out.find(event_line), std::string::npos) << first.out;
  EXPECT_EQ(first.out, second.out);
  std::size_t queued = 0;
  s.with_node(1, [&](sim::NodeState& n) { queued = n.events.size(); });
  EXPECT_EQ(queued, 1u);

  // The pointers differ from each other and from the event count of 1, so a mixed-up field would
  // show in the printed line.
  s.with_node(1, [](sim::NodeState& n) {
    n.in_ptr = 7;
    n.out_ptr = 6;
  });
  cli_test::Outcome status = run({"status", l.address, "1"});
  EXPECT_EQ(status.code, 0);
  EXPECT_NE(status.out.find("  事件數=1  inPtr=7  outPtr=6\n"), std::string::npos) << status.out;

  // An acknowledgement where a status was expected is shown by its code.
  s.set_faults({.raw_reply = sim::short_frame_of(sim::ack_body(1))});
  cli_test::Outcome ack = run({"status", l.address, "1"});
  EXPECT_EQ(ack.code, 0);
  EXPECT_TRUE(ack.out.ends_with("  非佇列狀態回應 (func=0x04)\n")) << ack.out;

  // The exchange layer refuses a damaged reply: the verb fails with its text after the TX line.
  s.set_faults({.corrupt_checksum = true});
  cli_test::Outcome bad = run({"poll", l.address, "1"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(bad.err.starts_with("錯誤: SUM 校驗不符")) << bad.err;
  // The TX line is printed before the exchange is judged, so it stays on standard output even
  // though no RX line follows.
  EXPECT_EQ(bad.out, "TX poll  : 7E 04 01 18 E6 FF\n");
}

INSTANTIATE_TEST_SUITE_P(TcpAndSerial, QueueVerbs, testing::Bool(),
                         [](const auto& info) { return info.param ? "Serial" : "Tcp"; });

TEST(DeviceVerbArguments, RefusalsComeBeforeAnyExchange) {
  Line l = line(false);
  struct Case {
    cli::Args args;
    std::string error;
  };
  // These cover a node outside a byte, a read count of 0 or 11 against the limit of 10, a position
  // of 65536 that is one past 16 bits, and malformed card and door numbers.
  const Case cases[] = {
      {{"poll", l.address, "256"}, "node 須為 0~255: 256"},
      {{"events", l.address, "-1"}, "node 須為 0~255: -1"},
      {{"get-user", l.address, "1", "0", "0"}, "讀取筆數須為 1~10，且不得超出用戶位置範圍"},
      {{"get-user", l.address, "1", "0", "11"}, "讀取筆數須為 1~10，且不得超出用戶位置範圍"},
      {{"get-user", l.address, "1", "65536"}, "number too large to fit in target type"},
      {{"set-user", l.address, "1", "5", "1:x", "0"}, "invalid digit found in string"},
      {{"set-doors", l.address, "1", "5", "0xZZ"}, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    cli_test::Outcome r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, "錯誤: " + c.error + "\n") << c.args[0];
  }
  cli_test::Outcome few = run({"set-user", l.address, "1", "5"});
  EXPECT_EQ(few.code, 1);
  EXPECT_TRUE(few.err.starts_with("錯誤: 參數不足\n用法:")) << few.err;
  // The simulator's ledger must hold no received frame, which proves that the refused commands
  // never reached the line.
  for (const auto& e : l.sim->ledger()) EXPECT_NE(e.kind, sim::LedgerEntry::Kind::FrameIn);
}

// The steps build on each other: position 5 is written, read, given new doors and read again, so
// their order matters.
TEST(PersonVerbs, WritesEndVerifiedAndPinsPrintMasked) {
  Line l = line(false);
  auto& s = *l.sim;

  cli_test::Outcome set = run({"set-user", l.address, "1", "5", "1:2", "4321"});
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(stored_card(s, 5), 65538u);
  EXPECT_NE(set.out.find("  回應 func=0x04 → ACK（成功）\n  讀回相符\n"), std::string::npos) << set.out;
  // The TX line hides the PIN (10 E1) and the check bytes that would give it away.
  EXPECT_TRUE(set.out.starts_with("⚠️ 寫入控制器 TX(0x83): 7E 1F 01 83 01 00 05 00 00 00 00 00 01 00 02 00 00 ** ** 80 00 "
                                  "FF FF 00 00 00 00 00 00 00 00 ** **\n"))
      << set.out;
  // Position 6 gets a PIN of 0, which later prints as a plain 0, while the PIN of position 5
  // prints as stars.
  EXPECT_EQ(run({"set-user", l.address, "1", "6", "0x1A", "0"}).code, 0);
  EXPECT_EQ(stored_card(s, 6), 26u);

  // A count that is not a number falls back to one record, unlike 0 or 11, which are refused.
  cli_test::Outcome get = run({"get-user", l.address, "1", "5", "x"});
  EXPECT_EQ(get.code, 0);
  EXPECT_EQ(get.out,
            "  位址 5 · 卡號 1:00002 (0x00010002) · PIN **** · Mode 0x80 · Zone 0x00 · 門 0xFFFF · 期限 2000-00-00 · "
            "Level 0x00 · Option 0x00\n");
  EXPECT_EQ(get.out.find("4321"), std::string::npos);
  // Two records from position 6 reach position 7, which was never written and is marked as an
  // empty slot.
  cli_test::Outcome two = run({"get-user", l.address, "1", "6", "2"});
  EXPECT_NE(two.out.find("位址 6 · 卡號 0:00026 (0x0000001A) · PIN 0 ·"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("  位址 7 · 卡號 0:00000 (0x00000000) · PIN 0 · Mode 0x00"), std::string::npos);
  EXPECT_TRUE(two.out.ends_with("  [空槽]\n"));

  // Only the door bits and the zone are given. Mode, level and option must come through unchanged,
  // which the before and after lines show side by side.
  cli_test::Outcome doors = run({"set-doors", l.address, "1", "5", "0x0003", "4"});
  EXPECT_EQ(doors.code, 0) << doors.err << doors.out;
  EXPECT_EQ(doors.out,
            "寫入前：Mode 0x80 · Zone 0x00 · 門 0xFFFF · Level 0x00 · Option 0x00\n"
            "寫入後：Mode 0x80 · Zone 0x04 · 門 0x0003 · Level 0x00 · Option 0x00 · ACK 有 · 讀回相符\n");
  // The card survives the door change, so the rest of the record was written back as it had been
  // read.
  EXPECT_EQ(stored_card(s, 5), 65538u);

  // Writes the person record and the name in one verb; the name is then fetched separately through
  // get-alias.
  cli_test::Outcome upload = run({"upload-user", l.address, "1", "9", "12:345", "1111", "王小明"});
  EXPECT_EQ(upload.code, 0) << upload.err;
  EXPECT_EQ(upload.out, "人員資料與姓名都已確認寫入；讀回核對相符\n");
  cli_test::Outcome alias = run({"get-alias", l.address, "1", "9"});
  EXPECT_TRUE(alias.out.starts_with("  位址 9 · 別名 王小明 · hex ")) << alias.out;
  // An alias never set is 16 blanks (0x20), shown as an empty name beside its raw bytes.
  cli_test::Outcome blank = run({"get-alias", l.address, "1", "10"});
  EXPECT_EQ(blank.out, "  位址 10 · 別名  · hex 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20\n");

  // Clearing takes two writes, one for the record and one for the alias, and each is both
  // acknowledged and read back.
  cli_test::Outcome clear = run({"clear-user", l.address, "1", "9"});
  EXPECT_EQ(clear.code, 0) << clear.err;
  EXPECT_EQ(clear.out, "清除(無效化+清別名) 位址 9: 兩段皆 ACK ✓\n  讀回使用者: 空槽 ✓\n  讀回別名: 空白 ✓\n");
}

TEST(PersonVerbs, AWriteThatDidNotHoldExitsOne) {
  Line l = line(false);
  auto& s = *l.sim;

  // An empty slot is never written.
  s.clear_ledger();
  cli_test::Outcome empty = run({"set-doors", l.address, "1", "5", "3"});
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "錯誤: 這個位置是空的；未寫入\n");
  EXPECT_TRUE(sim::requests_of(s.ledger(), 0x83).empty());

  // Stores card 77 while writes still work, so the ignored writes below leave an old value that
  // differs from the 78 they ask for.
  ASSERT_EQ(run({"set-user", l.address, "1", "5", "77", "0"}).code, 0);
  // From here the node drops writes but still acknowledges them, so only the read-back can tell
  // that nothing changed.
  s.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });

  cli_test::Outcome set = run({"set-user", l.address, "1", "5", "78", "0"});
  EXPECT_EQ(set.code, 1);
  EXPECT_NE(set.out.find("  讀回不符：卡號"), std::string::npos) << set.out;
  EXPECT_EQ(set.err, "錯誤: 未完成核對；未自動重送\n");

  cli_test::Outcome upload = run({"upload-user", l.address, "1", "5", "78", "0", "A"});
  EXPECT_EQ(upload.code, 1);
  EXPECT_EQ(upload.err, "錯誤: 上傳未完成核對，請依階段結果處理\n");

  cli_test::Outcome clear = run({"clear-user", l.address, "1", "5"});
  EXPECT_EQ(clear.code, 1);
  EXPECT_NE(clear.out.find("  讀回使用者: 仍有資料 ✗\n"), std::string::npos) << clear.out;
  // This text, not the one about missing acknowledgements below, shows that both clearing writes
  // were acknowledged and that the read-back alone failed the verb.
  EXPECT_EQ(clear.err, "錯誤: 清除後讀回未確認為空；未自動重送\n");

  // A refused write is still read back, once, and reported without an acknowledgement.
  s.with_node(1, [](sim::NodeState& n) { n.ignore_writes = false; });
  // Refuses just the person write 0x83. Other requests get no fault, so the read-back after the
  // refusal can still run.
  s.set_fault_plan([](const protocol::DeviceFrame& request, std::uint64_t) -> std::optional<sim::Faults> {
    if (request.code() == 0x83) return sim::Faults{.nack = true};
    return std::nullopt;
  });
  // Empties the ledger so that the count below covers this one verb.
  s.clear_ledger();
  cli_test::Outcome nack = run({"set-doors", l.address, "1", "5", "1"});
  EXPECT_EQ(nack.code, 1);
  EXPECT_NE(nack.out.find("· ACK 無 · 讀回不符：門組位圖\n"), std::string::npos) << nack.out;
  EXPECT_EQ(nack.err, "錯誤: 未完成核對；未自動重送\n");
  // Exactly one write: a refused write must not be sent again by itself.
  EXPECT_EQ(sim::requests_of(s.ledger(), 0x83).size(), 1u);
  // Without the acknowledgements the verb names that as the failure, not the state of the slot.
  cli_test::Outcome clear_nack = run({"clear-user", l.address, "1", "5"});
  EXPECT_EQ(clear_nack.code, 1);
  EXPECT_EQ(clear_nack.err, "錯誤: 清除未全部取得 ACK\n");
}

}  // namespace
