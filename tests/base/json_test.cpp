/*
 * Pins the exact text the JSON writer produces and the texts the reader takes or refuses. Writer
 * tests build a Value and compare dump with a literal, so member order, escapes and number forms
 * are fixed byte by byte. Reader tests go the other way, from text to Value, and some dump the
 * result again to show what survived the trip. The last group runs append_text through its three
 * escape forms and parses each result back. The tests share no state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/json.h"
#include "http/params.h"

namespace {

using base::json::Value;

// Members sort by byte value whatever the order of insertion: in the inner object B (0x42) comes
// before b (0x62), and a name starting with byte 0xE9 follows the ASCII ones.
TEST(JsonWriter, CompactWithMembersInByteOrderAndTheAnswerEscapes) {
  base::json::Object inner;
  inner["b"] = Value(true);
  inner["B"] = Value(nullptr);
  base::json::Object o;
  o["ok"] = Value(true);
  o["msg"] = Value("他說\"好\"\n");
  o["n"] = Value(-12);
  // This is 2^64 - 1, too large for a signed 64-bit integer and not exact in a double, so the
  // expected digits show that it passes through neither.
  o["big"] = Value(18446744073709551615ull);
  o["list"] = Value(base::json::Array{Value(1), Value(0.5), Value("x")});
  o["obj"] = Value(std::move(inner));
  o["\xe9\x96\x80"] = Value("non-ascii key sorts last");
  EXPECT_EQ(base::json::dump(Value(std::move(o))),
            "{\"big\":18446744073709551615,\"list\":[1,0.5,\"x\"],\"msg\":\"他說\\\"好\\\"\\u000a\",\"n\":-12,"
            "\"obj\":{\"B\":null,\"b\":true},\"ok\":true,\"\xe9\x96\x80\":\"non-ascii key sorts last\"}");
}

// A double keeps a mark of being one: 6.0 is written as 6.0 and not 6, while 1e+21 needs no added
// point because its exponent already shows it.
TEST(JsonWriter, ADecimalNumberStaysDecimal) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{6.0, "6.0"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {6.5, "6.5"}, {1e21, "1e+21"}, {1.25e-7, "1.25e-07"},
               {100.0, "100.0"}};
  for (const Case& c : cases) {
    EXPECT_EQ(base::json::dump(Value(c.value)), c.text);
    auto back = base::json::parse(c.text);
    ASSERT_TRUE(back) << c.text;
    // -0.0 and 0.0 compare equal as doubles, so the sign of zero is checked by the text comparison
    // above and not by this one.
    EXPECT_EQ(back->as_double(), c.value) << c.text;
  }
  // JSON has no spelling for NaN or infinity, so the writer puts null to keep the output
  // parseable.
  EXPECT_EQ(base::json::dump(Value(std::numeric_limits<double>::quiet_NaN())), "null");
}

TEST(JsonWriter, TheShortestFormWritesAWholeFigureWithoutADecimalPoint) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{15.0, "15"}, {6.85, "6.85"}, {0.0, "0"}, {0.5, "0.5"}, {-1.5, "-1.5"}};
  // shortest drops the fraction that dump otherwise keeps: 15.0 becomes 15 and 0.0 becomes 0,
  // while 6.85 stays as it is.
  for (const Case& c : cases) EXPECT_EQ(base::json::dump(base::json::shortest(c.value)), c.text);
  EXPECT_EQ(base::json::dump(base::json::shortest(std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonWriter, AnOrderedObjectKeepsTheOrderGivenAndIsReadLikeAnyObject) {
  // The inner object gives b before a, which sorting would reverse, so the nested level is checked
  // for order as well. An empty optional is written as null, not left out.
  const Value v = base::json::ordered({{"ok", true},
                                       {"id", 7},
                                       {"msg", "已儲存\"門\""},
                                       {"none", std::optional<int>()},
                                       {"inner", base::json::ordered({{"b", 1}, {"a", 2}})}});
  EXPECT_EQ(base::json::dump(v), "{\"ok\":true,\"id\":7,\"msg\":\"已儲存\\\"門\\\"\",\"none\":null,"
                                 "\"inner\":{\"b\":1,\"a\":2}}");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.find("id")->as_int64(), 7);
  // A missing member is reported as a null pointer, so callers must test the result of find before
  // following it unless they know the name is there.
  EXPECT_EQ(v.find("missing"), nullptr);
}

TEST(JsonReader, ReadsValuesAndRefusesWhatIsNotStrictJson) {
  auto v = base::json::parse(" {\"a\":[1,-2.5e3,\"\\u9580\\ud83d\\ude00\\n\"],\"b\":{\"c\":null},\"d\":false} ");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(base::json::dump(*v), "{\"a\":[1,-2.5e3,\"門😀\\u000a\"],\"b\":{\"c\":null},\"d\":false}");
  EXPECT_EQ(v->find("a")->array[0].as_int64(), 1);

  const char* refused[] = {
      "{\"a\":1,\"a\":2}",          // a name given twice
      "{\"a\":1} x",                // trailing text
      "{\"a\":1}{}",                // a second value
      "[1,]",  "{\"a\":1,}", "01", "1.", "-", "+1", ".5", "1e",
      "\"a\x01\"",                  // control character in a string
      "\"\xff\"",                   // invalid UTF-8
      "\"\xe9\x96\"",               // truncated UTF-8
      "\"\\ud83d\"",                // unpaired high surrogate
      "\"\\ude00\"",                // unpaired low surrogate
      "\"\\x\"", "'a'", "", "nul", "tru", "[", "{\"a\" 1}",
  };
  for (const char* text : refused) EXPECT_FALSE(base::json::parse(text)) << text;
  // A repeated name is named in the refusal.
  EXPECT_NE(base::json::parse("{\"flex\":1,\"flex\":2}").error().find("duplicate member name `flex`"), std::string::npos);
}

TEST(JsonReader, AnOrderedReadKeepsTheMembersAsWrittenAndRefusesWhatTheReaderRefuses) {
  auto v = base::json::parse_ordered(R"({"b":1,"a":{"z":[{"y":true,"x":null}],"c":"d"},"0":[]})");
  ASSERT_TRUE(v) << v.error();
  // Sorted by bytes, the name 0 would come first and a before b, so equal text proves that the
  // written order is held at each level.
  EXPECT_EQ(base::json::dump(*v), R"({"b":1,"a":{"z":[{"y":true,"x":null}],"c":"d"},"0":[]})");
  EXPECT_EQ(v->find("a")->find("c")->text, "d");
  for (const char* bad : {R"({"a":1,"a":2})", R"({"a":{"b":1,"b":1}})", "[1,]", R"({"a":01})", "{} x"}) {
    auto ordered = base::json::parse_ordered(bad);
    ASSERT_FALSE(ordered) << bad;
    // Both readers must give the same error text, so a caller can switch between them without
    // changing what users are told.
    EXPECT_EQ(ordered.error(), base::json::parse(bad).error()) << bad;
  }
}

TEST(JsonReader, ANumberTextIsWhatTheReaderTakesAsANumber) {
  // The check is about grammar, not range: 18446744073709551616 is one more than an unsigned
  // 64-bit integer can hold and still counts as a number.
  for (const char* good : {"0", "-0", "7", "-12", "18446744073709551616", "0.5", "1e3", "1E+3", "-2.5e-07"})
    EXPECT_TRUE(base::json::is_number_text(good)) << good;
  for (const char* bad : {"", "-", "01", "1.", ".5", "1e", "1e+", "+1", " 1", "1 ", "0x1", "NaN", "1.5.2"})
    EXPECT_FALSE(base::json::is_number_text(bad)) << bad;
}

TEST(JsonReader, NestingIsLimitedTo128Levels) {
  // nested(2) gives [[]], so the argument is the number of arrays open at once. The texts for 128
  // and 129 are both well formed and differ in depth alone.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(base::json::parse(nested(128)));
  EXPECT_FALSE(base::json::parse(nested(129)));
  EXPECT_FALSE(base::json::parse(std::string(100000, '[')));  // no stack exhaustion
}

TEST(JsonReader, StringMemberReaderGivesEmptyForEverythingButAString) {
  auto body = base::json::parse(R"({"from":"2024-01-02","to":7,"format":null})");
  ASSERT_TRUE(body);
  EXPECT_EQ(http::json_str_field_owned(*body, "from"), "2024-01-02");
  EXPECT_EQ(http::json_str_field_owned(*body, "to"), "");
  EXPECT_EQ(http::json_str_field_owned(*body, "format"), "");
  EXPECT_EQ(http::json_str_field_owned(*body, "missing"), "");
  // The array holds the text "from" but has no members, so a body that is not an object also
  // yields the empty string.
  EXPECT_EQ(http::json_str_field_owned(*base::json::parse("[\"from\"]"), "from"), "");
}

}  // namespace

namespace {

using base::json::TextEscape;

// Every form escapes quote and backslash and writes the control characters it does not name as
// \u00xx; each text reads back as given, but for the carriage return the list form drops.
TEST(JsonText, EachFormNamesItsOwnControlCharactersAndEscapesTheRest) {
  // The answer form gives no control character a short name, the list form names tab and newline,
  // and the document form names \b, \t, \n, \f and \r. Escaping stops below 0x20: byte 0x7F and
  // U+0085 (bytes C2 85) go out unchanged.
  const struct {
    std::string_view in;
    TextEscape escape;
    std::string_view out;
  } cases[] = {
      {"a\tb", TextEscape::answer, "\"a\\u0009b\""},
      {"\t\"門", TextEscape::answer, "\"\\u0009\\\"門\""},
      {"a\nb/\\", TextEscape::answer, "\"a\\u000ab/\\\\\""},
      {"say \"hi\" \\o/", TextEscape::answer, "\"say \\\"hi\\\" \\\\o/\""},
      {"one\ntwo\r", TextEscape::answer, "\"one\\u000atwo\\u000d\""},
      {"\x01\x1f", TextEscape::answer, "\"\\u0001\\u001f\""},
      {"台北\xC2\x85\x7f", TextEscape::answer, "\"台北\xC2\x85\x7f\""},
      {"", TextEscape::answer, "\"\""},
      {"a\"b\\c", TextEscape::list, "\"a\\\"b\\\\c\""},
      {"x\ty\nz\r!", TextEscape::list, "\"x\\ty\\nz!\""},
      {"\x01\x1f\b", TextEscape::list, "\"\\u0001\\u001f\\u0008\""},
      {"陳/é", TextEscape::list, "\"陳/é\""},
      {"\b\t\n\f\r", TextEscape::document, "\"\\b\\t\\n\\f\\r\""},
      {"one\ntwo\r", TextEscape::document, "\"one\\ntwo\\r\""},
      {"\"\\\x01\x0b\x1f/é", TextEscape::document, "\"\\\"\\\\\\u0001\\u000b\\u001f/é\""},
  };
  for (const auto& c : cases) {
    std::string out;
    // append_text writes the surrounding quotes too, so the result is a complete JSON document
    // that parse can read.
    base::json::append_text(out, c.in, c.escape);
    EXPECT_EQ(out, c.out) << c.in;
    auto back = base::json::parse(out);
    ASSERT_TRUE(back) << out;
    std::string expected(c.in);
    if (c.escape == TextEscape::list) std::erase(expected, '\r');
    EXPECT_EQ(back->text, expected) << c.in;
  }
}

}  // namespace
