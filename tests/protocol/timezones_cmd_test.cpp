// Time zones and holidays written to E- and H-series card machines and proven by reading back.
#include "protocol/timezones_cmd.h"

#include <gtest/gtest.h>

#include "sim/sim.h"

namespace {

using protocol::Bytes;
using protocol::DeviceZone;
using protocol::HolidayDate;
using base::IoErrorKind;
using protocol::WriteCheck;
using sim::Series;

// Days 0 and 6 differ from the other five, and link, level and holiday_pass are all set, so a
// field lost or misplaced on the way to the machine shows up when the zone is compared.
DeviceZone office_hours() {
  DeviceZone z;
  for (auto& d : z.days) d = {480, 1080};
  z.days[0] = {0, 0};
  z.days[6] = {540, 720};
  z.link = 2;
  z.level = 1;
  z.holiday_pass = true;
  return z;
}

TEST(TimeZones, EZoneWrittenAndProven) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  const std::string ep = s.tcp_endpoint();
  DeviceZone z = office_hours();
  EXPECT_EQ(protocol::write_time_zone_verified(ep, 1, 5, z), WriteCheck::Verified);
  EXPECT_EQ(protocol::read_device_time_zone(ep, 1, 5).value(), z);
  auto sent = sim::requests_of(s.ledger(), 0x2A).front();
  // 32 bytes are two leading bytes, the first being the zone number, and a 30-byte record. The
  // record opens with 0x82, the holiday bit 0x80 plus link 2, then level 1, then the start of day
  // 0. The seven days take four bytes each.
  EXPECT_EQ(sent.data.size(), 32u);
  EXPECT_EQ(Bytes(sent.data.begin(), sent.data.begin() + 6), Bytes({5, 0x01, 0x82, 0x01, 0x00, 0x00}));

  // A link above 64 goes out as 64 and compares equal when the machine keeps 64.
  z.link = 70;
  EXPECT_EQ(protocol::write_time_zone_verified(ep, 1, 6, z), WriteCheck::Verified);
  EXPECT_EQ(protocol::read_device_time_zone(ep, 1, 6)->link, 64);

  // The machine still acknowledges but keeps what it had. Zone 5 therefore reads back as first
  // written, and only the comparison can reveal that the new values were not stored.
  s.with_node(1, [](sim::NodeState& n) { n.ignore_writes = true; });
  z.days[3].end = 1200;
  EXPECT_EQ(protocol::write_time_zone_verified(ep, 1, 5, z), WriteCheck::Mismatch);

  s.with_node(1, [](sim::NodeState& n) { n.ignore_writes = false; });
  // Writes are honoured again before this fault is set, so the refusal is the one cause left for
  // the result.
  s.set_faults(sim::Faults{.nack = true});
  EXPECT_EQ(protocol::write_time_zone_verified(ep, 1, 5, z), WriteCheck::NoAck);
}

TEST(TimeZones, ZoneRepliesNeedOneWholeRecord) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  const DeviceZone z = office_hours();
  Bytes record;
  for (std::uint8_t b : protocol::encode_time_zone_block(z)) record.push_back(b);
  // A record on the wire is 30 bytes long, so the encoded block is cut to that length.
  record.resize(30);
  Bytes two = record;
  two.insert(two.end(), 29, 0xEE);  // 59 bytes: the first record and a partial tail
  s.set_faults(sim::Faults{.raw_reply = sim::short_frame_of(sim::nodeless_body(two))});
  EXPECT_EQ(protocol::read_device_time_zone(s.tcp_endpoint(), 1, 1).value(), z);

  // Now 29 bytes, one too few. The frame around them is well formed, so the error comes from the
  // length of the record and not from the framing.
  record.pop_back();
  s.set_faults(sim::Faults{.raw_reply = sim::short_frame_of(sim::nodeless_body(record))});
  auto short_reply = protocol::read_device_time_zone(s.tcp_endpoint(), 1, 1);
  ASSERT_FALSE(short_reply);
  EXPECT_EQ(short_reply.error().message, "時段讀回長度不足");
}

TEST(TimeZones, HZoneIndexIsRefusedOutsideOneToEleven) {
  sim::Simulator s(sim::options_with({{2, Series::H}}));
  const std::string ep = s.tcp_endpoint();
  // The values just outside either end of the range. The empty ledger below shows that the number
  // is checked before anything is sent.
  for (std::uint8_t bad : {0, 12}) {
    auto r = protocol::write_timezone_h(ep, 2, bad, office_hours());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, base::IoErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message, "H 系列時段編號須為 1~11；未送出任何資料");
  }
  EXPECT_TRUE(s.ledger().empty());

  DeviceZone z = office_hours();
  z.link = 0x85;  // the block keeps seven bits
  EXPECT_EQ(protocol::write_timezone_h(ep, 2, 11, z), WriteCheck::Verified);
  // Zone 11 takes the 32 bytes from 0x23E0 up to 0x2400, where the holiday table begins. At the
  // same spacing a zone 12 would land on the holidays, which is why the upper limit matters.
  auto read = sim::requests_of(s.ledger(), 0x12).front();
  EXPECT_EQ(read.data, Bytes({0x23, 0xE0, 32}));
  Bytes kept;
  s.with_node(2, [&](sim::NodeState& n) { kept.assign(n.memory.begin() + 0x23E0, n.memory.begin() + 0x2400); });
  // Link 0x85 loses its top bit and becomes 5; holiday_pass then adds 0x80, giving 0x85 again. The
  // write still counts as verified although the link that was asked for does not fit.
  EXPECT_EQ(kept[0], 0x85);
  EXPECT_EQ(kept[30], 0);
  EXPECT_EQ(kept[31], 0);

  s.with_node(2, [](sim::NodeState& n) { n.ignore_writes = true; });
  // Something has to change before the ignored write, otherwise the old block would match and the
  // result would be Verified.
  z.level = 3;
  EXPECT_EQ(protocol::write_timezone_h(ep, 2, 11, z), WriteCheck::Mismatch);
}

TEST(Holidays, EWriteIsProvenInAnyOrder) {
  sim::Simulator s(sim::options_with({{1, Series::E}}));
  const std::string ep = s.tcp_endpoint();
  const std::vector<HolidayDate> dates = {{10, 10}, {1, 1}, {2, 28}};
  EXPECT_EQ(protocol::write_device_holidays(ep, 1, dates), WriteCheck::Verified);
  EXPECT_EQ(protocol::read_device_holidays(ep, 1, 120).value(), dates);
  auto sent = sim::requests_of(s.ledger(), 0x2C).front().data;
  // Two leading bytes and 120 month and day pairs. The table goes out at full length however few
  // dates there are, with 0xFF filling the unused places.
  ASSERT_EQ(sent.size(), 242u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 10), Bytes({0x00, 120, 10, 10, 1, 1, 2, 28, 0xFF, 0xFF}));

  // The machine gives the same dates back in another order.
  s.with_node(1, [](sim::NodeState& n) {
    n.ignore_writes = true;
    n.holidays = Bytes(240, 0xFF);
    const Bytes kept = {2, 28, 10, 10, 1, 1};
    std::copy(kept.begin(), kept.end(), n.holidays.begin());
  });
  // The write is ignored and the kept dates stand in another order, yet the set is the same, so it
  // counts as proven.
  EXPECT_EQ(protocol::write_device_holidays(ep, 1, dates), WriteCheck::Verified);
  // Both dates are on the machine, but so is 10/10. A date too many there is a difference too.
  const std::vector<HolidayDate> other = {{1, 1}, {2, 28}};
  EXPECT_EQ(protocol::write_device_holidays(ep, 1, other), WriteCheck::Mismatch);
}

TEST(Holidays, CountsAtTheEdges) {
  sim::Simulator s(sim::options_with({{1, Series::E}, {2, Series::H}}));
  const std::string ep = s.tcp_endpoint();
  // Each later match replaces the one before, so the latest write is returned, or empty data if
  // there was none.
  auto last_write = [&] {  // reads share the command; the write is the one with the dates
    Bytes data;
    for (const auto& f : sim::requests_of(s.ledger(), 0x2C)) {
      if (f.data.size() == 242) data = f.data;
    }
    return data;
  };
  std::vector<HolidayDate> full;
  // Gives 120 different dates with no day above 28, so each is valid in its month: i = 27 is 1/28,
  // i = 28 is 2/1 and i = 119 is 5/8.
  for (int i = 0; i < 120; ++i) full.emplace_back(static_cast<std::uint8_t>(1 + i / 28), static_cast<std::uint8_t>(1 + i % 28));
  auto too_many = full;
  too_many.emplace_back(12, 31);
  // The same limit holds for both series, and the ledger check below shows that neither call sent
  // anything.
  for (auto r : {protocol::write_device_holidays(ep, 1, too_many), protocol::write_holiday_table(ep, 2, too_many)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "假日最多 120 筆；未送出任何資料");
  }
  EXPECT_TRUE(s.ledger().empty());

  EXPECT_EQ(protocol::write_device_holidays(ep, 1, full), WriteCheck::Verified);
  auto sent = last_write();
  ASSERT_EQ(sent.size(), 242u);
  // Months reach 5 and days 28 here, so an 0xFF could come from nothing but filler.
  EXPECT_EQ(std::count(sent.begin() + 2, sent.end(), 0xFF), 0);  // no filler

  // With the ledger emptied, last_write cannot return the full table from before if the next call
  // sends nothing.
  s.clear_ledger();
  // An empty list is a valid write that clears the table: all 240 bytes become filler.
  EXPECT_EQ(protocol::write_device_holidays(ep, 1, {}), WriteCheck::Verified);
  sent = last_write();
  ASSERT_EQ(sent.size(), 242u);
  EXPECT_EQ(std::count(sent.begin() + 2, sent.end(), 0xFF), 240);
  EXPECT_TRUE(protocol::read_device_holidays(ep, 1, 120)->empty());

  EXPECT_EQ(protocol::write_holiday_table(ep, 2, {}), WriteCheck::Verified);
  Bytes image;
  s.with_node(2, [&](sim::NodeState& n) { image.assign(n.memory.begin() + 0x2400, n.memory.begin() + 0x24F0); });
  // The H table marks unused places with 0, where the E table uses 0xFF.
  EXPECT_EQ(image, Bytes(240, 0));

  // The walk stops at a month byte of 0, whatever follows.
  s.set_faults(sim::Faults{.raw_reply = sim::short_frame_of(sim::nodeless_body({1, 1, 2, 2, 0, 5, 3, 3}))});
  // The pair 3, 3 after the zero would be a proper date, but it is not returned.
  EXPECT_EQ(protocol::read_device_holidays(ep, 1, 120).value(), (std::vector<HolidayDate>{{1, 1}, {2, 2}}));
}

TEST(Holidays, HTableInEightChunksProvenFromMemory) {
  sim::Simulator s(sim::options_with({{2, Series::H}}));
  const std::string ep = s.tcp_endpoint();
  std::vector<HolidayDate> dates;
  // Twenty dates fill the first chunk of 16 and put four in the second, so the split falls inside
  // real data.
  for (int i = 0; i < 20; ++i) dates.emplace_back(3, static_cast<std::uint8_t>(1 + i));
  EXPECT_EQ(protocol::write_holiday_table(ep, 2, dates), WriteCheck::Verified);
  auto chunks = sim::requests_of(s.ledger(), 0x2C);
  ASSERT_EQ(chunks.size(), 8u);
  // Each chunk opens with the index of its first date and the number of dates in it. 120 dates are
  // seven chunks of 16 and one of 8, so the last starts at 112 and holds 2 + 16 bytes.
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(chunks[k].data[0], 16 * k);
    EXPECT_EQ(chunks[k].data[1], k == 7 ? 8 : 16);
    EXPECT_EQ(chunks[k].data.size(), 2u + (k == 7 ? 16 : 32));
  }
  // Chunk 1 starts at the date with index 16, which is 3/17.
  EXPECT_EQ(Bytes(chunks[1].data.begin() + 2, chunks[1].data.begin() + 6), Bytes({3, 17, 3, 18}));
  auto read = sim::requests_of(s.ledger(), 0x12);
  ASSERT_EQ(read.size(), 8u);  // 240 bytes in chunks of 32
  EXPECT_EQ(read[0].data, Bytes({0x24, 0x00, 32}));

  // Only the first chunk is acknowledged (and kept): still read back, and the difference shows.
  s.with_node(2, [](sim::NodeState& n) { std::fill(n.memory.begin() + 0x2400, n.memory.begin() + 0x24F0, 0); });
  // Offset 0 goes to the default handler and every other chunk is refused. Dates 17 to 20 then
  // stay zero in the memory cleared above, so the read-back differs. One acknowledged chunk is
  // enough for the read-back to happen.
  s.set_handler(0x2C, [next = sim::default_handlers().at(0x2C)](sim::HandlerContext& ctx,
                                                               const protocol::DeviceFrame& req) {
    if (req.data[0] == 0) return next(ctx, req);
    return std::optional<Bytes>(sim::nack_body(ctx.node.node));
  });
  EXPECT_EQ(protocol::write_holiday_table(ep, 2, dates), WriteCheck::Mismatch);

  // With every chunk refused the result is NoAck, in contrast to the partly accepted write above.
  s.set_faults(sim::Faults{.nack = true});
  EXPECT_EQ(protocol::write_holiday_table(ep, 2, dates), WriteCheck::NoAck);
}

}  // namespace
