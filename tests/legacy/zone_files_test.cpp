/*
 * Checks the decoders for the time zone file, the holiday files and the hex text that carries file
 * bytes. Zone and holiday files have one fixed length each and are taken whole or not at all: a
 * single bad value gives an error and no partial result. The zone decoder also has to find the
 * byte order from the values, since nothing in the record states it. The fixture writes both
 * orders, so the tests can offer files with one, both or neither reading valid.
 */
#include "legacy/zone_files.h"

#include <gtest/gtest.h>

#include "legacy/legacy_files_fixture.h"

namespace {

using legacy::decode_holiday_file;
using legacy::decode_zone_file;
using legacy::MonthDay;
using legacy_test::zone_file;
using legacy_test::ZoneRecord;

constexpr const char* kInvalid = "Default.zon 含有無效連結、等級或時間；未套用時段";
constexpr const char* kAmbiguous = "Default.zon 時間欄位可能有不同位元組順序，無法無歧義解讀；未套用時段";

TEST(LegacyZoneFile, LengthsAndZoneZero) {
  // An empty file is no error and gives no zones; other lengths must be 64 records of 30 bytes.
  EXPECT_EQ(decode_zone_file(""), std::vector<legacy::LegacyZone>{});
  EXPECT_EQ(decode_zone_file(std::string(1919, '\0')).error().text, "Default.zon 長度應為 1920 位元組，實際為 1919；沒有套用時段");
  EXPECT_EQ(decode_zone_file(std::string(1921, '\0')).error().text, "Default.zon 長度應為 1920 位元組，實際為 1921；沒有套用時段");
  // Zone 1 is valid, so the byte set in record 0 is the only fault.
  std::string b = zone_file({{.number = 1, .times = {480, 1020}}});
  b[17] = 1;  // one byte inside record 0
  EXPECT_EQ(decode_zone_file(b).error().text,
            "Default.zon 的 00 號時段含有設定；新系統將 00 保留為不限制時段，故已停止匯入以免改變通行規則");
}

TEST(LegacyZoneFile, ByteOrderIsFoundOut) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // nullptr: decodes
    std::uint16_t first_time;
  };
  // Valid minutes are 0 to 1439. In the level 64 case the times are fine and the level, 63 at
  // most, is the fault. The last case pairs 05A0 with its swapped form A005, so a 1440 turns up
  // whichever order is tried.
  const std::vector<Case> cases = {
      // E0 01: 480 little-endian, 57,345 big-endian, so only one reading is valid.
      {"little-endian 480", zone_file({{.number = 3, .times = {480, 1020}}}), nullptr, 480},
      {"big-endian 480", zone_file({{.number = 3, .times = {480, 1020}}}, true), nullptr, 480},
      // 00 05: 1,280 one way and 5 the other; both valid and different.
      {"00 05 ambiguous", zone_file({{.number = 3, .times = {1280}}}), kAmbiguous, 0},
      // 01 01 reads 257 both ways: taken as little-endian.
      {"01 01 symmetric", zone_file({{.number = 3, .times = {257, 257}}}), nullptr, 257},
      {"level 64", zone_file({{.number = 3, .level = 64, .times = {480, 1020}}}), kInvalid, 0},
      {"time 1,440 both ways", zone_file({{.number = 3, .times = {0x05A0, 0xA005}}}), kInvalid, 0},
  };
  for (const auto& c : cases) {
    auto zones = decode_zone_file(c.bytes);
    if (c.error) {
      // error() may be called on a failed result only, so the test has to stop here if decoding
      // succeeded.
      ASSERT_FALSE(zones) << c.what;
      EXPECT_EQ(zones.error().text, c.error) << c.what;
    } else {
      ASSERT_TRUE(zones) << c.what << ": " << zones.error().text;
      // The other 63 records are all zero and give no zone.
      ASSERT_EQ(zones->size(), 1u) << c.what;
      EXPECT_EQ((*zones)[0].number, 3) << c.what;
      EXPECT_EQ((*zones)[0].periods[0].first, c.first_time) << c.what;
    }
  }
}

TEST(LegacyZoneFile, RecordFields) {
  // 0x85 is bit 7, the holiday pass, plus link 5. Times 1 to 5 are valid minutes in both byte
  // orders, but 1439 becomes 40,709 when swapped, so the file is not ambiguous.
  auto zones = decode_zone_file(zone_file({{.number = 9, .byte0 = 0x85, .level = 63, .times = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1439}},
                                           {.number = 2, .times = {600, 100}}}));
  ASSERT_TRUE(zones) << zones.error().text;
  ASSERT_EQ(zones->size(), 2u);
  EXPECT_EQ((*zones)[0].number, 2);  // ascending, whatever order they were written in
  EXPECT_EQ((*zones)[0].periods[0], (std::pair<std::uint16_t, std::uint16_t>(600, 100)));  // start after end kept
  const auto& z = (*zones)[1];
  EXPECT_TRUE(z.holiday_pass);
  EXPECT_EQ(z.link, 5);
  EXPECT_EQ(z.level, 63);
  EXPECT_EQ(z.periods[6], (std::pair<std::uint16_t, std::uint16_t>(13, 1439)));
}

TEST(LegacyHolidayFile, DecodesAndRefuses) {
  EXPECT_EQ(decode_holiday_file(legacy_test::holiday_file({}), "Default.hol"), std::vector<MonthDay>{});
  EXPECT_EQ(decode_holiday_file(std::string(239, '\0'), "Default.hol").error().text,
            "Default.hol 長度應為 240 位元組（120 個月／日欄位），實際為 239；沒有套用假日");
  // Entries carry no year, so 29 February is accepted. The result is sorted and the repeated 25
  // December appears once.
  auto days = decode_holiday_file(legacy_test::holiday_file({{12, 25}, {2, 29}, {1, 1}, {12, 25}}), "Default.hol");
  ASSERT_TRUE(days);
  EXPECT_EQ(*days, (std::vector<MonthDay>{{1, 1}, {2, 29}, {12, 25}}));
  struct Case {
    std::pair<int, int> entry;
    const char* error;
  };
  // 0/0 is an unused entry, but a zero in one half alone is a fault. The valid 1/1 in front of
  // each bad entry is not kept either.
  for (const Case& c : std::vector<Case>{{{13, 5}, "SpecialHoliday.hol 含有無效日期 13/05；未套用假日"},
                                         {{2, 30}, "SpecialHoliday.hol 含有無效日期 02/30；未套用假日"},
                                         {{4, 0}, "SpecialHoliday.hol 含有無效日期 04/00；未套用假日"},
                                         {{0, 3}, "SpecialHoliday.hol 含有無效日期 00/03；未套用假日"}}) {
    auto r = decode_holiday_file(legacy_test::holiday_file({{1, 1}, c.entry}), "SpecialHoliday.hol");
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text, c.error);
  }
}

TEST(LegacyHexText, Decodes) {
  // Digits may be in either case. The length is given because the expected bytes begin with a
  // zero.
  EXPECT_EQ(legacy::decode_hex_bytes("00fFa1").value(), std::string("\x00\xff\xa1", 3));
  EXPECT_EQ(legacy::decode_hex_bytes(std::string(4096, 'f'))->size(), 2048u);
  // Three digits leave half a byte; 4098 is even but two over the limit of 4096.
  for (const std::string& bad : {std::string("abc"), std::string(4098, '0')})
    EXPECT_EQ(legacy::decode_hex_bytes(bad).error().text, "Default.zon 資料長度無效") << bad.size();
  EXPECT_EQ(legacy::decode_hex_bytes("zz").error().text, "Default.zon 十六進位資料無效");
}

}  // namespace
