#include "branch/websocket.h"

#include <gtest/gtest.h>

#include <variant>

#include "branch/link_messages.h"

namespace {

using branch::Frame;

std::optional<Frame> take(std::string& buffer) {
  auto r = branch::read_websocket_frame(buffer);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  if (!r) return std::nullopt;
  if (auto* f = std::get_if<Frame>(&*r)) return *f;
  return std::nullopt;
}

TEST(WebSocketFrames, LengthsUseTheirShortestFormAndReadBack) {
  struct Case {
    std::size_t size;
    unsigned char code;     // byte 1 without the mask bit
    std::size_t head_size;  // unmasked
  };
  const Case cases[] = {{0, 0, 2}, {125, 125, 2}, {126, 126, 4}, {65535, 126, 4}, {65536, 127, 10}, {262144, 127, 10}};
  for (const auto& c : cases) {
    const std::string payload(c.size, 'a');
    std::string plain = branch::encode_websocket_frame(branch::kOpText, payload);
    EXPECT_EQ(static_cast<unsigned char>(plain[0]), 0x81) << c.size;
    EXPECT_EQ(static_cast<unsigned char>(plain[1]), c.code) << c.size;
    EXPECT_EQ(plain.size(), c.head_size + c.size) << c.size;
    std::string masked = branch::encode_websocket_frame(branch::kOpText, payload, 0xA1B2C3D4u);
    EXPECT_EQ(static_cast<unsigned char>(masked[1]), 0x80 | c.code) << c.size;
    EXPECT_EQ(masked.size(), c.head_size + 4 + c.size) << c.size;
    for (std::string* frame : {&plain, &masked}) {
      auto f = take(*frame);
      ASSERT_TRUE(f) << c.size;
      EXPECT_EQ(f->opcode, branch::kOpText);
      EXPECT_EQ(f->payload, payload);
      EXPECT_TRUE(frame->empty());
    }
  }
}

TEST(WebSocketFrames, MaskedAndUnmaskedFramesOfOnePayloadAgree) {
  const std::string payload = "{\"t\":\"hello\",\"app\":\"分店\"}";
  std::string masked = branch::encode_websocket_frame(branch::kOpPing, payload, 0x01020304u);
  EXPECT_EQ(masked.find("hello"), std::string::npos);  // the mask is applied
  std::string plain = branch::encode_websocket_frame(branch::kOpPing, payload);
  EXPECT_EQ(take(masked), take(plain));
}

TEST(WebSocketFrames, RefusalsAndWaits) {
  // FIN clear is refused as soon as two bytes are there.
  std::string fragment("\x01\x05", 2);
  auto r = branch::read_websocket_frame(fragment);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().message, branch::kFragmentedFrameText);
  std::string rsv("\xC1\x00", 2);
  EXPECT_FALSE(branch::read_websocket_frame(rsv));

  // 262,144 announced: waits for the payload; 262,145: too large.
  auto announce = [](std::uint64_t n) {
    std::string h("\x81\x7F", 2);
    for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return h;
  };
  std::string at_cap = announce(262144) + "abc";
  auto waits = branch::read_websocket_frame(at_cap);
  ASSERT_TRUE(waits);
  EXPECT_TRUE(std::holds_alternative<branch::NeedMore>(*waits));
  EXPECT_EQ(at_cap.size(), 13u);  // untouched
  std::string over = announce(262145);
  auto big = branch::read_websocket_frame(over);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, branch::kFrameTooLargeText);
}

TEST(WebSocketFrames, TwoFramesInOneReadAndOneFrameOverManyReads) {
  std::string buffer = branch::encode_websocket_frame(branch::kOpText, "one") +
                       branch::encode_websocket_frame(branch::kOpPong, "hb", 7u);
  EXPECT_EQ(take(buffer), (Frame{branch::kOpText, "one"}));
  EXPECT_EQ(take(buffer), (Frame{branch::kOpPong, "hb"}));
  EXPECT_TRUE(buffer.empty());

  const std::string whole = branch::encode_websocket_frame(branch::kOpText, std::string(300, 'z'), 99u);
  std::string arriving;
  for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
    arriving.push_back(whole[i]);
    auto r = branch::read_websocket_frame(arriving);
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<branch::NeedMore>(*r)) << i;
    ASSERT_EQ(arriving.size(), i + 1);
  }
  arriving.push_back(whole.back());
  EXPECT_EQ(take(arriving), (Frame{branch::kOpText, std::string(300, 'z')}));
}

TEST(WebSocketHandshake, AcceptKeyAndHeaders) {
  // The sample of RFC 6455, with white space around the key.
  EXPECT_EQ(branch::websocket_accept_key(" dGhlIHNhbXBsZSBub25jZQ== "), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const std::string head = "GET /branch/v1/link HTTP/1.1\r\nhost:  HQ.Example \r\nUpgrade: websocket\r\nX: a:b\r\n\r\n";
  EXPECT_EQ(branch::find_header(head, "Host"), "HQ.Example");
  EXPECT_EQ(branch::find_header(head, "UPGRADE"), "websocket");
  EXPECT_EQ(branch::find_header(head, "x"), "a:b");
  EXPECT_EQ(branch::find_header(head, "Authorization"), std::nullopt);
}

TEST(LinkMessages, WireKindsAndIntegers) {
  EXPECT_EQ(branch::relay_kind_from_name("refused"), base::IoErrorKind::ConnectionRefused);
  EXPECT_EQ(branch::relay_kind_from_name("eof"), base::IoErrorKind::UnexpectedEof);
  EXPECT_EQ(branch::relay_kind_from_name("bogus"), base::IoErrorKind::Other);
  EXPECT_EQ(branch::relay_kind_name(base::IoErrorKind::AddrNotAvailable), "addr_not_available");
  EXPECT_EQ(branch::relay_kind_name(base::IoErrorKind::PermissionDenied), "other");
  const auto m = branch::read_message(R"({"a":1,"b":-1,"c":1.0,"d":"1","e":1e2})");
  EXPECT_EQ(branch::integer_member(m, "a"), 1u);
  for (const char* name : {"b", "c", "d", "e", "missing"}) EXPECT_EQ(branch::integer_member(m, name), std::nullopt) << name;
  EXPECT_TRUE(branch::read_message("not json").is_null());
}

}  // namespace
