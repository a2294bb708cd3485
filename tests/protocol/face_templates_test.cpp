// Face template blocks: the block limits, the request bytes and the reply checks.
#include "protocol/face_templates.h"

#include <gtest/gtest.h>

#include "protocol/exchange.h"
#include "sim/sim.h"

namespace {

using protocol::Bytes;

constexpr const char* kOutOfRange = "EA 臉部資料區塊須為 1～200 bytes，且不得超出 784-byte 範本";
constexpr const char* kMismatch = "EA 8F33 回應來源、種類或長度不符";

Bytes data_of(const Bytes& frame) {
  auto f = protocol::decode_frame(frame);
  EXPECT_TRUE(f.has_value());
  return f->data;
}

TEST(FaceTemplates, BlockLimits) {
  struct Case {
    std::uint16_t offset, length;
    bool ok;
  };
  for (const Case& c : {Case{600, 184, true}, Case{600, 185, false}, Case{0, 201, false}, Case{0, 0, false},
                        Case{584, 200, true}, Case{65535, 200, false}, Case{65500, 100, false}}) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    auto r = protocol::check_face_block(c.offset, c.length);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), kOutOfRange);
      EXPECT_FALSE(protocol::encode_face_read(1, 3, c.offset, c.length).has_value());
    }
  }
}

TEST(FaceTemplates, RequestBytes) {
  EXPECT_EQ(data_of(protocol::encode_face_read(1, 3, 200, 200).value()),
            (Bytes{0x33, 0x00, 0x00, 0x00, 0x03, 0x00, 0xC8, 0x00, 0xC8}));
  EXPECT_EQ(data_of(protocol::encode_face_delete(1, 0).value()), (Bytes{0x32, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto all = protocol::encode_face_delete(1, 0xFFFFFFFF);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error(), "臉部刪除範圍不可使用全機刪除位址");
}

TEST(FaceTemplates, ReplyMustComeFromTheNodeWithTheAskedLength) {
  auto reply = [](std::uint8_t node, std::size_t n) {
    Bytes d(n, 0x42);
    return sim::extended_frame_of(sim::data_body(node, d));
  };
  auto good = protocol::decode_face_reply(reply(2, 200), 2, 200);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, Bytes(200, 0x42));
  // 199 data bytes after the node is a 200-byte reply without its node byte.
  for (const Bytes& bad : {reply(2, 199), reply(2, 201), reply(3, 200)}) {
    auto r = protocol::decode_face_reply(bad, 2, 200);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kMismatch);
  }
  Bytes spoilt = reply(2, 200);
  spoilt.back() ^= 1;
  EXPECT_NE(protocol::decode_face_reply(spoilt, 2, 200).error(), kMismatch);
}

TEST(FaceTemplates, SimulatedMachineAnswersBlocksAndCode5ForNone) {
  sim::Simulator s(sim::options_with({{1, sim::Series::E}}));
  Bytes face(784);
  for (std::size_t i = 0; i < face.size(); ++i) face[i] = static_cast<std::uint8_t>(i);
  s.with_node(1, [&](sim::NodeState& n) { n.faces[3] = face; });
  Bytes read;
  for (std::uint16_t at = 0; at < 784; at += 200) {
    const auto len = static_cast<std::uint16_t>(std::min<int>(200, 784 - at));
    auto reply = protocol::device_exchange_locked(s.tcp_endpoint(), protocol::encode_face_read(1, 3, at, len).value());
    ASSERT_TRUE(reply.has_value());
    auto block = protocol::decode_face_reply(*reply, 1, len);
    ASSERT_TRUE(block.has_value()) << block.error();
    read.insert(read.end(), block->begin(), block->end());
  }
  EXPECT_EQ(read, face);
  auto none = protocol::device_exchange_locked(s.tcp_endpoint(), protocol::encode_face_read(1, 4, 0, 200).value());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(protocol::decode_frame(*none)->code(), 0x05);
  EXPECT_EQ(protocol::decode_face_reply(*none, 1, 200).error(), kMismatch);
}

}  // namespace
