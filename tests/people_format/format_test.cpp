/*
 * Checks how a people format is validated, turned into JSON and back, and kept as one application
 * setting. Most cases start from the factory format and change one thing through with(), while
 * refusal() turns the validator's answer into a plain string to compare. Reading and validating
 * are separate steps: the reader looks at JSON shape and field types, the validator at what the
 * values mean. Saving tidies the headers before storing, and loading answers with the factory
 * format when nothing usable is stored. The storage test runs on a fresh temporary database, and
 * its steps build on each other in order.
 */
#include "people_format/format.h"

#include <gtest/gtest.h>

#include <functional>

#include "db/settings.h"
#include "schema/open.h"
#include "support/temp_dir.h"

namespace {

using people_format::Format;

// Starts from a new factory format on every call, so a case differs from a valid format only in
// what its change touches.
Format with(std::function<void(Format&)> change) {
  Format f = people_format::default_people_format();
  change(f);
  return f;
}

// An empty string means the format was accepted; otherwise this is the message of the first check
// that failed.
std::string refusal(const Format& f) {
  const auto result = people_format::validate_people_format(f);
  return result ? std::string() : result.error();
}

TEST(PeopleFormat, FactoryFormatIsValidAndHoldsSeventeenColumns) {
  const Format f = people_format::default_people_format();
  EXPECT_EQ(refusal(f), "");
  const auto codes = people_format::people_column_order(f.order);
  // The order has 18 slots but only 17 columns come out: M fills a slot without producing a
  // column, so L is followed directly by W. The JSON below still lists M, because it records
  // slots.
  EXPECT_EQ(std::string(codes.begin(), codes.end()), "ABCDEFGHIJKLWOPQR");
  EXPECT_EQ(people_format::people_format_json(f),
            R"({"order":["A","B","C","D","E","F","G","H","I","J","K","L","M","W","O","P","Q","R"],"headers":{},)"
            R"("separator":"tab","from":1,"to":65535,"encoding":"big5"})");
}

TEST(PeopleFormat, ValidationStopsAtTheFirstFailedCheck) {
  // Slots may be blank. Here 17 are, and C in the last one is enough to satisfy the rule that C
  // must be present.
  const auto only_c = [](Format& f) {
    f.order.assign(18, "");
    f.order[17] = "C";
  };
  // An empty text marks a format that must be accepted. Slot numbers in the messages count from
  // one, so a second B written to order[8] is reported as slot 9, the later of the two. M is
  // exempt from the duplicate check.
  struct Case {
    const char* what;
    Format format;
    std::string text;
  } cases[] = {
      {"17 slots, C missing too", with([](Format& f) { f.order.assign(17, "M"); }), "排列順序必須是 18 格"},
      {"19 slots", with([](Format& f) { f.order.push_back("N"); }), "排列順序必須是 18 格"},
      {"C only in slot 18", with(only_c), ""},
      {"M repeated", with([](Format& f) { f.order[0] = f.order[1] = "M"; }), ""},
      {"B twice", with([](Format& f) { f.order[8] = "B"; }), "第 9 格的 B 重複；每個欄位只能排一次"},
      {"two letters", with([](Format& f) { f.order[3] = "AB"; }), "第 4 格的代號無效"},
      {"lower case", with([](Format& f) { f.order[4] = "e"; }), "第 5 格的代號無效"},
      {"after W", with([](Format& f) { f.order[5] = "X"; }), "第 6 格的代號無效"},
      {"no C", with([](Format& f) { f.order.assign(18, "M"); }), "排列順序要包含 C（姓名），匯入時才能核對人員"},
      {"separator", with([](Format& f) { f.separator = "Tab"; }), "間隔符號無效"},
      {"encoding", with([](Format& f) { f.encoding = "BIG5"; }), "文字檔編碼無效"},
      {"from 0", with([](Format& f) { f.from = 0; }), "卡片範圍要在 1 到 65535 之間，起始不能大於結束"},
      {"to 65536", with([](Format& f) { f.to = 65536; }), "卡片範圍要在 1 到 65535 之間，起始不能大於結束"},
      {"from above to", with([](Format& f) { f.from = 100, f.to = 99; }), "卡片範圍要在 1 到 65535 之間，起始不能大於結束"},
      {"from equals to", with([](Format& f) { f.from = f.to = 7; }), ""},
      {"header key", with([](Format& f) { f.headers["AB"] = "x"; }), "抬頭的欄位代號無效"},
      {"header key after W", with([](Format& f) { f.headers["Z"] = "x"; }), "抬頭的欄位代號無效"},
      {"40 characters", with([](Format& f) { f.headers["C"] = std::string(40, 'x'); }), ""},
      {"41 Chinese characters", with([](Format& f) {
         std::string t;
         // One character over the limit of 40. Each takes three bytes in UTF-8, so the header is
         // 123 bytes long, yet the message speaks of characters.
         for (int i = 0; i < 41; ++i) t += "名";
         f.headers["C"] = t;
       }),
       "C 的抬頭最多 40 字"},
      {"comma", with([](Format& f) { f.headers["B"] = "卡,號"; }), "B 的抬頭不能含 Tab、逗號、分號、引號或換行"},
      {"headers in key order", with([](Format& f) { f.headers["D"] = "x;y", f.headers["B"] = std::string(41, 'b'); }),
       "B 的抬頭最多 40 字"},
  };
  // Where a format breaks two rules, the expected text fixes the order of checks: slot count comes
  // before the missing C, and headers are checked by key, so B's length is reported before D's
  // semicolon.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.format), c.text) << c.what;
}

TEST(PeopleFormat, ReadingNeedsAllSixFieldsOfTheirTypes) {
  const auto read = [](std::string_view json) { return people_format::read_people_format(json); };
  const std::string stored = people_format::people_format_json(people_format::default_people_format());
  ASSERT_TRUE(read(stored));
  // The six fields may also come as a plain array, matched by position: order, headers, separator,
  // from, to, encoding.
  EXPECT_TRUE(read(R"([["C"],{"C":"姓名"},"comma",2,3,"utf8"])"));
  // An unknown key is ignored, and an empty order is read without complaint although validation
  // would refuse it for not having 18 slots.
  EXPECT_EQ(read(R"({"order":[],"headers":{},"separator":"tab","from":1,"to":2,"encoding":"big5","more":1})")->to, 2u);
  // These fail on shape or type: a missing encoding, a negative number, 4294967296 (one more than
  // 32 unsigned bits hold), a number inside order, a key given twice, a list for headers with text
  // after the JSON, an empty array, and no JSON at all.
  for (const char* bad : {R"({"order":[],"headers":{},"separator":"tab","from":1,"to":2})",
                          R"({"order":[],"headers":{},"separator":"tab","from":-1,"to":2,"encoding":"big5"})",
                          R"({"order":[],"headers":{},"separator":"tab","from":1,"to":4294967296,"encoding":"big5"})",
                          R"({"order":[1],"headers":{},"separator":"tab","from":1,"to":2,"encoding":"big5"})",
                          R"({"order":[],"headers":{},"separator":"tab","from":1,"from":1,"to":2,"encoding":"big5"})",
                          R"({"order":[],"headers":[],"separator":"tab","from":1,"to":2,"encoding":"big5"} x)", "[]",
                          "not json"}) {
    ASSERT_FALSE(read(bad)) << bad;
    EXPECT_EQ(read(bad).error(), "格式設定內容無效") << bad;
  }
}

TEST(PeopleFormat, SaveDropsDefaultHeadersAndLoadFallsBackToTheFactoryFormat) {
  testing_support::TempDb t;
  auto db = schema::open_db(t.path()).value();
  // Nothing has been saved in the new database yet, so loading gives the factory order and not an
  // error.
  EXPECT_EQ(people_format::load_people_format(db).order, people_format::default_people_format().order);

  ASSERT_TRUE(people_format::save_people_format(db, with([](Format& f) {
    // Four outcomes in one save: C equals its default and is dropped, B is trimmed, M is kept as
    // given, and D is blank and dropped.
    f.headers = {{"C", "Name"}, {"B", "  卡號  "}, {"M", "略"}, {"D", " "}};
    f.separator = "comma";
  })));
  EXPECT_EQ(*db::read_app_setting(db, people_format::kPeopleFormatKey).value(),
            R"({"order":["A","B","C","D","E","F","G","H","I","J","K","L","M","W","O","P","Q","R"],)"
            R"("headers":{"B":"卡號","M":"略"},"separator":"comma","from":1,"to":65535,"encoding":"big5"})");
  const Format loaded = people_format::load_people_format(db);
  // C was not stored, so this name comes from the column's default.
  EXPECT_EQ(people_format::people_column_header(loaded.headers, 'C'), "Name");
  EXPECT_EQ(people_format::people_column_header(loaded.headers, 'B'), "卡號");
  EXPECT_EQ(people_format::people_column_header(loaded.headers, 'M'), "略");
  // M has no default header and Z is no known column; both give an empty string.
  EXPECT_EQ(people_format::people_column_header({}, 'M'), "");
  EXPECT_EQ(people_format::people_column_header({}, 'Z'), "");
  EXPECT_EQ(people_format::separator_char(loaded.separator), ',');

  // A refused save stores nothing.
  EXPECT_EQ(people_format::save_people_format(db, with([](Format& f) { f.order.pop_back(); })).error(),
            "排列順序必須是 18 格");
  // Still the comma from the earlier successful save.
  EXPECT_EQ(people_format::load_people_format(db).separator, "comma");

  // The first value cannot be parsed. The second parses but has one slot instead of 18, so loading
  // must validate too, and it then replaces the whole format, not just the bad field.
  for (const char* broken : {"not json", R"({"order":["C"],"headers":{},"separator":"tab","from":1,"to":2,"encoding":"big5"})"}) {
    // Written straight to the setting, because save_people_format would refuse such a format.
    ASSERT_TRUE(db::upsert_app_setting(db, people_format::kPeopleFormatKey, broken));
    EXPECT_EQ(people_format::people_format_json(people_format::load_people_format(db)),
              people_format::people_format_json(people_format::default_people_format()))
        << broken;
  }
}

// Names are matched with case, and an unknown one gives a tab instead of an error. Validation is
// what keeps such names out of a saved format.
TEST(PeopleFormat, SeparatorNamesOtherThanTheFourGiveATab) {
  EXPECT_EQ(people_format::separator_char("semicolon"), ';');
  EXPECT_EQ(people_format::separator_char("space"), ' ');
  EXPECT_EQ(people_format::separator_char("COMMA"), '\t');
}

}  // namespace
