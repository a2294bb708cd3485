// H-series test verbs against the simulator: memory, lift floors, person slots, a time zone and
// the self-test that must put back what it found.
#include "cli/h_verbs.h"

#include <gtest/gtest.h>

#include "cli/verb_run.h"

namespace {

using cli_test::line;
using cli_test::run;
using protocol::Bytes;
using sim::Series;

// Copies n bytes out of node 1's memory inside the with_node callback, so a test compares a
// snapshot and keeps no reference into the simulator. The range from at to at + n must lie within
// the node's memory.
Bytes memory(sim::Simulator& s, std::size_t at, std::size_t n) {
  Bytes out;
  s.with_node(1, [&](sim::NodeState& st) { out.assign(st.memory.begin() + at, st.memory.begin() + at + n); });
  return out;
}

TEST(HVerbs, LiftFloorsAndMemoryDumps) {
  auto l = line(false, Series::H);
  l.sim->with_node(1, [](sim::NodeState& n) {
    const std::uint8_t entry[] = {0x05, 0x00, 0x00, 0x80};
    // Each user has four bytes from 0x2500, so user 1021 sits at 0x2500 + 4084 = 0x34F4. Floors
    // are bits counted from the lowest bit of the first byte: 0x05 sets bits 0 and 2, read as FL1
    // and FL3, and 0x80 in the fourth byte sets bit 31, read as FL32.
    std::copy(entry, entry + 4, n.memory.begin() + 0x2500 + 4 * 1021);
  });
  auto lift = run({"get-lift-h", l.address, "1", "1020", "4"});
  EXPECT_EQ(lift.code, 0) << lift.err;
  EXPECT_EQ(lift.out,
            "  用戶 1020：（無樓層） [00 00 00 00]\n  用戶 1021：FL1 FL3 FL32 [05 00 00 80]\n"
            "  用戶 1022：（無樓層） [00 00 00 00]\n  用戶 1023：（無樓層） [00 00 00 00]\n");

  // Emptied so that the check after the loop sees only what the refused calls sent, which must be
  // nothing.
  l.sim->clear_ledger();
  // Four users from 1020 ended exactly on slot 1023. Five would end on 1024, one past the last
  // slot, and a count of 0 gets the same refusal.
  for (const char* count : {"5", "0"}) {
    auto past = run({"get-lift-h", l.address, "1", "1020", count});
    EXPECT_EQ(past.code, 1);
    EXPECT_EQ(past.err, "錯誤: 用戶位置超出 0～1023\n");
  }
  EXPECT_TRUE(l.sim->ledger().empty());

  auto dump = run({"get-eeprom-h", l.address, "1", "0x2500", "40"});
  EXPECT_EQ(dump.code, 0) << dump.err;
  // A row holds 32 bytes, so 40 bytes give a full row at 2500 and a row of 8 at 2520. The floors
  // planted at 0x34F4 lie outside this range.
  const std::string zeros28 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  EXPECT_EQ(dump.out, "2500: " + zeros28 + " 00 00 00 00\n2520: 00 00 00 00 00 00 00 00\n") << dump.out;
  // The hex prefix is taken with a small x only.
  EXPECT_EQ(run({"get-eeprom-h", l.address, "1", "0X2500", "4"}).err, "錯誤: invalid digit found in string\n");

  // The master password at 14-17 is masked wherever a dump covers it.
  l.sim->with_node(1, [](sim::NodeState& n) { n.memory[15] = 0x12, n.memory[16] = 0x34; });
  // Masking goes by address and not by value: four bytes from 0x0C cover 12 to 15, and byte 14 is
  // starred although only 15 and 16 were set.
  EXPECT_EQ(run({"get-eeprom-h", l.address, "1", "0x0C", "4"}).out, "000C: 00 00 ** **\n");
  EXPECT_EQ(run({"get-eeprom-h", l.address, "1", "0", "20"}).out,
            "0000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ** ** ** ** 00 00\n");
}

TEST(HVerbs, TimeZoneWriteIsProvenAndZoneTwelveIsNeverSent) {
  auto l = line(true, Series::H);
  auto ok = run({"set-timezone-h", l.address, "1", "3", "480", "1080"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "已讀回核對相符\n");
  // Zone 3 starts at 0x2280 + 96 = 0x22E0. Two leading bytes come first, then four per day from
  // Sunday: start and end minute, high byte first. Monday is therefore at offset 2 + 4 = 6, where
  // 480 is 01 E0 and 1080 is 04 38.
  const Bytes zone = memory(*l.sim, 0x2280 + 32 * 3, 6);
  EXPECT_EQ(zone, (Bytes{127, 0, 0, 0, 0, 0}));  // link 127, Sunday closed
  EXPECT_EQ(memory(*l.sim, 0x2280 + 32 * 3 + 6, 4), (Bytes{0x01, 0xE0, 0x04, 0x38}));  // Monday 08:00-18:00

  l.sim->clear_ledger();
  // Zone 12 would start at 0x2280 + 32 * 12 = 0x2400, which is where the holiday dates begin. The
  // verb answers with the mismatch texts although no request goes out.
  auto twelve = run({"set-timezone-h", l.address, "1", "12", "480", "1080"});
  EXPECT_EQ(twelve.code, 1);
  EXPECT_EQ(twelve.out, "讀回與寫入不符；未自動重寫\n");
  EXPECT_EQ(twelve.err, "錯誤: 未核對相符；未自動重送\n");
  EXPECT_TRUE(l.sim->ledger().empty());
}

TEST(HVerbs, PersonSlotsReadAndClear) {
  auto l = line(false, Series::H);
  l.sim->with_node(1, [](sim::NodeState& n) {
    // Two bytes each for the two card parts and the password, high byte first, then mode and time
    // zone. A non-zero password prints as stars and a zero one as 0000, which is why slot 8 is
    // given none.
    n.persons_h[7] = {0x00, 0x01, 0x00, 0x02, 0x10, 0xE1, 0x02, 0x05};
    n.persons_h[8] = {0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x01, 0x00};
  });
  auto one = run({"get-user-h", l.address, "1", "7"});
  EXPECT_EQ(one.out, "位置 7：卡號 1:00002 · 密碼 **** · 模式 0x02 · 時段 5\n");

  auto both = run({"get-users-h", l.address, "1", "7", "2"});
  EXPECT_EQ(both.code, 0) << both.err;
  EXPECT_NE(both.out.find("位置 8：卡號 0:00009 · 密碼 0000 · 模式 0x01 · 時段 0\n一次讀 2 筆："), std::string::npos)
      << both.out;
  EXPECT_TRUE(both.out.ends_with("兩種讀法一致\n"));

  auto clear = run({"clear-user-h", l.address, "1", "7"});
  EXPECT_EQ(clear.code, 0) << clear.err;
  EXPECT_EQ(clear.out,
            "清除前：位置 7：卡號 1:00002 · 密碼 **** · 模式 0x02 · 時段 5\n"
            "清除後：位置 7：卡號 0:00000 · 密碼 0000 · 模式 0x00 · 時段 0\n已清除並讀回核對相符\n");

  l.sim->with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  // Slot 8 still holds card 9, so a dropped write leaves something to find on reading back. Slot 7
  // was cleared above and would read as zeros either way.
  auto kept = run({"clear-user-h", l.address, "1", "8"});
  EXPECT_EQ(kept.code, 1);
  EXPECT_EQ(kept.err, "錯誤: 未取得 ACK 或讀回不是全 0；未自動重送\n");

  // A machine that answers only the first record of a batch: refused before a slot line.
  l.sim->with_node(1, [](sim::NodeState& n) { n.h_multi_read = false; });
  auto single = run({"get-users-h", l.address, "1", "7", "2"});
  EXPECT_EQ(single.code, 1);
  // Not even the one record that did arrive is printed.
  EXPECT_EQ(single.out, "");
  EXPECT_FALSE(single.err.empty());
}

TEST(HVerbs, AnHVerbOnAnEMachineFails) {
  auto l = line(false, Series::E);
  auto r = run({"get-user-h", l.address, "1", "7"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "錯誤: H 系列人員讀回格式不符\n");
  EXPECT_EQ(r.out, "");
}

// The parameter says whether the first zone write is falsely acknowledged.
class HSelftest : public testing::TestWithParam<bool> {};

TEST_P(HSelftest, WritesProvesAndRestoresEvenAfterAMismatch) {
  const bool inject = GetParam();
  auto l = line(false, Series::H);
  l.sim->with_node(1, [](sim::NodeState& n) {
    const Bytes zone{0x85, 0x02, 0x00, 0x3C, 0x00, 0x78};  // link 5, holiday pass, level 2, Sunday 01:00-02:00
    // Zone 11 is at 0x2280 + 32 * 11 = 0x23E0. In the first byte the top bit is the holiday pass
    // and the rest the link, so 0x85 is pass plus link 5.
    std::copy(zone.begin(), zone.end(), n.memory.begin() + 0x23E0);
    // Month and day pairs, 02/28 and 10/10, which the verb later counts as two holidays.
    const Bytes dates{2, 28, 10, 10};
    std::copy(dates.begin(), dates.end(), n.memory.begin() + 0x2400);
    n.memory[0x12] = 0x01, n.memory[0x13] = 0x2C;  // main relay 3.00 s
    n.memory[14] = 0x00, n.memory[17] = 0x07;       // master password
  });
  const Bytes zone_before = memory(*l.sim, 0x23E0, 32);
  const Bytes holidays_before = memory(*l.sim, 0x2400, 240);
  if (inject) {
    // The first zone write is acknowledged but never stored.
    l.sim->set_fault_plan([](const protocol::DeviceFrame& req, std::uint64_t) -> std::optional<sim::Faults> {
      // The flag must outlast one call because the plan is consulted per request. Only the first
      // 0x2A is swallowed, so the restoring write still reaches the memory.
      static bool done = false;
      if (req.code() != 0x2A || done) return std::nullopt;
      done = true;
      return sim::Faults{.raw_reply = sim::short_frame_of(sim::ack_body(1))};
    });
  }
  auto r = run({"h-selftest", l.address, "1"});
  EXPECT_EQ(r.code, inject ? 1 : 0) << r.err;
  EXPECT_NE(r.out.find("時段 11 原值：85 02 00 3C 00 78"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(inject ? "時段 11 寫入測試值（平日 08:00-18:00、假日可通行）：讀回與寫入不符；未自動重寫\n"
                              : "時段 11 寫入測試值（平日 08:00-18:00、假日可通行）：已讀回核對相符\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("時段 11 還原：已讀回核對相符\n假日原有 2 筆\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("參數：開門 3.0s · 警報 0.0s · 關門延遲 0.0s · 操作模式 0 · 主密碼 ****\n"), std::string::npos);
  // The door time goes from 300 to 400 hundredths and back, and both writes are read back even
  // when the zone step has failed.
  EXPECT_NE(r.out.find("開門時間 +1 秒：已讀回核對相符\n開門時間還原：已讀回核對相符\n"), std::string::npos);
  EXPECT_EQ(r.out.ends_with("全部讀回核對相符，並已還原\n"), !inject);
  if (inject) EXPECT_EQ(r.err, "錯誤: 有項目未核對相符\n");

  EXPECT_EQ(memory(*l.sim, 0x23E0, 32), zone_before);
  EXPECT_EQ(memory(*l.sim, 0x2400, 240), holidays_before);
  EXPECT_EQ(memory(*l.sim, 0x12, 2), (Bytes{0x01, 0x2C}));
  // The ledger shows the restore frame: the zone as found, sent after the test value.
  auto zone_writes = sim::requests_of(l.sim->ledger(), 0x2A);
  // Stops here on any other count, since the next line indexes the second write. In the injected
  // run the zone never changed in memory, so the comparisons above would hold without a restore;
  // this frame is what proves one was sent.
  ASSERT_EQ(zone_writes.size(), 2u);
  // The first two data bytes precede the 32 zone bytes and are skipped.
  EXPECT_EQ(Bytes(zone_writes[1].data.begin() + 2, zone_writes[1].data.end()), zone_before);
}

INSTANTIATE_TEST_SUITE_P(CleanAndInjected, HSelftest, testing::Bool(),
                         [](const auto& info) { return info.param ? "InjectedMismatch" : "Clean"; });

}  // namespace
