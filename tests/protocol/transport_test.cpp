/*
 * Checks the rules around an exchange with a card machine, without a real device. Pure functions
 * are run through tables: when received bytes complete a reply, how port names and branch
 * addresses parse, and what counts as an acknowledgement. Exchanges through a branch go to a relay
 * callback which the test installs with set_branch_relay and which answers in place of the
 * network. That callback is shared state, so it is removed again afterwards. The last tests cover
 * the lock per endpoint and the retrying of reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "protocol/branch_link.h"
#include "protocol/device_session.h"
#include "protocol/exchange.h"
#include "protocol/transport.h"

namespace {

using protocol::Bytes;
using protocol::ReplyEnd;

Bytes hex(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// The first argument is a copy, so the sample frames passed in stay unchanged and can be used in
// several cases.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ReplyEndRule, TellsWhenTheBytesSoFarCompleteAReply) {
  // Seven bytes in all: 7E, length 5, host 0, code 4, node 3 and two check bytes. The length byte
  // leaves out itself and the 7E, so a short frame is its length plus 2.
  const Bytes ack3 = protocol::encode_short_frame(0x00, 0x04, hex({0x03}));
  const Bytes data3 = protocol::encode_short_frame(0x00, 0x03, hex({0x03, 0x11}));
  const Bytes data4 = protocol::encode_short_frame(0x00, 0x03, hex({0x04, 0x11}));
  const Bytes ext = *protocol::encode_extended_frame(1, hex({0x21, 0x00}));
  struct Case {
    const char* what;
    ReplyEnd end;
    Bytes bytes;
    bool complete;
  };
  // The three rules differ in what they look at. short_reply goes by the length byte alone, so
  // 0x10 0x05 is complete at 5 + 2 = 7 bytes even without a 7E. h_open passes over noise,
  // acknowledgements and damaged frames until a whole data reply from the wanted node has arrived.
  const Case cases[] = {
      {"std: whole short frame", ReplyEnd::standard(), ack3, true},
      {"std: one byte short", ReplyEnd::standard(), Bytes(ack3.begin(), ack3.end() - 1), false},
      {"std: frame and more", ReplyEnd::standard(), cat(ack3, ack3), true},
      {"std: five bytes of a longer frame", ReplyEnd::standard(), hex({0x7E, 0x03, 0, 0, 0}), false},
      {"std: extended frame", ReplyEnd::standard(), ext, true},
      {"std: extended header only", ReplyEnd::standard(), Bytes(ext.begin(), ext.begin() + 6), false},
      {"std: noise", ReplyEnd::standard(), hex({0, 0, 0, 0, 0, 0, 0}), false},
      {"short: no 7E needed", ReplyEnd::short_reply(), hex({0x10, 0x05, 0, 0, 0, 0, 0}), true},
      {"short: one byte short", ReplyEnd::short_reply(), hex({0x10, 0x05, 0, 0, 0, 0}), false},
      {"short: one byte", ReplyEnd::short_reply(), hex({0x7E}), false},
      {"h_open: ack then data reply of the node", ReplyEnd::h_open(3), cat(ack3, data3), true},
      {"h_open: ack alone", ReplyEnd::h_open(3), ack3, false},
      {"h_open: data reply of another node", ReplyEnd::h_open(3), data4, false},
      {"h_open: noise and a bad frame first", ReplyEnd::h_open(3),
       cat(cat(hex({0x11, 0x7E, 0x02, 0x7E}), cat(Bytes(data3.begin(), data3.end() - 1), hex({0x00}))), data3), true},
      {"h_open: frame cut short", ReplyEnd::h_open(3), Bytes(data3.begin(), data3.end() - 1), false},
      {"h_open: lone 7E at the end", ReplyEnd::h_open(3), hex({0x7E}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::reply_complete(c.end, c.bytes), c.complete) << c.what;
  EXPECT_EQ(protocol::reply_limit(ReplyEnd::h_open(3)), 4096u);
  EXPECT_EQ(protocol::reply_limit(ReplyEnd::standard()), 70000u);
}

TEST(ReplyEndRule, TextFormRoundTrips) {
  // Checked in both directions, so a rule turned into text comes back as the same rule, including
  // the node number of h_open.
  for (const auto& [end, text] : {std::pair{ReplyEnd::standard(), "std"}, std::pair{ReplyEnd::short_reply(), "short"},
                                  std::pair{ReplyEnd::h_open(12), "h_open:12"}}) {
    EXPECT_EQ(protocol::reply_end_text(end), text);
    EXPECT_EQ(protocol::parse_reply_end(text), end);
  }
  // The words are matched in lower case, and the node must be a plain number that fits a byte: 256
  // is one too many, and trailing characters are refused.
  for (const char* bad : {"", "STD", "h_open:", "h_open:256", "h_open:-1", "h_open:3x"}) {
    EXPECT_FALSE(protocol::parse_reply_end(bad)) << bad;
  }
}

TEST(SerialPortNames, NormalFormIsComAndTheNumberWithoutZeros) {
  struct Case {
    const char* text;
    std::optional<std::string> normal;
  };
  // The number must be from 1 to 4294967295, the largest 32-bit value; one more is refused instead
  // of wrapping round. Signs and inner blanks are refused, and so is a COM name behind a branch
  // prefix, which belongs to the branch's side.
  const Case cases[] = {
      {" com7 ", "COM7"},     {"com03", "COM3"},  {"COM4294967295", "COM4294967295"},
      {"COM4294967296", {}},  {"COM0", {}},       {"COM", {}},
      {"COMX", {}},           {"COM-1", {}},      {"COM+1", {}},
      {"COM1 2", {}},         {"192.168.1.20:1621", {}}, {"b2/COM1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protocol::normalize_serial_port(c.text), c.normal) << c.text;
    // The yes-or-no check has to agree with the normal form for every text.
    EXPECT_EQ(protocol::is_serial_port_name(c.text), c.normal.has_value()) << c.text;
  }
  // Leading zeros do not make the number octal: 0012 is 12.
  EXPECT_EQ(protocol::serial_port_number("com0012"), 12u);
}

TEST(SerialPortNames, TimeOutBecomesWholeMillisecondsOfAtLeastOne) {
  using namespace std::chrono;
  // A time-out of zero is raised to 1 ms.
  EXPECT_EQ(protocol::serial_timeout_ms(seconds(0)), 1u);
  // Fractions are cut off, not rounded: 999,999 ns would be 0 ms and is raised to 1, while
  // 3,000,999,999 ns further down stays at 3000.
  EXPECT_EQ(protocol::serial_timeout_ms(nanoseconds(999'999)), 1u);
  EXPECT_EQ(protocol::serial_timeout_ms(protocol::kProbeTimeout), 1200u);
  EXPECT_EQ(protocol::serial_timeout_ms(nanoseconds(3'000'999'999)), 3000u);
  // A year is 31,536,000,000 ms, far more than 32 bits hold. It is capped at 4294967294, one below
  // the largest 32-bit value, instead of wrapping to a short wait.
  EXPECT_EQ(protocol::serial_timeout_ms(hours(24 * 365)), 4294967294u);
}

TEST(BranchEndpoints, OnlyTheBranchFormIsRecognised) {
  struct Case {
    const char* text;
    std::optional<protocol::BranchAddress> where;
  };
  // The form is a lower-case b, a branch number above zero and a slash; what follows is taken as
  // it stands, even when empty. The number may have leading zeros or a plus sign, unlike a COM
  // port, and must fit a signed 64-bit integer, so 9223372036854775807 passes and one more does
  // not.
  const Case cases[] = {
      {"b2/192.168.0.9:1621", protocol::BranchAddress{2, "192.168.0.9:1621"}},
      {"b9223372036854775807/[::1]:80", protocol::BranchAddress{9223372036854775807, "[::1]:80"}},
      {"b012/x", protocol::BranchAddress{12, "x"}},
      {"b+7/x", protocol::BranchAddress{7, "x"}},
      {"b12/", protocol::BranchAddress{12, ""}},
      {"b0/10.0.0.1:1", {}},  {"b/10.0.0.1:1", {}},  {"b-1/10.0.0.1:1", {}},  {"b+/x", {}}, {"b+-3/x", {}},
      {"b12", {}},            {"bX/x", {}},
      {"B2/10.0.0.1:1", {}},  {"b2x/10.0.0.1:1", {}}, {"b9223372036854775808/1.2.3.4:1", {}},
      {"COM3", {}},           {"192.168.0.9:1621", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::parse_branch_address(c.text), c.where) << c.text;
}

TEST(BranchEndpoints, WithoutALiveLinkNothingIsSentAndTheBranchIsOffline) {
  const Bytes frame = protocol::encode_short_frame(1, 0x24, {});
  // No relay is installed at this point, so the call fails with NotConnected before any address is
  // tried.
  auto r = protocol::branch_tunnel_exchange("b2/127.0.0.1:9", frame, protocol::kExchangeTimeout, ReplyEnd::standard());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, base::IoErrorKind::NotConnected);
  EXPECT_EQ(r.error().message, "分店主機目前沒有連線（分店離線）");
  // exchange_frame passes the link's error through unchanged.
  auto e = protocol::exchange_diagnosed("b2/127.0.0.1:9", frame);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, protocol::kBranchOfflineText);

  // An installed relay receives the branch, the address there, the frame and the rule.
  protocol::BranchAddress seen;
  std::string rule;
  protocol::set_branch_relay([&](const protocol::BranchAddress& where, protocol::ByteView req, protocol::Timeout,
                                 const ReplyEnd& end) -> base::IoResult<protocol::TransportReply> {
    seen = where;
    rule = protocol::reply_end_text(end);
    protocol::TransportReply reply;
    // Byte 2 of the request is the node it was meant for. Sending it back as the data of the
    // acknowledgement makes the answer look as if it came from that node.
    reply.bytes = protocol::encode_short_frame(0x00, 0x04, Bytes(req.begin() + 2, req.begin() + 3));
    return reply;
  });
  auto relayed = protocol::exchange_diagnosed("b7/10.1.2.3:1621", frame);
  // Removed before the next ASSERT, which could leave the test early, because the callback refers
  // to local variables of this test.
  protocol::set_branch_relay({});
  ASSERT_TRUE(relayed) << relayed.error().message;
  EXPECT_TRUE(protocol::is_ack_reply(*relayed));
  EXPECT_EQ(seen, (protocol::BranchAddress{7, "10.1.2.3:1621"}));
  // The caller gave no rule, so this is the one exchange_diagnosed chose itself.
  EXPECT_EQ(rule, "std");
}

TEST(ExchangeFrame, FailedReadKeepsItsBytesAndWithoutBytesBecomesTheError) {
  protocol::TransportReply failed_with_bytes, failed_empty, partial;
  failed_with_bytes.end = protocol::TransportReply::End::Failed;
  failed_with_bytes.bytes = hex({0x7E, 0x05, 0x00});
  failed_with_bytes.message = "Input/output error";
  failed_empty = failed_with_bytes;
  failed_empty.bytes.clear();
  failed_empty.kind = base::IoErrorKind::ConnectionReset;
  partial.end = protocol::TransportReply::End::Timeout;
  partial.bytes = hex({0x7E, 0x08, 0x00, 0x03, 0x01, 0x00});
  // The relay returns whatever is in here when it is called, so it has to be filled before each
  // exchange; an empty optional must not be dereferenced.
  std::optional<protocol::TransportReply> next;
  protocol::set_branch_relay([&](const protocol::BranchAddress&, protocol::ByteView, protocol::Timeout,
                                 const ReplyEnd&) -> base::IoResult<protocol::TransportReply> { return *next; });
  const Bytes frame = protocol::encode_short_frame(1, 0x24, {});

  next = failed_with_bytes;
  // exchange_frame hands over the bytes that did arrive although the read failed. Judging them is
  // left to exchange_diagnosed, which finds the same three bytes incomplete and reports that
  // instead of the read error.
  auto kept = protocol::exchange_frame("b1/10.0.0.1:1621", frame);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, failed_with_bytes.bytes);
  auto judged = protocol::exchange_diagnosed("b1/10.0.0.1:1621", frame);
  ASSERT_FALSE(judged);
  EXPECT_EQ(judged.error().message, "控制器回應不完整（3 bytes）");

  next = failed_empty;
  auto lost = protocol::exchange_frame("b1/10.0.0.1:1621", frame);
  ASSERT_FALSE(lost);
  // With no bytes to hand over, the kind and message of the failed read become the error,
  // unchanged.
  EXPECT_EQ(lost.error().kind, base::IoErrorKind::ConnectionReset);
  EXPECT_EQ(lost.error().message, "Input/output error");

  // A reply of 6 bytes whose length byte says 8, cut off by the time-out.
  next = partial;
  auto cut = protocol::exchange_diagnosed("b1/10.0.0.1:1621", frame);
  ASSERT_FALSE(cut);
  // Length byte 8 calls for 8 + 2 = 10 bytes. The time-out itself is not reported; the caller sees
  // a reply that ended too early.
  EXPECT_EQ(cut.error().kind, base::IoErrorKind::UnexpectedEof);
  EXPECT_EQ(cut.error().message, "控制器回應不完整（6 bytes）");
  protocol::set_branch_relay({});
}

TEST(AckAndWriteCheck, AckIsAShortFrameToTheHostWithCode04) {
  struct Case {
    Bytes bytes;
    bool ack;
  };
  // Each refused frame differs from the first in one respect: another code, a destination other
  // than the host, a last check byte of 0x00 or the extended form. Empty input is simply no
  // acknowledgement.
  const Case cases[] = {
      {protocol::encode_short_frame(0x00, 0x04, hex({0x01})), true},
      {protocol::encode_short_frame(0x00, 0x04, hex({0x09})), true},  // the source node is not checked
      {protocol::encode_short_frame(0x00, 0x03, hex({0x01})), false},
      {protocol::encode_short_frame(0x00, 0x05, hex({0x01})), false},
      {protocol::encode_short_frame(0x01, 0x04, hex({0x01})), false},
      {hex({0x7E, 0x05, 0x00, 0x04, 0x01, 0xFA, 0x00}), false},
      {*protocol::encode_extended_frame(0x00, hex({0x04})), false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::is_ack_reply(c.bytes), c.ack);

  using protocol::WriteCheck;
  EXPECT_EQ(protocol::write_check_text(WriteCheck::NoAck), "寫入未取得 ACK，未讀回");
  EXPECT_EQ(protocol::write_check_text(WriteCheck::ReadbackFailed), "已寫入但讀回失敗，未能驗證；未自動重寫");
  EXPECT_EQ(protocol::write_check_text(WriteCheck::Mismatch), "讀回與寫入不符；未自動重寫");
  EXPECT_EQ(protocol::write_check_text(WriteCheck::Verified), "已讀回核對相符");
  // The number is pinned as well as the texts, so moving Verified to another place in the
  // enumeration fails here.
  EXPECT_EQ(static_cast<int>(WriteCheck::Verified), 3);
}

TEST(DeviceSessions, OneLockPerEndpointTextExactlyAsGiven) {
  // Locks are found by the raw text, without normalising: "com3" and "COM3" name one port but get
  // two locks. Callers that must keep out of each other's way therefore have to pass the same
  // spelling.
  auto a = protocol::device_session("COM3");
  EXPECT_EQ(a, protocol::device_session("COM3"));
  EXPECT_NE(a, protocol::device_session("com3"));
  EXPECT_NE(a, protocol::device_session(" COM3"));
  EXPECT_NE(a, protocol::device_session("COM4"));

  // Held on one endpoint, another endpoint is still free.
  std::lock_guard hold(*a);
  // Both flags start at the opposite of what is expected, so a thread that did nothing would fail
  // the test.
  std::atomic<bool> other_free{false}, same_free{true};
  // Tried from a second thread, because calling try_lock on a plain mutex the calling thread
  // already owns is undefined.
  std::thread t([&] {
    auto other = protocol::device_session("COM4");
    if (other->try_lock()) {
      other_free = true;
      other->unlock();
    }
    auto same = protocol::device_session("COM3");
    // A lock taken by mistake is given back at once, so the failure shows in the flag and no mutex
    // is left locked by a finished thread.
    if (same->try_lock()) {
      same->unlock();
    } else {
      same_free = false;
    }
  });
  t.join();
  EXPECT_TRUE(other_free);
  EXPECT_FALSE(same_free);
}

TEST(ReadRetries, ThreeTriesWithAPauseAfterEveryFailure) {
  using Clock = std::chrono::steady_clock;
  int calls = 0;
  auto start = Clock::now();
  auto failed = protocol::retry_read([&]() -> base::IoResult<int> {
    ++calls;
    return std::unexpected(base::invalid_data_error("try " + std::to_string(calls)));
  });
  auto took = Clock::now() - start;
  ASSERT_FALSE(failed);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(failed.error().message, "try 3");  // the last error
  // Three pauses for three tries: the wait also follows the last failure, before the error is
  // returned.
  EXPECT_GE(took, 3 * protocol::kReadRetryPause);

  calls = 0;
  auto second = protocol::retry_read([&]() -> base::IoResult<int> {
    // Fails once and then succeeds. The count of 2 shows that a success ends the tries at once.
    if (++calls == 1) return std::unexpected(base::invalid_data_error("no"));
    return 42;
  });
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 42);
  EXPECT_EQ(calls, 2);
}

}  // namespace
