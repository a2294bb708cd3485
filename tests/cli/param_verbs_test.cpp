// Parameter, relay, time-zone, holiday, clock and fingerprint test verbs against the simulator.
#include "cli/param_verbs.h"

#include <gtest/gtest.h>

#include "cli/verb_run.h"
#include "platform/clock.h"
#include "protocol/timezones_cmd.h"

namespace {

using cli_test::line;
using cli_test::run;
using protocol::Bytes;

// Pins the wall clock to one moment for the life of the object. The destructor installs an empty
// function in its place on every way out of the scope, a failed ASSERT included, so later tests do
// not inherit the pinned time.
struct WallClockAt {
  explicit WallClockAt(platform::WallTime t) {
    platform::set_wall_clock_for_tests([t] { return t; });
  }
  ~WallClockAt() { platform::set_wall_clock_for_tests({}); }
};

// Builds the moment from local calendar fields, so the expected texts hold in whatever time zone
// the tests run.
platform::WallTime local(int y, int mo, int d, int h, int mi, int s) {
  platform::LocalTime lt;
  lt.year = y, lt.month = mo, lt.day = d, lt.hour = h, lt.minute = mi, lt.second = s;
  return platform::from_local(lt);
}

// Reads two bytes with the high byte first, so 01 2C gives 300. Both at and at + 1 must be within
// b.
std::uint16_t be16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

TEST(ParamVerbs, GetParamsShowsTheOptionsWithPasswordsMasked) {
  auto l = line(false);
  l.sim->with_node(1, [](sim::NodeState& n) {
    Bytes b(64, 0);
    // 0x0001E240 is 123456. The expected output shows stars for it and for the general password.
    b[3] = 0x00, b[4] = 0x01, b[5] = 0xE2, b[6] = 0x40;  // edit password 123456
    b[15] = 0x04, b[16] = 0xD2;                          // general password 1234
    b[23] = 0x00, b[24] = 0x32;                          // same-card interval 0.5 s
    b[25] = 0x01, b[26] = 0x2C;                          // main relay 3.0 s
    b[31] = 0x80;                                        // anti-passback on, egress off
    b[35] = 7;
    b[38] = 4;
    b[42] = 1;  // UART2 code 1 is the "other" function
    b[48] = 1;
    n.blocks[0] = b;
    // Three master cards of eight bytes each, where all FF means unset. Changing byte 8 alone
    // touches the first byte of the second card, so card 2 prints as set and its neighbours do
    // not.
    n.blocks[4] = Bytes(24, 0xFF);
    n.blocks[4][8] = 0x12;
  });
  auto r = run({"get-params", l.address, "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The 16H row shows 0.0 s although block 0 gives the main relay 3.0 s: it comes from block 0x16,
  // which this test leaves unfilled, so the two sources are told apart.
  EXPECT_EQ(r.out,
            "控制器站號 1（AR-829Ev5/837E, type 0xC2）\n"
            "  門數：主門 0 / WG門 0\n"
            "  開門(繼電器)時間：主門 3.0s · WG 0.0s · 警報 0.0s\n"
            "  關門延遲：主門 7s · WG 0s\n"
            "  拒同卡間隔：0.5s\n"
            "  存取模式：位址+4碼PIN（4）· 容量模式：32768/32樓\n"
            "  UART2／生物模組設定：其他 UART2 功能\n"
            "  反潛回(主門)：開 · Egress按鈕(主門)：關\n"
            "  Edit密碼：**** · 一般密碼：****\n"
            "  [16H 複核] 開門時間 主 0.0s · WG 0.0s · 警報 0.0s · 電梯 0.0s\n"
            "  主卡1：（未設）\n"
            "  主卡2：12 FF FF FF FF FF FF FF\n"
            "  主卡3：（未設）\n");
}

TEST(ParamVerbs, SetRelayRoundsTheTypedSecondsAndProvesTheWrite) {
  auto l = line(true);
  struct Case {
    const char* typed;
    std::uint16_t stored;
  };
  // Seconds are stored as hundredths in 16 bits. 2.346 becomes 234.6 and rounds to 235, 0.005
  // becomes 0.5 and rounds up to 1, -1 is held at 0, and 1000 would be 100000 and is held at
  // 65535.
  for (const Case c : {Case{"2.346", 235}, Case{"-1", 0}, Case{"1000", 65535}, Case{"0.005", 1}}) {
    auto r = run({"set-relay", l.address, "1", c.typed, "1", "2", "3"});
    EXPECT_EQ(r.code, 0) << c.typed << r.err;
    Bytes block;
    l.sim->with_node(1, [&](sim::NodeState& n) { block = n.blocks[0x16]; });
    // Four values of two bytes. The size is asserted because be16 reads up to offset 7 below,
    // where the fourth value, the lift's 3 s, must be 300.
    ASSERT_EQ(block.size(), 8u);
    EXPECT_EQ(be16(block, 0), c.stored) << c.typed;
    EXPECT_EQ(be16(block, 6), 300);
  }
  auto r = run({"set-relay", l.address, "1", "2.346", "1", "2", "3"});
  // The text has one decimal, so the stored 235 prints as 2.3s.
  EXPECT_NE(r.out.find("⚠️ 寫入 0x20/16H：主 2.3s · WG 1.0s · 警報 2.0s · 電梯 3.0s\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("讀回核對：✓ 相符 · 已讀回核對相符\n")) << r.out;

  l.sim->with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  // A new value of 4 s is needed here: repeating 2.346 would match what the block already holds,
  // and the ignored write would go unnoticed.
  auto held = run({"set-relay", l.address, "1", "4", "1", "2", "3"});
  EXPECT_EQ(held.code, 1);
  EXPECT_TRUE(held.out.ends_with("讀回核對：✗ 未相符 · 讀回與寫入不符；未自動重寫\n")) << held.out;
  EXPECT_EQ(held.err, "錯誤: 繼電器時間寫入未通過讀回核對\n");

  l.sim->clear_ledger();
  // Seconds that are not a number are refused before anything is sent.
  EXPECT_EQ(run({"set-relay", l.address, "1", "x", "1", "2", "3"}).code, 1);
  EXPECT_TRUE(l.sim->ledger().empty());
}

TEST(ParamVerbs, TimeZoneAndHolidays) {
  auto l = line(false);
  protocol::DeviceZone zone;
  // Index 1 is Monday and the values are minutes of the day, 08:00 and 18:00. Sunday at index 0 is
  // left unset and prints as dashes.
  zone.days[1] = {480, 1080};
  zone.link = 3;
  zone.holiday_pass = true;
  // Asserted because the verb below reads back what this call stores.
  ASSERT_EQ(protocol::write_time_zone_verified(l.address, 1, 2, zone), protocol::WriteCheck::Verified);
  auto z = run({"get-timezone", l.address, "1", "2"});
  EXPECT_EQ(z.code, 0) << z.err;
  EXPECT_TRUE(z.out.starts_with("  時段 2 · 假日可通行=true · 連結=3 · 等級=0\n    週日 --:-- ~ --:--\n    週一 08:00 ~ 18:00\n"))
      << z.out;

  auto none = run({"get-holidays", l.address, "1"});
  EXPECT_EQ(none.out, "  （無假日）\n");
  const protocol::HolidayDate dates[] = {{1, 1}, {12, 25}};
  ASSERT_TRUE(protocol::write_device_holidays(l.address, 1, dates));
  l.sim->clear_ledger();
  // The trailing x is not a number, yet the verb still lists the dates, with a single 0x2C
  // request.
  auto two = run({"get-holidays", l.address, "1", "x"});
  EXPECT_EQ(two.out, "  假日 01/01\n  假日 12/25\n");
  auto asked = sim::requests_of(l.sim->ledger(), 0x2C);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].data, (Bytes{0x00, 16, 0x52}));
}

TEST(ClockVerbs, ComparisonWithTheHostTruncatesTowardZero) {
  using namespace std::chrono;
  // Year, month, day, hour, minute, second and weekday code, in that order; the reply bytes on the
  // line run seconds first.
  const protocol::ClockRecord clock{26, 3, 5, 10, 0, 0, 5};
  const auto at = local(2026, 3, 5, 10, 0, 0);
  EXPECT_EQ(cli::clock_comparison_text(clock, at + 3900ms), "（卡機比主機慢 3 秒）");
  // The direction is chosen from the full difference and only the number is truncated: a host
  // ahead by half a second still reads as slow by 0, while equal times read as fast by 0.
  EXPECT_EQ(cli::clock_comparison_text(clock, at + 500ms), "（卡機比主機慢 0 秒）");
  EXPECT_EQ(cli::clock_comparison_text(clock, at), "（卡機比主機快 0 秒）");
  EXPECT_EQ(cli::clock_comparison_text(clock, at - 61s), "（卡機比主機快 61 秒）");
  EXPECT_EQ(cli::clock_comparison_text({26, 2, 30, 10, 0, 0, 5}, at), "（卡機時間無效）");

  struct Case {
    protocol::ClockRecord back;
    bool holds;
  };
  // A readback may be 0 to 5 seconds later than what was written. Six seconds later, one second
  // earlier or a different weekday code does not hold.
  for (const Case c : {Case{{26, 3, 5, 10, 0, 5, 5}, true}, Case{{26, 3, 5, 10, 0, 6, 5}, false},
                       Case{{26, 3, 5, 9, 59, 59, 5}, false}, Case{{26, 3, 5, 10, 0, 0, 6}, false}})
    EXPECT_EQ(cli::clock_write_holds(clock, c.back), c.holds) << int(c.back[5]);
}

TEST(ClockVerbs, SyncWritesTheHostTimeAndProvesItByReadingBack) {
  auto l = line(true);
  // With the host clock standing still the written and read times are exact texts; a running clock
  // could cross a second between the two.
  WallClockAt fixed(local(2026, 3, 5, 10, 0, 0));
  auto ok = run({"sync-clock", l.address, "1"});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out,
            "校時前：2024-01-01 12:00:00\n寫入：2026-03-05 10:00:00（星期碼 5）\n讀回：2026-03-05 10:00:00\n"
            "結果：已讀回核對相符\n");
  auto get = run({"get-clock", l.address, "1"});
  EXPECT_EQ(get.out, "站號 1 時鐘：2026-03-05 10:00:00 星期碼 5 （卡機比主機快 0 秒）\n");

  // A machine whose clock runs 6 s ahead of what was written.
  l.sim->set_handler(0x24, [](sim::HandlerContext& ctx, const protocol::DeviceFrame&) -> std::optional<Bytes> {
    // A copy, so the reply runs ahead while the clock stored in the node stays as written. Index 0
    // is the seconds: 0 + 6 is one more than the 5 allowed.
    auto c = ctx.node.clock;
    c[0] = static_cast<std::uint8_t>(c[0] + 6);
    return sim::data_body(ctx.node.node, Bytes(c.begin(), c.end()));
  });
  auto late = run({"sync-clock", l.address, "1", "+3600"});
  EXPECT_EQ(late.code, 1);
  EXPECT_NE(late.out.find("寫入：2026-03-05 11:00:00（星期碼 5）\n讀回：2026-03-05 11:00:06\n結果：讀回與寫入不符；未自動重寫\n"),
            std::string::npos)
      << late.out;
  EXPECT_EQ(late.err, "錯誤: 校時未核對相符\n");

  l.sim->clear_ledger();
  // Some 28.5 years back from 2026 falls in 1997, before the first year the machine can hold, so
  // no 0x23 write is sent.
  auto far = run({"sync-clock", l.address, "1", "-900000000"});
  EXPECT_EQ(far.err, "錯誤: 主機時間超出卡機可表示範圍（2000～2099）\n");
  EXPECT_TRUE(sim::requests_of(l.sim->ledger(), 0x23).empty());
}

TEST(ClockVerbs, ClockInfoNeedsTheFirmwareFields) {
  auto l = line(false);
  auto short_reply = run({"get-clock-info", l.address, "1"});
  EXPECT_EQ(short_reply.err, "錯誤: 時鐘回覆沒有完整的韌體／型別欄位\n");
  l.sim->set_handler(0x24, [](sim::HandlerContext& ctx, const protocol::DeviceFrame&) -> std::optional<Bytes> {
    // Seconds, minutes and hours come first and day, month and year at indexes 4 to 6. The version
    // is at index 7, the identifier at 10 and the type at 11; 0xAA and 0xBB are not printed.
    return sim::data_body(ctx.node.node, Bytes{9, 8, 7, 2, 4, 3, 26, 0x31, 0xAA, 0xBB, 0x42, 0xC2});
  });
  auto r = run({"get-clock-info", l.address, "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "站號 1 時鐘：2026-03-04 07:08:09；韌體版本原始碼 0x31；韌體識別碼 0x42；控制器型別 0xC2\n");
}

TEST(FingerprintVerbs, CountReadCopyAndCompare) {
  auto l = line(false);
  l.sim->with_node(1, [](sim::NodeState& n) {
    sim::make_fingerprint_9000(n);
    // Slot 5 holds two templates of different record lengths back to back, so a reader must find
    // where the second begins. The 768 bytes reported below are the whole blocks, more than the
    // 296 + 310 = 606 of the records.
    Bytes two = sim::fmr_block(296, 1);
    const Bytes second = sim::fmr_block(310, 2);
    two.insert(two.end(), second.begin(), second.end());
    n.fp_templates[5] = two;
    n.fp_templates[8] = sim::fmr_block(100, 3);
  });
  auto all = run({"get-fingerprint-count", l.address, "1"});
  EXPECT_EQ(all.code, 0) << all.err;
  EXPECT_TRUE(all.out.starts_with("全部位置：該位置模板 ")) << all.out;
  EXPECT_EQ(run({"get-fingerprint-count", l.address, "1", "all"}).out, all.out);
  auto one = run({"get-fingerprint-count", l.address, "1", "5"});
  EXPECT_TRUE(one.out.starts_with("位置 5：該位置模板 2 枚；")) << one.out;

  auto read = run({"read-fingerprint-memory", l.address, "1", "5"});
  EXPECT_EQ(read.out,
            "位置 5：讀取 2 枚 FMR；記錄長度 [296, 310] bytes；區塊總長 768 bytes。資料只在記憶體中並於離開時清除。\n");

  auto copy = run({"copy-fingerprint-memory", l.address, "1", "5", "6"});
  EXPECT_EQ(copy.code, 0) << copy.err;
  EXPECT_EQ(copy.out, "位置 5 → 6：複製並讀回核對相符；FMR 長度 [296, 310] bytes。\n");
  auto occupied = run({"copy-fingerprint-memory", l.address, "1", "5", "8"});
  EXPECT_EQ(occupied.code, 1);
  EXPECT_EQ(occupied.err, "錯誤: 目標位置已有指紋範本；預設拒絕覆寫\n");

  // Relies on the copy above having filled slot 6.
  auto same = run({"compare-fingerprint-memory", l.address, "1", "5", "6"});
  EXPECT_EQ(same.out, "位置 5 與 6：範本逐位元組相符，FMR 長度 [296, 310] bytes。\n");
  auto differ = run({"compare-fingerprint-memory", l.address, "1", "5", "8"});
  EXPECT_EQ(differ.code, 1);
  EXPECT_EQ(differ.err, "錯誤: 兩位置範本讀回不相符\n");

  // A machine without the module is refused before any 0x8F request.
  l.sim->with_node(1, [](sim::NodeState& n) { n.blocks[0][42] = 0; });
  l.sim->clear_ledger();
  auto refused = run({"get-fingerprint-count", l.address, "1", "5"});
  EXPECT_EQ(refused.err, "錯誤: 控制器未設定為 Fingerprint 9000；未送出 8F 指令\n");
  EXPECT_TRUE(sim::requests_of(l.sim->ledger(), 0x8F).empty());
}

}  // namespace
