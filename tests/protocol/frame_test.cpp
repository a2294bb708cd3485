#include <gtest/gtest.h>

#include "protocol/exchange.h"
#include "protocol/frame.h"

namespace {

using protocol::Bytes;
using protocol::FrameError;

Bytes data_of(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

TEST(DeviceFrames, EncodersMatchTheWorkedExamples) {
  EXPECT_EQ(protocol::encode_short_frame(0x01, 0x24, {}), data_of({0x7E, 0x04, 0x01, 0x24, 0xDA, 0xFF}));
  const Bytes block0{0x00};
  EXPECT_EQ(protocol::encode_short_frame(0x01, 0x12, block0), data_of({0x7E, 0x05, 0x01, 0x12, 0x00, 0xEC, 0xFF}));
  const Bytes node1{0x01};
  EXPECT_EQ(protocol::encode_short_frame(0x00, 0x04, node1), data_of({0x7E, 0x05, 0x00, 0x04, 0x01, 0xFA, 0xFF}));
  const Bytes sub = data_of({0x21, 0x00, 0x01});
  auto ext = protocol::encode_extended_frame(0x01, sub);
  ASSERT_TRUE(ext);
  EXPECT_EQ(*ext, data_of({0xFF, 0x00, 0x5A, 0xA5, 0x00, 0x07, 0x01, 0x8F, 0x21, 0x00, 0x01, 0x51, 0x03}));
}

TEST(DeviceFrames, DecodersGiveHeadAndOwnedData) {
  auto ack = protocol::decode_frame(data_of({0x7E, 0x05, 0x00, 0x04, 0x01, 0xFA, 0xFF}));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->destination(), 0x00);
  EXPECT_EQ(ack->code(), 0x04);
  EXPECT_EQ(ack->data, data_of({0x01}));

  auto ext = protocol::decode_frame(data_of({0xFF, 0x00, 0x5A, 0xA5, 0x00, 0x07, 0x01, 0x8F, 0x21, 0x00, 0x01, 0x51, 0x03}));
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->head, (std::array<std::uint8_t, 2>{0x01, 0x8F}));
  EXPECT_EQ(ext->data, data_of({0x21, 0x00, 0x01}));

  // Six bytes (L = 4) is a frame with no data; bytes after a frame are not part of it.
  auto bare = protocol::decode_short_frame(data_of({0x7E, 0x04, 0x01, 0x24, 0xDA, 0xFF, 0x7E, 0x04}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->head, (std::array<std::uint8_t, 2>{0x01, 0x24}));
  EXPECT_TRUE(bare->data.empty());
}

TEST(DeviceFrames, LargestFramesOfBothFormatsRoundTrip) {
  Bytes data(protocol::kShortMaxData);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  auto shortest = protocol::encode_short_frame(9, 0x83, data);
  EXPECT_EQ(shortest[1], 0xFF);
  EXPECT_EQ(shortest.size(), 257u);
  auto back = protocol::decode_frame(shortest);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->data, data);

  Bytes big(protocol::kExtendedMaxBody - 2, 0xA5);
  auto ext = protocol::encode_extended_frame(3, big);
  ASSERT_TRUE(ext);
  EXPECT_EQ((*ext)[4], 0xFF);
  EXPECT_EQ((*ext)[5], 0xFF);
  EXPECT_EQ(protocol::frame_length(*ext), ext->size());
  auto ext_back = protocol::decode_frame(*ext);
  ASSERT_TRUE(ext_back);
  EXPECT_EQ(ext_back->data, big);

  big.push_back(0);
  auto refused = protocol::encode_extended_frame(3, big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FrameError::Kind::BodyTooLong);
  EXPECT_EQ(refused.error().first, protocol::kExtendedMaxBody + 1);
  EXPECT_EQ(protocol::frame_error_text(refused.error()), "封包內容過長：65534 bytes（上限 65533）");
}

TEST(DeviceFrames, BadBytesAreRefusedWithTheirFault) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool short_decoder;
    FrameError error;
    const char* text;
  };
  Bytes trailing_magic = data_of({0xFF, 0x00, 0x5A, 0xA5, 0x00, 0x03, 0, 0, 0, 0});
  const Case cases[] = {
      {"five bytes, header unseen", data_of({0x7E, 0x04, 0x01, 0x24, 0xDA}), true, protocol::too_short(5), "封包過短：5 bytes"},
      {"length byte below 4", data_of({0x7E, 0x03, 0, 0, 0, 0}), true, protocol::too_short(3), "封包過短：3 bytes"},
      {"announced more than given", data_of({0x7E, 0x10, 1, 2, 3, 4}), true, protocol::truncated(18, 6),
       "封包不完整：需 18 bytes，收到 6"},
      {"not a short frame", data_of({0x0A, 0x04, 0x01, 0x24, 0xDA, 0xFF}), true, protocol::bad_header(0x0A),
       "錯誤標頭 0x0A（預期 0x7E）"},
      {"changed body byte", data_of({0x7E, 0x04, 0x01, 0x25, 0xDA, 0xFF}), true, protocol::xor_mismatch(0xDB, 0xDA),
       "XOR 校驗不符：計算 DB 收到 DA"},
      {"changed sum byte", data_of({0x7E, 0x04, 0x01, 0x24, 0xDA, 0x00}), true, protocol::sum_mismatch(0xFF, 0x00),
       "SUM 校驗不符：計算 FF 收到 00"},
      {"nothing", {}, false, protocol::too_short(0), "封包過短：0 bytes"},
      {"nine bytes of extended", data_of({0xFF, 0x00, 0x5A, 0xA5, 0x00, 0x07, 0x01, 0x8F, 0x21}), false,
       protocol::too_short(9), "封包過短：9 bytes"},
      {"neither format", data_of({0x41, 0, 0x5A, 0xA5, 0, 7, 1, 0x8F, 0x21, 0}), false, protocol::bad_header(0x41),
       "錯誤標頭 0x41（預期 0x7E）"},
      {"extended length 3", trailing_magic, false, protocol::too_short(3), "封包過短：3 bytes"},
      {"extended truncated", data_of({0xFF, 0x00, 0x5A, 0xA5, 0x00, 0x07, 0x01, 0x8F, 0x21, 0x00, 0x01, 0x51}), false,
       protocol::truncated(13, 12), "封包不完整：需 13 bytes，收到 12"},
      {"extended changed body", data_of({0xFF, 0x00, 0x5A, 0xA5, 0x00, 0x07, 0x01, 0x8F, 0x22, 0x00, 0x01, 0x51, 0x03}),
       false, protocol::xor_mismatch(0x52, 0x51), "XOR 校驗不符：計算 52 收到 51"},
      {"extended changed sum", data_of({0xFF, 0x00, 0x5A, 0xA5, 0x00, 0x07, 0x01, 0x8F, 0x21, 0x00, 0x01, 0x51, 0x04}),
       false, protocol::sum_mismatch(0x03, 0x04), "SUM 校驗不符：計算 03 收到 04"},
  };
  for (const auto& c : cases) {
    auto r = c.short_decoder ? protocol::decode_short_frame(c.bytes) : protocol::decode_frame(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(protocol::frame_error_text(r.error()), c.text) << c.what;
  }
  // The short decoder does not know the extended magic.
  auto r = protocol::decode_short_frame(data_of({0xFF, 0x00, 0x5A, 0xA5, 0x00, 0x07, 0x01, 0x8F, 0x21, 0x00, 0x01, 0x51, 0x03}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), protocol::bad_header(0xFF));
}

TEST(DeviceFrames, DebugFormNamesTheVariantAndFields) {
  EXPECT_EQ(protocol::frame_error_debug(protocol::too_short(5)), "TooShort(5)");
  EXPECT_EQ(protocol::frame_error_debug(protocol::bad_header(0x41)), "BadHeader(65)");
  EXPECT_EQ(protocol::frame_error_debug(protocol::truncated(18, 6)), "Truncated { need: 18, got: 6 }");
  EXPECT_EQ(protocol::frame_error_debug(protocol::xor_mismatch(0xDB, 0xDA)), "XorMismatch { calc: 219, got: 218 }");
  EXPECT_EQ(protocol::frame_error_debug(protocol::sum_mismatch(1, 2)), "SumMismatch { calc: 1, got: 2 }");
}

TEST(DeviceFrames, LengthProbeKnowsTheTotalAsSoonAsTheHeaderTellsIt) {
  struct Case {
    Bytes bytes;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {data_of({0x7E}), std::nullopt},
      {data_of({0x7E, 0x09}), 11},
      {data_of({0x7E, 0x04, 0x01, 0x24, 0xDA, 0xFF, 0x7E, 0x05, 0x00}), 6},  // the first frame's length
      {data_of({0xFF, 0x00, 0x5A, 0xA5, 0x01}), std::nullopt},
      {data_of({0xFF, 0x00, 0x5A, 0xA5, 0x01, 0x00}), 262},
      {data_of({0xFF, 0x00, 0x5A, 0xA6, 0x01, 0x00}), std::nullopt},
      {data_of({0x00, 0x00, 0x00}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::frame_length(c.bytes), c.length) << c.bytes.size() << " bytes";
}

}  // namespace

// Function code 4 is both the acknowledgement and an event code: an event frame that arrives in
// place of an acknowledgement must not count as one.
TEST(AckReply, AnEventWithTheAckCodeIsNoAcknowledgement) {
  const protocol::Bytes ack = protocol::encode_short_frame(0x00, protocol::kReplyAck, protocol::Bytes{0x01});
  const protocol::Bytes event = protocol::encode_short_frame(0x00, protocol::kReplyAck, protocol::Bytes(21, 0x01));
  EXPECT_TRUE(protocol::is_ack_reply(ack));
  EXPECT_FALSE(protocol::is_ack_reply(event));
}
