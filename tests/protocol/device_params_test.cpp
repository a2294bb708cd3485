// Parameter blocks, memory, door status and the verified parameter writes.
#include "protocol/device_params.h"

#include <gtest/gtest.h>

#include "sim/sim.h"

namespace {

using protocol::Bytes;
using base::IoErrorKind;
using protocol::WriteCheck;
using sim::Series;

Bytes block_of(sim::Simulator& s, std::uint8_t node, std::uint8_t block) {
  Bytes b;
  s.with_node(node, [&](sim::NodeState& n) { b = n.blocks[block]; });
  return b;
}

// A handler for 0x12 that answers one block number with these bytes and leaves the rest alone.
void answer_block(sim::Simulator& s, std::uint8_t block, Bytes bytes) {
  s.set_handler(0x12, [block, bytes, next = sim::default_handlers().at(0x12)](sim::HandlerContext& ctx,
                                                                             const protocol::DeviceFrame& req) {
    if (req.data == Bytes{block}) return std::optional<Bytes>(sim::data_body(ctx.node.node, bytes));
    return next(ctx, req);
  });
}

TEST(OptionBlock, DecodesFromFiftyOneDataBytes) {
  Bytes data(51, 0);
  data[0] = 1;       // node
  data[1] = 0xC1;    // ctrl_type
  data[1 + 3] = 0x12, data[1 + 6] = 0x34;  // edit password 0x12000034
  data[1 + 15] = 0x03, data[1 + 16] = 0xE8;
  data[1 + 38] = 2;
  data[1 + 48] = 1;
  struct Case {
    std::uint8_t uart2, code;
  } modes[] = {{0, 0}, {1, 3}, {2, 2}, {3, 1}, {7, 1}};
  for (const auto& m : modes) {
    data[1 + 42] = m.uart2;
    auto b = protocol::decode_option_block(data);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bio_mode, m.code) << int(m.uart2);
    EXPECT_EQ(b->ctrl_type, 0xC1);
    EXPECT_EQ(b->edit_password, 0x12000034u);
    EXPECT_EQ(b->general_password, 1000);
    EXPECT_EQ(b->access_mode, 2);
    EXPECT_EQ(b->capacity_mode, 1);
    EXPECT_EQ(b->bytes.size(), 50u);
  }
  data.pop_back();
  EXPECT_FALSE(protocol::decode_option_block(data));
}

TEST(OptionsWrite, ChangesOnlyTheOptionsAndProvesThem) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  Bytes block(64, 0);
  block[31] = 0x04 | 0x80;  // bit 2 is no flag: kept as read
  block[33] = 0xF8;         // bits 7-3 likewise
  block[50] = 0x5A;         // beyond the options
  s.with_node(1, [&](sim::NodeState& n) { n.blocks[0] = block; });

  auto before = protocol::read_device_options(s.tcp_endpoint(), 1);
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_TRUE(before->main.antipassback);
  protocol::DeviceOptions want = *before;
  want.main.egress_beep = true;
  want.duress_code = 0x1234;
  want.wg_close_delay = 9;
  want.max_error_lock = 5;
  auto r = protocol::write_controller_params(s.tcp_endpoint(), 1, want);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, WriteCheck::Verified);
  const Bytes after = block_of(s, 1, 0);
  EXPECT_EQ(after[31], 0x84);
  EXPECT_EQ(after[33], 0xF9);
  EXPECT_EQ(after[17], 0x12);
  EXPECT_EQ(after[18], 0x34);
  EXPECT_EQ(after[36], 9);
  EXPECT_EQ(after[45], 5);
  EXPECT_EQ(after[50], 0x5A);

  // The machine keeps its old values: a difference, never success.
  s.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  want.arm_delay = 30;
  EXPECT_EQ(protocol::write_controller_params(s.tcp_endpoint(), 1, want), WriteCheck::Mismatch);

  s.set_faults(sim::Faults{.nack = true});
  s.clear_ledger();
  auto refused = protocol::write_controller_params(s.tcp_endpoint(), 1, want);
  ASSERT_FALSE(refused);  // block 0 could not even be read
  EXPECT_EQ(refused.error().message, "無法讀取卡機目前的選項參數，未送出任何寫入：設定讀回的回應種類或長度不符");
  EXPECT_TRUE(sim::requests_of(s.ledger(), 0x20).empty());
}

TEST(OptionsWrite, NothingIsSentWhenBlockZeroIsTooShort) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  s.with_node(1, [](sim::NodeState& n) { n.blocks[0] = Bytes(49, 0); });
  EXPECT_EQ(protocol::read_device_options(s.tcp_endpoint(), 1).error().message, "選項參數讀回長度不足");
  auto r = protocol::write_controller_params(s.tcp_endpoint(), 1, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "無法讀取卡機目前的選項參數，未送出任何寫入：選項參數讀回長度不足");
  EXPECT_TRUE(sim::requests_of(s.ledger(), 0x20).empty());
}

TEST(RelayTimes, WrittenAndProvenOrReportedUnproven) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  const protocol::RelayTimes t{500, 300, 1000, 50};
  EXPECT_EQ(protocol::write_relay_times(s.tcp_endpoint(), 1, t), WriteCheck::Verified);
  EXPECT_EQ(block_of(s, 1, 0x16), Bytes({0x01, 0xF4, 0x01, 0x2C, 0x03, 0xE8, 0x00, 0x32}));
  EXPECT_EQ(protocol::read_relay_times(s.tcp_endpoint(), 1).value(), t);

  answer_block(s, 0x16, Bytes(7, 0));  // acknowledged, but the read-back is one byte short
  EXPECT_EQ(protocol::write_relay_times(s.tcp_endpoint(), 1, t), WriteCheck::ReadbackFailed);
  EXPECT_EQ(protocol::read_relay_times(s.tcp_endpoint(), 1).error().message, "繼電器時間讀回長度不足");
}

TEST(ParamBlocks, TablesAndTheirLengths) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  const std::string ep = s.tcp_endpoint();
  s.with_node(1, [](sim::NodeState& n) {
    n.blocks[2] = Bytes(80, 0x22);
    n.blocks[4] = Bytes(24, 0);
    n.blocks[4][8] = 0xAB;
    n.blocks[0x19] = {1, 0, 1, 2, 8};
    n.duty[3] = Bytes(40, 0x33);
  });
  EXPECT_EQ(protocol::read_bell_table(ep, 1).value(), Bytes(80, 0x22));
  EXPECT_EQ(protocol::read_auto_open_table(ep, 1).value().size(), 96u);
  EXPECT_EQ(protocol::read_master_card(ep, 1).value()[1][0], 0xAB);
  auto mode = protocol::read_device_access_mode(ep, 1);
  ASSERT_TRUE(mode);
  EXPECT_TRUE(mode->free_main);
  EXPECT_FALSE(mode->free_wg);
  EXPECT_EQ(mode->capacity, 2);
  EXPECT_EQ(mode->pin_mode, 8);
  auto duty = protocol::read_duty_table(ep, 1, 3);
  ASSERT_TRUE(duty) << duty.error().message;
  EXPECT_EQ(duty->index, 3);
  EXPECT_EQ(duty->bytes, Bytes(40, 0x33));

  s.with_node(1, [](sim::NodeState& n) {
    n.blocks[2] = Bytes(79, 0);
    n.duty[3] = Bytes(41, 0);
  });
  EXPECT_EQ(protocol::read_bell_table(ep, 1).error().message, "定時鈴回應長度或來源不符");
  s.clear_ledger();
  EXPECT_EQ(protocol::read_duty_table(ep, 1, 3).error().message, "值班時段回應長度或來源不符");
  EXPECT_EQ(sim::requests_of(s.ledger(), 0x12).size(), 1u);  // a wrong length is not asked again

  s.set_faults(sim::Faults{.reply_as_node = 2});
  EXPECT_EQ(protocol::read_param_block_locked(ep, 1, 2).error().message, "參數讀回來源站號不符");
}

TEST(ParamMemory, ReadsInChunksAndWritesProvenRanges) {
  sim::Simulator s(sim::options_with({{1, Series::H}}));
  const std::string ep = s.tcp_endpoint();
  s.with_node(1, [](sim::NodeState& n) {
    for (std::size_t i = 0; i < 70; ++i) n.memory[0x1FF0 + i] = static_cast<std::uint8_t>(i);
  });
  auto range = protocol::read_device_eeprom(ep, 1, 0x1FF0, 70);
  ASSERT_TRUE(range) << range.error().message;
  ASSERT_EQ(range->size(), 70u);
  EXPECT_EQ((*range)[69], 69);
  auto asked = sim::requests_of(s.ledger(), 0x12);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].data, Bytes({0x1F, 0xF0, 32}));
  EXPECT_EQ(asked[1].data, Bytes({0x20, 0x10, 32}));
  EXPECT_EQ(asked[2].data, Bytes({0x20, 0x30, 6}));

  const Bytes value = {1, 2, 3, 4};
  EXPECT_EQ(protocol::write_param_block_verified(ep, 1, 0x0100, value), WriteCheck::Verified);
  s.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  EXPECT_EQ(protocol::write_param_block_verified(ep, 1, 0x0200, value), WriteCheck::Mismatch);

  s.clear_ledger();
  for (std::size_t n : {0u, 33u}) {
    auto refused = protocol::write_param_block_verified(ep, 1, 0, Bytes(n, 0));
    ASSERT_FALSE(refused) << n;
    EXPECT_EQ(refused.error().kind, base::IoErrorKind::InvalidInput);
    EXPECT_EQ(refused.error().message, "參數記憶體寫入長度須為 1~32 bytes；未送出任何資料");
  }
  EXPECT_TRUE(s.ledger().empty());

  s.with_node(1, [](sim::NodeState& n) {
    n.memory[11] = 2;
    n.memory[14] = 0x00, n.memory[15] = 0x01, n.memory[16] = 0x02, n.memory[17] = 0x03;
    n.memory[18] = 0x01, n.memory[19] = 0xF4;
    n.memory[28] = 0x00, n.memory[29] = 0x64;
  });
  auto h = protocol::read_h_params(ep, 1);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->op_mode, 2);
  EXPECT_EQ(h->edit_password, 0x00010203u);
  EXPECT_EQ(h->relay_main, 500);
  EXPECT_EQ(h->close_delay, 100);
}

TEST(DoorStatus, EInputsRelaysAndTheirJson) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  s.with_node(1, [](sim::NodeState& n) { n.io_status = {0x21, 0x0F, 0x91, 0, 0, 0, 0x02}; });
  auto io = protocol::read_io_status(s.tcp_endpoint(), 1);
  ASSERT_TRUE(io) << io.error().message;
  EXPECT_EQ(base::json::dump(protocol::io_status_value(*io)),
            "{\"fw\":33,\"main_egress\":false,\"main_sensor\":false,\"wg_egress\":false,\"wg_sensor\":false,"
            "\"main_relay\":true,\"wg_relay\":true,\"alarm_relay\":true,\"main_armed\":false,\"wg_armed\":true}");
  s.set_faults(sim::Faults{.reply_as_node = 4});
  EXPECT_EQ(protocol::read_io_status(s.tcp_endpoint(), 1).error().message, "I/O 狀態回應長度或來源不符");
  // An event of this node with code 3 is no status reply.
  s.set_faults(sim::Faults{.raw_reply = sim::short_frame_of(sim::data_body(1, Bytes(20, 0x0F)))});
  EXPECT_EQ(protocol::read_io_status(s.tcp_endpoint(), 1).error().message, "I/O 狀態回應長度或來源不符");
}

TEST(DoorStatus, HReplyIsFoundAmongOtherFrames) {
  sim::Simulator s(sim::options_with({{3, Series::H}}));
  s.with_node(3, [](sim::NodeState& n) { n.door_status = 0x50; });
  auto plain = protocol::read_h_door_status(s.tcp_endpoint(), 3);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, 0x50);
  EXPECT_EQ(protocol::relay_status_json(*plain), "{\"h\":true,\"raw\":80,\"latched\":true,\"armed\":true}");

  // An event of another node, an acknowledgement and an event of this node that shares the data
  // reply's code 3 come first; only the status reply counts.
  auto event_of = [](std::uint8_t node) {
    Bytes record = sim::make_event({.func_code = 3, .user = 12});
    Bytes body{0x00, record[0], node};
    body.insert(body.end(), record.begin() + 1, record.end());
    return sim::short_frame_of(body);
  };
  Bytes line = event_of(4);
  for (const Bytes& f : {sim::short_frame_of(sim::ack_body(3)), event_of(3),
                         sim::short_frame_of(sim::data_body(3, {0x00, 0x10, 0x00, 0x00}))}) {
    line.insert(line.end(), f.begin(), f.end());
  }
  s.set_faults(sim::Faults{.raw_reply = line});
  auto mixed = protocol::read_h_door_status(s.tcp_endpoint(), 3);
  ASSERT_TRUE(mixed) << mixed.error().message;
  EXPECT_EQ(*mixed, 0x10);
  EXPECT_EQ(sim::requests_of(s.ledger(), 0x21).size(), 2u);

  s.set_faults(sim::Faults{.raw_reply = sim::short_frame_of(sim::data_body(3, {0x00, 0x10, 0x00}))});
  EXPECT_EQ(protocol::read_h_door_status(s.tcp_endpoint(), 3).error().message, "H 系列狀態回應長度或來源不符");
}

TEST(OtherSoftware, RecognisedInErrorTexts) {
  EXPECT_TRUE(protocol::mentions_other_software(
      "連得上卡機，但沒有收到回應：可能有其他軟體（例如 701Server）正在連線這台卡機，或站號設定不對"));
  EXPECT_FALSE(protocol::mentions_other_software("控制器回應標頭無效"));
  // Held is said only where the text says so; silence after connecting names other software as a guess.
  EXPECT_FALSE(protocol::held_by_other_software(protocol::kNoResponseText));
  EXPECT_TRUE(protocol::held_by_other_software("無法開啟連接埠，請確認權限，並關閉可能佔用它的其他軟體（例如 701Server）"));
}

}  // namespace
