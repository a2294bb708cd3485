/*
 * Pins down the text rules for sorting and display: natural order, stroke order, card codes, event
 * names and event times. The functions are called directly with literal inputs, without a database
 * or fixture, and several tests walk a table of cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/natural_order.h"
#include "base/parse.h"
#include "protocol/events.h"

namespace {

// Reduces an ordering to -1, 0 or 1, which a table can hold and a test can negate.
int sign(std::weak_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

TEST(NaturalOrder, DigitRunsCompareAsNumbersAndLettersFoldCase) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Leading zeros carry no weight, so "x007a" and "x7b" tie on the number and the letters decide.
  // The run of twenty nines is too large for a 64-bit integer, so digit runs have to compare
  // correctly beyond that range.
  const Case cases[] = {
      {"A2", "a10", -1},   {"E2", "e10", -1},  {"007", "7", 0},     {"x007y", "x7y", 0},  {"x007a", "x7b", -1},
      {"a", "B", -1},      {"abc", "ABC", 0},  {"ab", "abc", -1},   {"", "a", -1},        {"10", "9", 1},
      {"a1b2", "a1b10", -1}, {"99999999999999999999", "100000000000000000000", -1},
      {"1", "a", -1},      {"[", "a", -1},  // '[' (0x5B) sorts before letters once capitals fold
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(db::compare_natural(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, which std::sort relies on for a consistent order.
    EXPECT_EQ(sign(db::compare_natural(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(StrokeOrder, NamesSortByStrokesThenLatinByCodePoint) {
  std::vector<std::string> names = {"Zoe", "陳大文", "amy", "林小明", "Amy", "王五", "黃一", "龔二", "王一"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return db::compare_strokes(a, b) < 0; });
  // 王 (4 strokes) comes before 林 (8), and 王一 leads because 一 has a single stroke. Latin names
  // follow the Han ones although stroke_count gives 0 for 'A'. Case is not folded here, unlike in
  // natural order: 'Z' (0x5A) precedes 'a' (0x61).
  const std::vector<std::string> expected = {"王一", "王五", "林小明", "陳大文", "黃一", "龔二", "Amy", "Zoe", "amy"};
  EXPECT_EQ(names, expected);
}

TEST(StrokeOrder, KnownCountsComeFromTheHanDatabase) {
  struct Case {
    char32_t cp;
    int strokes;
  };
  // 骨 has two counts (9 simplified, 10 traditional): the traditional one holds.
  const Case cases[] = {{U'一', 1}, {U'二', 2}, {U'王', 4}, {U'李', 7}, {U'林', 8}, {U'陳', 10},
                        {U'黃', 12}, {U'龔', 22}, {U'骨', 10}, {U'A', 0}, {U'\u33FF', 0}};
  // The cast makes a failure print the code point as a number, since a char32_t cannot be streamed
  // as a character.
  for (const auto& c : cases) EXPECT_EQ(db::stroke_count(c.cp), c.strokes) << static_cast<unsigned>(c.cp);
}

TEST(StrokeOrder, PrefixFirstAndEqualTextsEqual) {
  EXPECT_EQ(sign(db::compare_strokes("王", "王小")), -1);
  EXPECT_EQ(sign(db::compare_strokes("王小", "王小")), 0);
  // Same weight, different characters: the code point decides (王 U+738B and 木 U+6728 both 4).
  EXPECT_EQ(sign(db::compare_strokes("王", "木")), 1);
  // Broken UTF-8 still has a place in the order.
  EXPECT_EQ(sign(db::compare_strokes("\xE7\x8E", "\xE7")), 1);
}

TEST(CardCode, HighAndLowHalves) {
  // 123456 is 1 * 65536 + 57920. The low half is padded to five digits, the high half is not, and
  // the largest 32-bit value gives 65535 on both sides.
  EXPECT_EQ(base::card_code_text(123456), "1:57920");
  EXPECT_EQ(base::card_code_text(42), "0:00042");
  EXPECT_EQ(base::card_code_text(0), "0:00000");
  EXPECT_EQ(base::card_code_text(4294967295u), "65535:65535");
}

TEST(EventNames, TableAndPowerSaverSubEvents) {
  EXPECT_EQ(protocol::event_name(11), "允許｜刷卡");
  EXPECT_EQ(protocol::event_name(0), "拒絕｜卡片代碼不符");
  EXPECT_EQ(protocol::event_name(59), "拒絕｜門開啟時禁止刷卡");
  EXPECT_EQ(protocol::event_name(56), "拒絕｜指紋辨識錯誤");
  // Codes without a name of their own, a negative one included, share one fallback text.
  for (int code : {18, 19, 30, 41, 48, 50, 55, 57, 58, 60, 255, -1}) EXPECT_EQ(protocol::event_name(code), "其他事件") << code;
  EXPECT_EQ(protocol::event_label(49, 0), "節電器｜關閉");
  EXPECT_EQ(protocol::event_label(49, 1), "節電器｜啟動");
  EXPECT_EQ(protocol::event_label(49, 2), "節電器｜插拔卡");
  // The second argument picks the text for code 49, but for code 11 it changes nothing.
  EXPECT_EQ(protocol::event_label(11, 1), "允許｜刷卡");
}

TEST(EventTexts, TwoDigitFields) {
  protocol::EventRecord e;
  // The year is held as an offset from 2000, so 7 reads as 2007. The time text stops at minutes;
  // the seconds show in the full date and time.
  e.year = 7, e.month = 3, e.day = 9, e.hour = 4, e.minute = 5, e.second = 6;
  EXPECT_EQ(protocol::event_date_text(e), "2007-03-09");
  EXPECT_EQ(protocol::event_time_text(e), "04:05");
  EXPECT_EQ(protocol::event_datetime_text(e), "2007-03-09 04:05:06");
}

}  // namespace
