// Event records and the queue status, as parsed from frames and as read from a card machine.
#include <gtest/gtest.h>

#include "base/parse.h"
#include "protocol/events.h"
#include "protocol/exchange.h"
#include "sim/sim.h"

namespace {

using protocol::Bytes;
using protocol::DeviceFrame;

DeviceFrame frame_of(std::uint8_t code, Bytes data) { return DeviceFrame{{0x00, code}, std::move(data)}; }

TEST(EventRecord, ParsesEveryFieldFromTwentyOneDataBytes) {
  Bytes d = {7, 9, 5, 8, 5, 3, 7, 24, 2, 0x00, 42, 0xEE, 1, 0xEE, 0xEE, 0x00, 0x01, 0xAA, 0xBB, 0xE2, 0x40};
  auto e = protocol::parse_event_record(frame_of(11, d));
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (protocol::EventRecord{.card_tag = 123456, .user_no = 42, .node = 7, .year = 24, .month = 7,
                                       .day = 3, .hour = 8, .minute = 5, .second = 9, .weekday = 5, .door = 2,
                                       .func_code = 11, .detail_code = 1}));
  EXPECT_EQ(protocol::event_text(*e), "2024-07-03 08:05:09 | node   7 | user    42 | card 1:57920 | 允許｜刷卡 (0x0B)");
  EXPECT_EQ(protocol::event_date_text(*e), "2024-07-03");
  EXPECT_EQ(protocol::event_time_text(*e), "08:05");

  // Bytes 17-18 do not count; a year byte of 7 is 2007; the month is not range-checked.
  Bytes other = d;
  other[17] = other[18] = 0x00;
  other[7] = 7;
  other[6] = 13;
  auto e2 = protocol::parse_event_record(frame_of(11, other));
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->card_tag, 123456u);
  EXPECT_EQ(protocol::event_date_text(*e2), "2007-13-03");

  d.pop_back();
  EXPECT_FALSE(protocol::parse_event_record(frame_of(11, d)));
  EXPECT_EQ(base::card_code_text(5), "0:00005");
}

TEST(EventRecord, NamesAndLabelsByFunctionCode) {
  struct Case {
    int code, detail;
    const char* label;
  } cases[] = {
      {0, 0, "拒絕｜卡片代碼不符"}, {11, 0, "允許｜刷卡"},          {18, 0, "其他事件"},
      {30, 0, "其他事件"},          {39, 0, "允許｜指紋或指靜脈"}, {49, 0, "節電器｜關閉"},
      {49, 1, "節電器｜啟動"},      {49, 2, "節電器｜插拔卡"},     {56, 0, "拒絕｜指紋辨識錯誤"},
      {59, 0, "拒絕｜門開啟時禁止刷卡"}, {60, 0, "其他事件"},      {255, 0, "其他事件"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protocol::event_label(static_cast<std::uint8_t>(c.code), static_cast<std::uint8_t>(c.detail)), c.label)
        << c.code;
  }
  EXPECT_EQ(protocol::event_name(49), "節電器｜插拔卡");
}

TEST(QueueStatus, OnlyADataReplyOfFifteenBytes) {
  const Bytes d = {0, 0, 3, 0x01, 0x00, 0x05, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6};
  auto q = protocol::parse_queue_status(frame_of(0x03, d));
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, (protocol::QueueStatus{3, 0x010005, 0xFFFFFE, {1, 2, 3, 4, 5, 6}}));
  Bytes shorter(d.begin(), d.end() - 1), longer = d;
  longer.push_back(0);
  EXPECT_FALSE(protocol::parse_queue_status(frame_of(0x03, shorter)));
  EXPECT_FALSE(protocol::parse_queue_status(frame_of(0x03, longer)));
  EXPECT_FALSE(protocol::parse_queue_status(frame_of(0x04, d)));
  EXPECT_FALSE(protocol::parse_queue_status(DeviceFrame{{0x01, 0x03}, d}));
}

TEST(EventQueue, OldestEventAndCountersFromTheCardMachine) {
  sim::Simulator s(sim::options_with({{3, sim::Series::E}}));
  s.queue_event(3, sim::make_event({.func_code = 11, .second = 1, .minute = 2, .hour = 9, .weekday = 3, .day = 4,
                                    .month = 5, .year = 25, .door = 1, .user = 300, .card = 0x000A1234}));
  s.queue_event(3, sim::make_event({.func_code = 4, .user = 301}));
  const std::string ep = s.tcp_endpoint();

  auto status = [&] {
    auto r = protocol::device_exchange_locked(ep, protocol::encode_short_frame(3, 0x25, Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return protocol::parse_queue_status(*protocol::decode_frame(*r));
  };
  auto before = status();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->event_count, 2u);
  EXPECT_EQ(before->inPtr, 2u);
  EXPECT_EQ(before->outPtr, 0u);

  auto head = protocol::device_exchange_locked(ep, protocol::encode_short_frame(3, 0x25, {}));
  ASSERT_TRUE(head) << head.error().message;
  auto event = protocol::parse_event_record(*protocol::decode_frame(*head));
  ASSERT_TRUE(event);
  EXPECT_EQ(protocol::event_name(event->func_code), "允許｜刷卡");
  EXPECT_EQ(protocol::event_text(*event),
            "2025-05-04 09:02:01 | node   3 | user   300 | card 10:04660 | 允許｜刷卡 (0x0B)");

  auto removed = protocol::device_exchange_locked(ep, protocol::encode_short_frame(3, 0x37, {}));
  ASSERT_TRUE(removed);
  EXPECT_TRUE(protocol::is_ack_reply(*removed));
  auto after = status();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->event_count, 1u);
  EXPECT_EQ(after->outPtr, 1u);
  std::size_t removals = 0;
  for (const auto& e : s.ledger()) removals += e.kind == sim::LedgerEntry::Kind::RemovalExecuted;
  EXPECT_EQ(removals, 1u);
}

}  // namespace
