/*
 * Checks the frame codec, the handshake helpers and the link message reader on byte strings in
 * memory, without a socket. Bytes go into a buffer from which read_websocket_frame takes a message
 * off the front; it answers with a Frame, with NeedMore while bytes are missing, or with an error
 * that close_status_for turns into a close status. A PartialMessage holds the fragments read so
 * far, so a message whose fragments arrive over several calls needs the same one each time. Frames
 * that break the rules are made by encoding a good one and overwriting its first byte.
 */
#include "branch/websocket.h"

#include <gtest/gtest.h>

#include <span>
#include <variant>

#include "base/strings.h"

#include "branch/link_messages.h"

namespace {

using branch::Frame;
using branch::FrameFrom;

// Frames of the head office are never masked, those of a branch host always.
std::optional<Frame> take(std::string& buffer, FrameFrom from = FrameFrom::server) {
  // New at each call, so take() suits messages that lie whole in the buffer, in one frame or in
  // several; fragments from an earlier call would be lost.
  branch::PartialMessage partial;
  auto r = branch::read_websocket_frame(buffer, from, partial);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  if (!r) return std::nullopt;
  // NeedMore falls through to nullopt without a failure of its own, so the caller has to check the
  // result.
  if (auto* f = std::get_if<Frame>(&*r)) return *f;
  return std::nullopt;
}

TEST(WebSocketFrames, LengthsUseTheirShortestFormAndReadBack) {
  struct Case {
    std::size_t size;
    unsigned char code;     // byte 1 without the mask bit
    std::size_t head_size;  // unmasked
  };
  // Both sides of each change of form: up to 125 the length sits in byte 1; 126 to 65535 use code
  // 126 and two more bytes, a head of 4; from 65536 on, code 127 and eight more bytes, a head of
  // 10. The last size is the cap of one message.
  const Case cases[] = {{0, 0, 2}, {125, 125, 2}, {126, 126, 4}, {65535, 126, 4}, {65536, 127, 10}, {262144, 127, 10}};
  for (const auto& c : cases) {
    const std::string payload(c.size, 'a');
    std::string plain = branch::encode_websocket_frame(branch::kOpText, payload);
    // 0x80 marks the final fragment and 1 is the text opcode.
    EXPECT_EQ(static_cast<unsigned char>(plain[0]), 0x81) << c.size;
    EXPECT_EQ(static_cast<unsigned char>(plain[1]), c.code) << c.size;
    EXPECT_EQ(plain.size(), c.head_size + c.size) << c.size;
    // The key adds four bytes after the length: 65536 bytes of payload make 10 + 4 + 65536 =
    // 65550.
    std::string masked = branch::encode_websocket_frame(branch::kOpText, payload, 0xA1B2C3D4u);
    EXPECT_EQ(static_cast<unsigned char>(masked[1]), 0x80 | c.code) << c.size;
    EXPECT_EQ(masked.size(), c.head_size + 4 + c.size) << c.size;
    // Pointers, because take() removes the frame from the string it is given and the emptied
    // string is checked below.
    for (auto [frame, from] : {std::pair{&plain, FrameFrom::server}, std::pair{&masked, FrameFrom::client}}) {
      auto f = take(*frame, from);
      ASSERT_TRUE(f) << c.size;
      EXPECT_EQ(f->opcode, branch::kOpText);
      EXPECT_EQ(f->payload, payload);
      EXPECT_TRUE(frame->empty());
    }
  }
}

TEST(WebSocketFrames, MaskedAndUnmaskedFramesOfOnePayloadAgree) {
  const std::string payload = "{\"t\":\"hello\",\"app\":\"分店\"}";
  // No byte of this key is zero, so every byte of the payload is changed on the wire.
  std::string masked = branch::encode_websocket_frame(branch::kOpPing, payload, 0x01020304u);
  EXPECT_EQ(masked.find("hello"), std::string::npos);  // the mask is applied
  std::string plain = branch::encode_websocket_frame(branch::kOpPing, payload);
  EXPECT_EQ(take(masked, FrameFrom::client), take(plain));
}

TEST(WebSocketFrames, RefusalsAndWaits) {
  branch::PartialMessage partial;
  // A reserved bit is refused as soon as two bytes are there.
  std::string rsv("\xC1\x05", 2);
  // C1 is the final bit 80, the reserved bit 40 and opcode 1. Five bytes of payload are announced
  // and missing, so a reader that waited for them first would answer NeedMore here.
  auto r = branch::read_websocket_frame(rsv, FrameFrom::server, partial);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().message, branch::kExtendedFrameText);

  // 262,144 announced: waits for the payload; 262,145: too large.
  auto announce = [](std::uint64_t n) {
    // Builds a head alone: code 127 without the mask bit, then the length in eight bytes, highest
    // first. 262145 becomes 00 00 00 00 00 04 00 01.
    std::string h("\x81\x7F", 2);
    for (int i = 7; i >= 0; --i) h.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return h;
  };
  std::string at_cap = announce(262144) + "abc";
  auto waits = branch::read_websocket_frame(at_cap, FrameFrom::server, partial);
  ASSERT_TRUE(waits);
  EXPECT_TRUE(std::holds_alternative<branch::NeedMore>(*waits));
  // Two bytes, eight of length and "abc". A wait must leave them all in place, since the next call
  // reads the head again.
  EXPECT_EQ(at_cap.size(), 13u);  // untouched
  std::string over = announce(262145);
  auto big = branch::read_websocket_frame(over, FrameFrom::server, partial);
  // Refused from the announced length, before a single byte of payload is there, so the buffer
  // need not grow to find out.
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, branch::kFrameTooLargeText);
}

TEST(WebSocketFrames, WhatThePeerMayNotSendIsRefusedWithTheCloseStatusThatNamesIt) {
  // Encodes with the opcode in the low four bits and then puts b0 over the first byte, which sets
  // the final and reserved bits freely. The mask covers the payload and not the head, so the frame
  // still decodes.
  const auto frame = [](unsigned char b0, std::string_view payload, bool masked = true) {
    std::string f = branch::encode_websocket_frame(b0 & 0x0F, payload, masked ? std::optional(0x5A5A0101u) : std::nullopt);
    f[0] = static_cast<char>(b0);
    return f;
  };
  // Statuses in the payloads are big-endian: 03 ED is 1005, 03 E7 is 999 and 03 E8 is 1000. C3 28
  // is a lead byte without its continuation, and ED A0 80 would encode a surrogate, which UTF-8
  // forbids. The long close is 2 + 124 = 126 bytes, one too many for a control frame.
  struct Case {
    const char* what;
    std::string bytes;
    FrameFrom from;
    std::string_view text;
    std::uint16_t status;
  } cases[] = {
      {"an unmasked frame of a branch host", frame(0x81, "{}", false), FrameFrom::client, branch::kMaskRuleText, 1002},
      {"a masked frame of the head office", frame(0x81, "{}"), FrameFrom::server, branch::kMaskRuleText, 1002},
      {"a reserved data opcode", frame(0x83, "x"), FrameFrom::client, branch::kBadOpcodeText, 1002},
      {"a reserved control opcode", frame(0x8B, "x"), FrameFrom::client, branch::kBadOpcodeText, 1002},
      {"a continuation without a start", frame(0x80, "x"), FrameFrom::client, branch::kFragmentOrderText, 1002},
      {"a ping in fragments", frame(0x09, "p"), FrameFrom::client, branch::kBadControlFrameText, 1002},
      {"a ping over 125 bytes", frame(0x89, std::string(126, 'p')), FrameFrom::client, branch::kBadControlFrameText, 1002},
      {"a close over 125 bytes", frame(0x88, "\x03\xE8" + std::string(124, 'c')), FrameFrom::client,
       branch::kBadControlFrameText, 1002},
      {"a close of one byte", frame(0x88, "\x03"), FrameFrom::client, branch::kBadControlFrameText, 1002},
      {"a close with status 1005, which never goes on the wire", frame(0x88, "\x03\xED"), FrameFrom::client,
       branch::kBadControlFrameText, 1002},
      {"a close with status 999", frame(0x88, "\x03\xE7", false), FrameFrom::server, branch::kBadControlFrameText, 1002},
      {"a close whose reason is not UTF-8", frame(0x88, "\x03\xE8\xC3\x28"), FrameFrom::client, branch::kBadTextFrameText,
       1007},
      {"a text that is not UTF-8", frame(0x81, "{\"t\":\"\xED\xA0\x80\"}"), FrameFrom::client, branch::kBadTextFrameText,
       1007},
      {"a payload over the cap", frame(0x81, std::string(262145, 'a')), FrameFrom::client, branch::kFrameTooLargeText, 1009},
  };
  for (const Case& c : cases) {
    std::string buffer = c.bytes;
    // One for each case, so that nothing left by a refused frame reaches the next.
    branch::PartialMessage partial;
    auto r = branch::read_websocket_frame(buffer, c.from, partial);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, base::IoErrorKind::InvalidData) << c.what;
    EXPECT_EQ(r.error().message, c.text) << c.what;
    EXPECT_EQ(branch::close_status_for(r.error()), c.status) << c.what;
  }
  // What the peer may send: a close without status, statuses of applications, a ping of 125 bytes,
  // a binary frame (passed over by the link), text in any script.
  const std::pair<std::string, FrameFrom> allowed[] = {
      {frame(0x88, ""), FrameFrom::client},         {frame(0x88, "\x0F\xA0", false), FrameFrom::server},
      {frame(0x88, "\x03\xF3ok"), FrameFrom::client}, {frame(0x89, std::string(125, 'p')), FrameFrom::client},
      {frame(0x82, "\xFF"), FrameFrom::client},       {frame(0x81, "{\"t\":\"台中 🚪\"}"), FrameFrom::client},
  };
  // Among these, 0F A0 is status 4000, and 03 F3 is 1011 followed by the reason "ok". The lone FF
  // passes because a binary payload is not held to UTF-8.
  for (const auto& [bytes, from] : allowed) {
    std::string buffer = bytes;
    EXPECT_TRUE(take(buffer, from)) << base::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), 8));
  }
}

TEST(WebSocketFrames, TwoFramesInOneReadAndOneFrameOverManyReads) {
  std::string buffer = branch::encode_websocket_frame(branch::kOpText, "one") +
                       branch::encode_websocket_frame(branch::kOpPong, "hb");
  // One call takes one frame and leaves the bytes behind it for the next.
  EXPECT_EQ(take(buffer), (Frame{branch::kOpText, "one"}));
  EXPECT_EQ(take(buffer), (Frame{branch::kOpPong, "hb"}));
  EXPECT_TRUE(buffer.empty());

  // 300 bytes need the two-byte length: 4 bytes of head, 4 of key and the payload, 308 in all.
  const std::string whole = branch::encode_websocket_frame(branch::kOpText, std::string(300, 'z'), 99u);
  std::string arriving;
  // Feeds all but the last byte, 307 of them, and asks after each.
  for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
    arriving.push_back(whole[i]);
    // Can be new each time because an unfinished frame leaves no trace in it; what has arrived
    // stays in the buffer, as the size below shows.
    branch::PartialMessage partial;
    auto r = branch::read_websocket_frame(arriving, FrameFrom::client, partial);
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<branch::NeedMore>(*r)) << i;
    ASSERT_EQ(arriving.size(), i + 1);
  }
  arriving.push_back(whole.back());
  EXPECT_EQ(take(arriving, FrameFrom::client), (Frame{branch::kOpText, std::string(300, 'z')}));
}

// A message may come in fragments, control frames between them; it is given once whole, and
// the fragments together keep to the cap of one message.
TEST(WebSocketFrames, FragmentsAreJoinedIntoTheirMessage) {
  const auto fragment = [](unsigned char b0, std::string_view payload, bool masked = false) {
    std::string f = branch::encode_websocket_frame(b0 & 0x0F, payload, masked ? std::optional(0x0A0B0C0Du) : std::nullopt);
    f[0] = static_cast<char>(b0);
    return f;
  };
  // "台中" split inside its first character: only the whole message needs to be UTF-8.
  const std::string text = "{\"t\":\"台中\"}";
  // The text is 14 bytes: six before 台, three for each character and two after. The cuts at 7 and
  // 10 fall after the first byte of 台 and the first byte of 中. First bytes 01 and 00 lack the
  // final bit, 80 has it, and the control frames between carry their own.
  std::string buffer = fragment(0x01, text.substr(0, 7)) + fragment(0x89, "mid") + fragment(0x00, text.substr(7, 3)) +
                       fragment(0x8A, "hb") + fragment(0x80, text.substr(10));
  branch::PartialMessage partial;
  std::vector<Frame> got;
  // Reads until the buffer has no more to give; the one partial carries the text across the calls
  // that return the ping and the pong.
  for (;;) {
    auto r = branch::read_websocket_frame(buffer, FrameFrom::server, partial);
    ASSERT_TRUE(r) << r.error().message;
    if (std::holds_alternative<branch::NeedMore>(*r)) break;
    got.push_back(std::get<Frame>(*r));
  }
  // Control frames come out as they are met, before the text that began ahead of them.
  EXPECT_EQ(got, (std::vector<Frame>{{branch::kOpPing, "mid"}, {branch::kOpPong, "hb"}, {branch::kOpText, text}}));
  EXPECT_TRUE(buffer.empty());
  // Zero means that no message is open, so the same partial can take the binary message below.
  EXPECT_EQ(partial.opcode, 0);

  // A binary message in masked fragments arriving a byte at a time.
  const std::string whole = fragment(0x02, std::string(200, 'a'), true) + fragment(0x80, std::string(100, 'b'), true);
  std::string arriving;
  std::optional<Frame> binary;
  // The first fragment is complete after 208 of 314 bytes, long before the last arrives; partial
  // has to outlive the single call to keep it.
  for (const char c : whole) {
    arriving.push_back(c);
    auto r = branch::read_websocket_frame(arriving, FrameFrom::client, partial);
    ASSERT_TRUE(r) << r.error().message;
    if (auto* f = std::get_if<Frame>(&*r)) binary = *f;
  }
  EXPECT_EQ(binary, (Frame{branch::kOpBinary, std::string(200, 'a') + std::string(100, 'b')}));

  // 200000 + 62145 is 262145, one over the cap, though each fragment alone is under it. E5 8F
  // begins a character of three bytes that the "x" then breaks off.
  struct Case {
    const char* what;
    std::string bytes;
    std::string_view text;
    std::uint16_t status;
  } cases[] = {
      {"fragments over the cap together", fragment(0x01, std::string(200000, 'a')) + fragment(0x80, std::string(62145, 'b')),
       branch::kFrameTooLargeText, 1009},
      {"a new message inside one", fragment(0x01, "{") + fragment(0x81, "{}"), branch::kFragmentOrderText, 1002},
      {"a text not UTF-8 once whole", fragment(0x01, "\xE5\x8F") + fragment(0x80, "x"), branch::kBadTextFrameText, 1007},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    branch::PartialMessage open;
    // One call is enough: it reads on past the first fragment and meets the fault in the second.
    auto r = branch::read_websocket_frame(bytes, FrameFrom::server, open);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.text) << c.what;
    EXPECT_EQ(branch::close_status_for(r.error()), c.status) << c.what;
  }
  // Exactly at the cap is one message.
  std::string at_cap = fragment(0x01, std::string(200000, 'a')) + fragment(0x80, std::string(62144, 'b'));
  EXPECT_EQ(take(at_cap).value_or(Frame{}).payload.size(), 262144u);
}

TEST(WebSocketHandshake, AcceptKeyAndHeaders) {
  // The sample of RFC 6455, with white space around the key.
  EXPECT_EQ(branch::websocket_accept_key(" dGhlIHNhbXBsZSBub25jZQ== "), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // The names differ in case from those asked for, the host has spaces on both sides, and the last
  // value holds a colon of its own: the first colon ends the name, and the value keeps its case.
  const std::string head = "GET /branch/v1/link HTTP/1.1\r\nhost:  HQ.Example \r\nUpgrade: websocket\r\nX: a:b\r\n\r\n";
  EXPECT_EQ(branch::find_header(head, "Host"), "HQ.Example");
  EXPECT_EQ(branch::find_header(head, "UPGRADE"), "websocket");
  EXPECT_EQ(branch::find_header(head, "x"), "a:b");
  EXPECT_EQ(branch::find_header(head, "Authorization"), std::nullopt);
  const std::string options = "HTTP/1.1 101 Switching Protocols\r\nConnection: keep-alive, Upgrade\r\n\r\n";
  // Looks for one item of a comma-separated list, ignoring case in the name and in the item.
  EXPECT_TRUE(branch::header_lists(options, "connection", "upgrade"));
  EXPECT_FALSE(branch::header_lists(options, "connection", "close"));
  // "Upgrade" stands here as a value of Connection and not as a header, so there is no list to
  // look in.
  EXPECT_FALSE(branch::header_lists(options, "Upgrade", "websocket"));
}

TEST(LinkMessages, WireKindsAndIntegers) {
  EXPECT_EQ(branch::relay_kind_from_name("refused"), base::IoErrorKind::ConnectionRefused);
  EXPECT_EQ(branch::relay_kind_from_name("eof"), base::IoErrorKind::UnexpectedEof);
  // A name that is not known is read as Other, and a kind without a name of its own is sent as
  // "other", so a kind does not necessarily survive the trip.
  EXPECT_EQ(branch::relay_kind_from_name("bogus"), base::IoErrorKind::Other);
  EXPECT_EQ(branch::relay_kind_name(base::IoErrorKind::AddrNotAvailable), "addr_not_available");
  EXPECT_EQ(branch::relay_kind_name(base::IoErrorKind::PermissionDenied), "other");
  // Just a plain non-negative integer counts: 1.0 and 1e2 are refused for their form although
  // their values are whole, and "1" because it is a string.
  const auto m = branch::read_message(R"({"a":1,"b":-1,"c":1.0,"d":"1","e":1e2})");
  EXPECT_EQ(branch::integer_member(m, "a"), 1u);
  for (const char* name : {"b", "c", "d", "e", "missing"}) EXPECT_EQ(branch::integer_member(m, name), std::nullopt) << name;
  // Bad input gives a null value and not an exception.
  EXPECT_TRUE(branch::read_message("not json").is_null());
}

}  // namespace
