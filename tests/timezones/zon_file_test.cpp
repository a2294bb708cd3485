// The older software's time-zone file: its layout, the byte-order choice of an import, and the
// round trip of a file through import, a whole-set replacement and export.
#include "timezones/zon_file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "api/timezone_routes.h"
#include "support/api_call.h"
#include "timezones/timezones_fixture.h"
#include "timezones/workspace.h"

namespace {

namespace json = base::json;
using timezones_test::zone;

using Image = std::vector<std::uint8_t>;

// For example 480 is 0x01E0: big-endian stores 01 E0, little-endian E0 01.
void put16(Image& img, std::size_t at, std::uint16_t v, bool big) {
  img[at + (big ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
  img[at + (big ? 1 : 0)] = static_cast<std::uint8_t>(v);
}

// A file as the older software writes it: office hours with holidays passing and END, a chain
// 2 -> 3 -> FREE, and a whole-day zone 10.
Image fixture(bool big) {
  // The file is 64 records of 30 bytes, and a record's place is its zone number. Records left at
  // zero stand for no zone.
  Image img(timezones::kZonFileBytes, 0);
  auto record = [&](int idx, std::uint8_t head, std::uint8_t level, std::uint16_t start, std::uint16_t end,
                    std::initializer_list<int> days) {
    // A record is a head byte, a level byte and seven pairs of 16-bit start and end minutes,
    // Sunday first: 2 + 7 * 4 = 30. Monday's start in record 1 is thus at 30 + 2 + 4 = 36.
    const std::size_t r = 30 * static_cast<std::size_t>(idx);
    img[r] = head;
    img[r + 1] = level;
    for (int d : days) {
      put16(img, r + 2 + 4 * static_cast<std::size_t>(d), start, big);
      put16(img, r + 4 + 4 * static_cast<std::size_t>(d), end, big);
    }
  };
  // The top bit of the head is the holiday pass and the other seven are the link, where 64 is END
  // and 0 is FREE.
  record(1, 0x80 | 64, 3, 480, 1080, {1, 2, 3, 4, 5});
  record(2, 3, 1, 420, 720, {1, 2, 3, 4, 5});
  record(3, 0, 1, 780, 1260, {1, 2, 3, 4, 5, 6});
  record(10, 64, 0, 0, 1439, {0, 1, 2, 3, 4, 5, 6});
  return img;
}

// Two lower-case digits per byte, so byte n is found at position 2n; the round trip compares this
// text with the export exactly.
std::string hex(const Image& img) {
  std::string out;
  for (std::uint8_t b : img) out += fmt::format("{:02x}", b);
  return out;
}

TEST(ZonFile, ExportLayout) {
  // A link of 70 lies past the last zone number and is written as END, so the head is 0x80 + 64 =
  // 0xC0.
  timezones::Zone three = zone(3, 70, {480, 1020}, {1}, 5, true);
  auto little = timezones::encode_zon_hex({three}, "little");
  ASSERT_TRUE(little) << little.error().text;
  ASSERT_EQ(little->size(), 3840u);
  EXPECT_EQ(little->substr(2 * 90, 4), "c005");  // holiday pass with END, level 5
  // Byte 96 is Monday's start in record 3: 90 + 2 + 4. 480 is 0x01E0 and 1020 is 0x03FC, each with
  // its low byte first here and its high byte first in the next check.
  EXPECT_EQ(little->substr(2 * 96, 8), "e001fc03");
  EXPECT_EQ(timezones::encode_zon_hex({three}, "big")->substr(2 * 96, 8), "01e003fc");
  EXPECT_EQ(*timezones::encode_zon_hex({}, "anything"), std::string(3840, '0'));
  // A link below END must name a zone in the exported set; 9 is not there, so nothing is written.
  auto bad = timezones::encode_zon_hex({zone(3, 9)}, "little");
  EXPECT_EQ(bad ? "written" : bad.error().text, "連結到不存在的時段 9");
}

TEST(ZonFile, DecodeRecords) {
  Image img(timezones::kZonFileBytes, 0);
  std::fill(img.begin() + 150, img.begin() + 180, 0xFF);  // record 5: no zone
  // A single nonzero byte is enough to make a record a zone, even with every day closed and a link
  // of 0.
  img[30 * 6 + 1] = 3;                                     // zone 6: level 3 only
  img[30 * 7] = 0xC0;                                      // zone 7: holiday pass, link 64
  auto zones = timezones::decode_zon_file(img, false);
  ASSERT_TRUE(zones) << zones.error().text;
  ASSERT_EQ(zones->size(), 2u);
  EXPECT_EQ((*zones)[0].idx, 6);
  // The file has no room for names, so the reader makes one from the number, padded to two digits.
  EXPECT_EQ((*zones)[0].name, "701 時段 06");
  EXPECT_EQ((*zones)[0].level, 3);
  EXPECT_EQ((*zones)[0].link, 0);
  EXPECT_FALSE((*zones)[0].holiday_pass);
  EXPECT_EQ((*zones)[1].link, 64);
  EXPECT_TRUE((*zones)[1].holiday_pass);
  // Record 12 is all zero and therefore no zone, so the link from 6 would lead nowhere and the
  // whole file is refused.
  img[30 * 6] = 12;  // a link to an empty record
  auto gap = timezones::decode_zon_file(img, false);
  EXPECT_EQ(gap ? "read" : gap.error().text, "連結到不存在的時段 12");
}

class ZonRoute : public timezones_test::ZoneDb {
 protected:
  json::Value call(api::Handler handler, const std::string& path, const json::Value& payload) {
    auto r = caller.post(handler, path, "payload=" + testing_support::form_encode(json::dump(payload)));
    // Refusals also answer with status 200; the outcome is in `ok`, which the tests check
    // separately.
    EXPECT_EQ(r.status, http::kStatusOk);
    auto v = json::parse(r.body);
    EXPECT_TRUE(v) << r.body;
    return v ? *v : json::Value{};
  }
  json::Value import(const std::string& hex_text, const char* endian) {
    json::Object p{{"op", "import"}, {"hex", hex_text}};
    // A null `endian` leaves the member out, which lets the import choose the byte order as "auto"
    // does.
    if (endian) p.emplace("endian", endian);
    return call(api::transfer_time_zone_file, "/api/timezones/file", json::Value(std::move(p)));
  }
  std::string refusal(const json::Value& answer) {
    EXPECT_FALSE(answer.find("ok")->boolean);
    return answer.find("msg") ? answer.find("msg")->text : "";
  }
  // Stores the imported zones as the whole set, as the page's first import choice does.
  void replace_with(const json::Value& snapshot) {
    // The token is read anew each time because the previous replacement changed it. No
    // replacements are sent, since these tests store no people.
    auto token = timezones::workspace_token(db);
    ASSERT_TRUE(token) << token.error().text;
    auto done = timezones::timezone_plan_action(
        db, json::Value(json::Object{{"op", "replace"}, {"token", *token}, {"snapshot", snapshot}}));
    ASSERT_TRUE(done) << done.error().text;
  }
  std::string exported(const char* endian) {
    auto answer = call(api::transfer_time_zone_file, "/api/timezones/file",
                       json::Value(json::Object{{"op", "export"}, {"endian", endian}}));
    EXPECT_TRUE(answer.find("ok")->boolean) << json::dump(answer);
    return answer.find("hex") ? answer.find("hex")->text : "";
  }
  // Built before SetUp() opens the database, so it is given only the path; the base class has
  // already made `t`.
  testing_support::ApiCaller caller{t.path()};
};

TEST_F(ZonRoute, RoundTripIsByteIdenticalInBothByteOrders) {
  for (const bool big : {false, true}) {
    const std::string file = hex(fixture(big));
    // Counted anew on each pass, because the second one starts with the zones the first has
    // stored.
    const std::int64_t stored = count("SELECT COUNT(*) FROM time_zones");
    // The little-endian file is recognised because its other reading is impossible: 480 would turn
    // into 57345, far more than the minutes of a day.
    auto answer = import(file, big ? "big" : nullptr);  // auto picks the little-endian reading
    ASSERT_TRUE(answer.find("ok")->boolean) << json::dump(answer);
    const json::Value& snapshot = *answer.find("snapshot");
    ASSERT_EQ(snapshot.find("zones")->array.size(), 4u);
    EXPECT_TRUE(snapshot.find("editors")->array.empty());
    EXPECT_EQ(json::dump(snapshot.find("zones")->array[0]),
              R"({"days":[[0,0],[480,1080],[480,1080],[480,1080],[480,1080],[480,1080],[0,0]],"holiday_pass":true,)"
              R"("idx":1,"level":3,"link":64,"name":"701 時段 01"})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_zones"), stored);  // an import stores nothing
    replace_with(snapshot);
    EXPECT_EQ(exported(big ? "big" : "little"), file);
  }
}

TEST_F(ZonRoute, ImportRefusals) {
  const std::string good = hex(fixture(false));
  // 3838 digits are 1919 bytes and the next case has 1921, one to each side of the only length
  // allowed.
  EXPECT_EQ(refusal(import(good.substr(0, 3838), nullptr)), ".ZON 長度應為 1920 位元組（64 × 30），請選原廠時段檔");
  EXPECT_EQ(refusal(import(good + "00", nullptr)), ".ZON 長度應為 1920 位元組（64 × 30），請選原廠時段檔");
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(import(upper, nullptr).find("ok")->boolean);
  std::string bad_digit = good;
  bad_digit[100] = 'g';
  EXPECT_EQ(refusal(import(bad_digit, nullptr)), "invalid digit found in string");
  // Sixty digits fill record 0 with 0xFF. Elsewhere such a record means no zone, but record 0 must
  // be empty and is refused.
  EXPECT_EQ(refusal(import(std::string(60, 'f') + good.substr(60), nullptr)),
            "00 號時段含設定，本系統保留 00 為不限制時段；未匯入");
  // Read the wrong way round, 480 becomes 57345 and the zone checks refuse it.
  EXPECT_EQ(refusal(import(good, "big")), "時段 1 的名稱、等級、連結或每日時間無效");

  // Values that pass both ways but read differently: 257 and 258 are 0x0101 and 0x0102.
  Image both(timezones::kZonFileBytes, 0);
  // Sunday of zone 4 reads as 1 to 2 little-endian and as 256 to 512 big-endian. Both are possible
  // times, so neither reading can be ruled out.
  put16(both, 30 * 4 + 2, 1, false);
  put16(both, 30 * 4 + 4, 2, false);
  EXPECT_EQ(refusal(import(hex(both), "auto")), "檔案位元組順序不明，請依來源版本指定，不會猜測套用");
  // A zone closed every day reads the same both ways and is taken.
  Image closed(timezones::kZonFileBytes, 0);
  closed[30 * 4 + 1] = 2;
  EXPECT_TRUE(import(hex(closed), nullptr).find("ok")->boolean);

  // Operation names are matched with their case, so "Import" is unknown.
  EXPECT_EQ(refusal(call(api::transfer_time_zone_file, "/api/timezones/file", json::Value(json::Object{{"op", "Import"}}))),
            "檔案操作無效");
  auto empty = caller.post(api::transfer_time_zone_file, "/api/timezones/file", "");
  // Only the start is compared: a request without a payload must still get a JSON refusal,
  // whatever its text.
  EXPECT_EQ(empty.body.find(R"({"ok":false,"msg":")"), 0u) << empty.body;
}

}  // namespace
