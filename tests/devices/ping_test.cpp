// Reading the echo time out of the ping program's output, the addresses that never reach it, and
// one real echo of the loopback address.
#include "devices/reachability.h"

#include <gtest/gtest.h>

namespace {

TEST(PingEchoTime, ReplyLineGivesTheTimeBeforeMs) {
  struct Case {
    const char* output;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"\r\nPinging 10.0.0.5 with 32 bytes of data:\r\nReply from 10.0.0.5: bytes=32 time<1ms TTL=64\r\n", 0},
      {"Reply from 10.0.0.5: bytes=32 time=12ms TTL=64\r\n", 12},
      {"回覆自 10.0.0.5: 位元組=32 時間=12ms TTL=64\r\n", 12},
      {"Reply from 10.0.0.5: bytes=32 time=2.6 ms TTL=64\n", 3},
      {"64 bytes from 10.0.0.5: icmp_seq=1 TTL=64 time=0.043 ms\n", 0},
      // Only the first reply line counts, and it must hold a time.
      {"Reply from 10.0.0.5: TTL=64 no time here\nReply time=5ms TTL=64\n", std::nullopt},
      {"Request timed out.\r\nPackets: Sent = 1, Received = 0\r\n", std::nullopt},
      {"reply time=5ms ttl=64\n", std::nullopt},
      {"Reply time=1.2.3ms TTL=64\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(devices::parse_ping_output(c.output), c.want) << c.output;
}

TEST(PingEchoTime, AddressesThatAreNoIpLiteralAreRefusedUnsent) {
  for (const char* a : {"", "-c", "controller.local", "10.0.0.5:1621", "::1-"}) {
    auto r = devices::ping_echo_time(a);
    ASSERT_FALSE(r) << a;
    EXPECT_EQ(r.error().text, "卡機位址不是有效的 IP");
  }
}

// The system ping program is installed with the project's packages; without it no network card
// machine could be pinged at all.
TEST(PingEchoTime, TheLoopbackAddressAnswersWithAnEchoTime) {
  auto r = devices::ping_echo_time("127.0.0.1");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->has_value());
}

}  // namespace
