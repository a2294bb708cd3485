/*
 * Feeds command-line words to the parsers in cli and compares the values, refusals and printed
 * texts that come back. Parsers hand back a result that holds either a value or an error text, so
 * refusals are read through error() or a false test. Nothing is shared between the tests, and no
 * device or database is opened.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

namespace {

// A serial port is COM in either letter case plus a number above zero. COM0, COMX and a bare COM
// fall through as host names and get :1621.
TEST(CliArgs, EndpointGetsTheDefaultTcpPortUnlessItHasOneOrIsASerialPort) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5:1621"}, {"10.0.0.5:4001", "10.0.0.5:4001"}, {"COM3", "COM3"},
      {"com7", "com7"},              {"COM0", "COM0:1621"},              {"COMX", "COMX:1621"},
      {"COM", "COM:1621"},           {"b12/10.0.0.7:1621", "b12/10.0.0.7:1621"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::cli_endpoint(c.in), c.out) << c.in;
}

TEST(CliArgs, NodeIsZeroTo255) {
  EXPECT_EQ(cli::parse_node_arg("0").value(), 0);
  EXPECT_EQ(cli::parse_node_arg("255").value(), 255);
  // The refusal repeats the word as typed, so the empty word leaves the text ending after the
  // colon and space.
  for (const char* bad : {"256", "-1", "x", "", "1.5"})
    EXPECT_EQ(cli::parse_node_arg(bad).error(), std::string("node 須為 0~255: ") + bad);
}

TEST(CliArgs, CardAcceptsSiteAndCardHexOrDecimal) {
  // Blanks around both halves are dropped: 12 * 65536 + 345 = 786777.
  EXPECT_EQ(cli::parse_card_arg(" 12 : 345 ").value(), 12u * 65536 + 345);
  EXPECT_EQ(cli::parse_card_arg("0xFFFFFFFF").value(), 0xFFFFFFFFu);
  EXPECT_EQ(cli::parse_card_arg("0X1a").value(), 26u);
  EXPECT_EQ(cli::parse_card_arg("4294967295").value(), 4294967295u);
  EXPECT_FALSE(cli::parse_card_arg("4294967296"));
  // The site half must fit 16 bits, since 65536 * 65536 is already 2^32.
  EXPECT_FALSE(cli::parse_card_arg("65536:1"));
  EXPECT_FALSE(cli::parse_card_arg("12:x"));
  EXPECT_FALSE(cli::parse_card_arg(""));
}

TEST(CliArgs, ServeArgumentsSplitIntoBindAddressAndSeeds) {
  struct Case {
    cli::Args rest;
    std::optional<std::string> bind;
    std::vector<std::pair<std::string, int>> seeds;
  } cases[] = {
      {{"d.sqlite", "10.0.0.5@3"}, std::nullopt, {{"10.0.0.5:1621", 3}}},
      {{"d.sqlite", "127.0.0.1:7011", "x@999", "10.0.0.6:4001@2"}, "127.0.0.1:7011", {{"10.0.0.6:4001", 2}}},
      {{"d.sqlite", "127.0.0.1:7020", "10.0.0.5:1621@1", "COM3@2", "word"},
       "127.0.0.1:7020",
       {{"10.0.0.5:1621", 1}, {"COM3", 2}}},
      {{"d.sqlite", "10.0.0.5:1621@1"}, std::nullopt, {{"10.0.0.5:1621", 1}}},
      {{"d.sqlite"}, std::nullopt, {}},
  };
  // x@999 and word are skipped without an error, unlike stations 0 and 255 in the next test.
  for (const auto& c : cases) {
    EXPECT_EQ(cli::pick_bind_address(c.rest), c.bind);
    auto seeds = cli::parse_device_seeds(c.rest);
    ASSERT_TRUE(seeds);
    std::vector<std::pair<std::string, int>> got;
    for (const auto& d : *seeds) got.emplace_back(d.endpoint, d.node);
    EXPECT_EQ(got, c.seeds);
  }
}

TEST(CliArgs, SeedWithStationZeroOrBroadcastIsRefused) {
  for (const char* arg : {"10.0.0.5@0", "10.0.0.5@255"}) {
    // One bad station refuses the whole list, even after a good seed.
    auto seeds = cli::parse_device_seeds({"d.sqlite", "10.0.0.6@1", arg});
    ASSERT_FALSE(seeds);
    EXPECT_EQ(seeds.error(), "啟動參數站號須為 1~254");
  }
}

TEST(CliArgs, Printers) {
  // The explicit length keeps the zero byte, where a plain literal would end at 7E 05.
  EXPECT_EQ(cli::hex_text(std::string("\x7e\x05\x00\xff", 4)), "7E 05 00 FF");
  EXPECT_EQ(cli::hex_text(""), "");
  EXPECT_EQ(cli::relay_seconds_text(1250), "12.5s");
  EXPECT_EQ(cli::relay_seconds_text(0), "0.0s");
  EXPECT_EQ(cli::minutes_text(0), "--:--");
  EXPECT_EQ(cli::minutes_text(1), "00:01");
  EXPECT_EQ(cli::minutes_text(1439), "23:59");
  EXPECT_EQ(cli::set_bit_positions(0x80000005u), (std::vector<int>{0, 2, 31}));
  // Records are 3 bytes long and their first two form the pair. The middle record gives 0,0 and is
  // dropped, although its third byte is 9.
  auto pairs = cli::nonzero_pairs(std::string("\x01\x02\x00\x00\x00\x09\x03\x04\x05", 9), 3);
  EXPECT_EQ(pairs, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{1, 2}, {3, 4}}));
}

}  // namespace
