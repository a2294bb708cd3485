// The clock record and commands, the data-reply check and the model probe.
#include <gtest/gtest.h>

#include "protocol/device_clock.h"
#include "protocol/exchange.h"
#include "protocol/model_probe.h"
#include "protocol/reply_check.h"
#include "sim/sim.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using protocol::Bytes;
using protocol::ClockRecord;
using sim::Series;

constexpr const char* kWrongReplyKind = "設定讀回的回應種類或長度不符";

TEST(DeviceClock, RecordCarriesTheWeekdayAndOnlyTheYearsTheMachinesHold) {
  auto leap = protocol::encode_device_clock(2024y / 2 / 29, 86399);
  ASSERT_TRUE(leap);
  EXPECT_EQ(*leap, (ClockRecord{24, 2, 29, 23, 59, 59, 5}));  // a Thursday
  EXPECT_EQ(protocol::encode_set_clock(1, *leap),
            protocol::encode_short_frame(1, 0x23, Bytes{0x3B, 0x3B, 0x17, 0x05, 0x1D, 0x02, 0x18}));
  EXPECT_EQ(protocol::encode_device_clock(2000y / 1 / 2, 0)->at(6), 1);  // a Sunday
  EXPECT_FALSE(protocol::encode_device_clock(2100y / 1 / 1, 0));
  EXPECT_FALSE(protocol::encode_device_clock(1999y / 12 / 31, 0));
  EXPECT_FALSE(protocol::encode_device_clock(2024y / 1 / 1, 86400));

  auto far = protocol::parse_device_time({100, 1, 1, 0, 0, 0, 0});
  ASSERT_TRUE(far);
  EXPECT_EQ(far->date, 2100y / 1 / 1);
  EXPECT_EQ(protocol::parse_device_time({24, 2, 29, 23, 59, 59, 1}),
            (protocol::DeviceTime{2024y / 2 / 29, 86399}));  // the weekday byte is not looked at
  EXPECT_FALSE(protocol::parse_device_time({24, 2, 30, 0, 0, 0, 1}));
  EXPECT_FALSE(protocol::parse_device_time({24, 1, 1, 24, 0, 0, 1}));
  EXPECT_FALSE(protocol::parse_device_time({24, 1, 1, 0, 60, 0, 1}));
  EXPECT_FALSE(protocol::parse_device_time({24, 13, 1, 0, 0, 0, 1}));
}

TEST(DeviceClock, SetAndReadBackInWireOrderOnBothSeries) {
  sim::Simulator s(sim::options_with({{1, Series::E}, {2, Series::H}}));
  const auto record = *protocol::encode_device_clock(2025y / 12 / 31, 23 * 3600 + 58 * 60 + 7);
  for (std::uint8_t node : {1, 2}) {
    auto ack = protocol::device_exchange_locked(s.tcp_endpoint(), protocol::encode_set_clock(node, record));
    ASSERT_TRUE(ack) << ack.error().message;
    EXPECT_TRUE(protocol::is_ack_reply(*ack));
    std::array<std::uint8_t, 7> kept{};
    s.with_node(node, [&](sim::NodeState& n) { kept = n.clock; });
    EXPECT_EQ(kept, (std::array<std::uint8_t, 7>{7, 58, 23, 4, 31, 12, 25}));  // s m h weekday D M Y
    auto back = protocol::read_device_clock(s.tcp_endpoint(), node);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, record);
  }
}

TEST(DeviceClock, ReadRefusesForeignShortAndEventRepliesAfterThreeTries) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  struct Case {
    const char* what;
    std::optional<Bytes> body;  // none: answer as node 2
    const char* text;
  } cases[] = {
      {"another node answers", std::nullopt, "時鐘讀回來源站號不符"},
      {"node and six bytes", sim::data_body(1, {1, 2, 3, 4, 5, 6}), "時鐘讀回長度不足"},
      // Event 3 ("拒絕｜卡片無效") shares the data reply's code; its length gives it away.
      {"an event frame instead", sim::data_body(1, Bytes(20, 0x01)), kWrongReplyKind},
  };
  for (const auto& c : cases) {
    sim::Faults f;
    if (c.body) {
      f.raw_reply = sim::short_frame_of(*c.body);
    } else {
      f.reply_as_node = 2;
    }
    s.set_faults(f);
    s.clear_ledger();
    const auto start = steady_clock::now();
    auto r = protocol::read_device_clock(s.tcp_endpoint(), 1);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, base::IoErrorKind::InvalidData) << c.what;
    EXPECT_EQ(r.error().message, c.text) << c.what;
    EXPECT_EQ(sim::requests_of(s.ledger(), 0x24).size(), 3u) << c.what;
    EXPECT_GE(steady_clock::now() - start, 240ms) << c.what;  // 80 ms after every try
  }
}

TEST(ParamReplyCheck, AcceptsOnlyOneDataReplyToTheHost) {
  const Bytes good = sim::short_frame_of(sim::data_body(1, {9}));
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes spoilt = good;
  spoilt[3] ^= 1;
  struct Case {
    const char* what;
    Bytes reply;
    const char* text;  // nullptr: accepted
  } cases[] = {
      {"data reply", good, nullptr},
      {"acknowledgement", sim::short_frame_of(sim::ack_body(1)), kWrongReplyKind},
      {"to another destination", sim::short_frame_of(Bytes{0x05, 0x03, 0x01}), kWrongReplyKind},
      {"bytes after the frame", trailing, kWrongReplyKind},
      {"spoilt frame", spoilt, "XOR 校驗不符：計算 F5 收到 F4"},
  };
  for (const auto& c : cases) {
    auto r = protocol::check_param_reply(c.reply);
    if (!c.text) {
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->data, Bytes({1, 9})) << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, base::IoErrorKind::InvalidData) << c.what;
    EXPECT_EQ(r.error().message, c.text) << c.what;
  }
}

TEST(ModelProbe, TellsTheSeriesAndTheEModel) {
  sim::Options o = sim::options_with({{1, Series::E}, {2, Series::H}, {3, Series::E}});
  o.nodes[2].ctrl_type = 0xC0;
  sim::Simulator s(o);
  auto e = protocol::query_controller_status(s.tcp_endpoint(), 1, protocol::kProbeTimeout);
  ASSERT_TRUE(e && *e) << (e ? "nothing recognised" : e.error().message);
  EXPECT_EQ(**e, (protocol::ModelProbe{"E", "AR-829Ev5/837E（型別 0xC2）"}));
  auto e0 = protocol::probe_device_model(s.tcp_endpoint(), 3, protocol::kProbeTimeout);
  ASSERT_TRUE(e0 && *e0);
  EXPECT_EQ((*e0)->detail, "AR-881E（型別 0xC0）");

  // The H series acknowledges the E question and is then asked for 8 bytes of memory.
  s.clear_ledger();
  auto h = protocol::probe_device_model(s.tcp_endpoint(), 2, protocol::kProbeTimeout);
  ASSERT_TRUE(h && *h);
  EXPECT_EQ(**h, (protocol::ModelProbe{"H", "AR-721H／727H（H 系列）"}));
  auto asked = sim::requests_of(s.ledger(), 0x12);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].data, Bytes{0x00});
  EXPECT_EQ(asked[1].data, Bytes({0x00, 0x00, 0x08}));

  // A refusal of both questions, or a reply from another node, is nothing recognised.
  for (auto f : {sim::Faults{.nack = true}, sim::Faults{.reply_as_node = 9}}) {
    s.set_faults(f);
    auto none = protocol::probe_device_model(s.tcp_endpoint(), 1, protocol::kProbeTimeout);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
}

TEST(ModelProbe, SilenceIsNothingOnTcpButAnOpenFailureEndsItOnASerialPort) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  s.set_faults(sim::Faults{.silent = true});
  const auto start = steady_clock::now();
  auto quiet = protocol::probe_device_model(s.tcp_endpoint(), 1, 300ms);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(*quiet);
  EXPECT_GE(steady_clock::now() - start, 550ms);  // both questions waited their time-out
  EXPECT_EQ(sim::requests_of(s.ledger(), 0x12).size(), 2u);

  sim::map_serial_port(41, "/nonexistent/orvi-tty");
  auto missing = protocol::probe_device_model("COM41", 1, 300ms);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("COM41"), std::string::npos) << missing.error().message;
}

TEST(ModelProbe, WorksOverASerialLine) {
  sim::Options o = sim::options_with({{1, Series::E}, {2, Series::H}});
  o.tcp = false;
  o.pty = true;
  sim::Simulator s(o);
  sim::map_serial_port(42, s.pty_path());
  auto e = protocol::probe_device_model("COM42", 1, protocol::kProbeTimeout);
  ASSERT_TRUE(e && *e) << (e ? "nothing recognised" : e.error().message);
  EXPECT_EQ((*e)->family, "E");
  auto h = protocol::probe_device_model("COM42", 2, protocol::kProbeTimeout);
  ASSERT_TRUE(h && *h) << (h ? "nothing recognised" : h.error().message);
  EXPECT_EQ((*h)->family, "H");
}

}  // namespace
