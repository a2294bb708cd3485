/*
 * Checks how raw query text becomes a map of parameters and how typed readers turn its values into
 * numbers, ids, lists, flags and dates. Many tests build the map directly, so a reader's result
 * does not depend on the parsing and decoding tested first. Several readers are given the same
 * input because they differ on purpose in trimming, signs and what an empty or absent value means.
 * Each test stands alone and shares no state with the others. The last one also covers the date
 * and card number functions from base.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/params.h"

namespace {

using http::ParamMap;

TEST(ParseQuery, PairsSplitAtTheFirstEqualsAndTheLastValueWins) {
  // Five keys remain: a, b, the empty name, c and "d=". A part without an equals sign is dropped,
  // as is an empty part. Splitting comes before decoding, so the %3D in "d%3D=%3d" stays in the
  // name instead of ending it.
  auto m = http::parse_query("a=1&a=2&b=&=x&c=b=c&novalue&&d%3D=%3d");
  EXPECT_EQ(m.size(), 5u);
  EXPECT_EQ(m["a"], "2");
  EXPECT_EQ(m["b"], "");
  EXPECT_EQ(m[""], "x");
  EXPECT_EQ(m["c"], "b=c");
  EXPECT_EQ(m["d="], "=");
  EXPECT_TRUE(http::parse_query("&&").empty());
  EXPECT_EQ(http::parse_query("a&b=2").size(), 1u);
}

TEST(PercentDecode, KeepsTheQuirksOfTheByteDecoder) {
  // A complete escape with bad digits leaves only its percent sign, so "%zz" becomes "%", while
  // one cut off by the end of the text stays as written. A plus sign passes as a digit, making
  // "%+5" the byte 5. Bytes that do not form valid UTF-8 become U+FFFD.
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"%41%zz%4", "A%%4"},
      {"a+b%2Bc", "a b+c"},
      {"%E9%96%80", "門"},
      {"%E9%96", "\xEF\xBF\xBD"},
      {"%+5x", "\x05x"},
      {"%-5", "%"},
      {"%", "%"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%ff%41", "\xEF\xBF\xBD" "A"},
      {"%c3%a9", "é"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::percent_decode(c.in), c.out) << c.in;
}

TEST(TypedReaders, NumbersFollowThePlainDecimalRules) {
  const ParamMap m = {{"sp", " 42 "},  {"neg", "-1"},   {"big", "4294967296"}, {"abc", "abc"},
                      {"plus", "+7"},  {"blank", "  "}, {"max", "4294967295"}, {"wide", "\xe3\x80\x80" "9"}};
  // The strict reader is the one that tells blank or absent (no value, not malformed) from
  // unreadable (malformed); uint_param gives 0 for both. 4294967296 is one past the 32-bit range
  // and is refused, not wrapped to 0. query_u32_or does not trim, so " 42 " falls back to 99 where
  // the others read 42.
  struct Case {
    const char* name;
    std::uint32_t uint;
    std::optional<std::uint32_t> optional;
    bool strict_malformed;
    std::optional<std::uint32_t> strict_value;
    std::uint32_t u32_or;
  };
  const Case cases[] = {
      {"sp", 42, 42, false, 42, 99},
      {"neg", 0, std::nullopt, true, std::nullopt, 99},
      {"big", 0, std::nullopt, true, std::nullopt, 99},
      {"abc", 0, std::nullopt, true, std::nullopt, 99},
      {"plus", 7, 7, false, 7, 7},
      {"blank", 0, std::nullopt, false, std::nullopt, 99},
      {"max", 4294967295u, 4294967295u, false, 4294967295u, 4294967295u},
      {"wide", 9, 9, false, 9, 99},  // an ideographic space is trimmed where trimming applies
      {"missing", 0, std::nullopt, false, std::nullopt, 99},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::uint_param(m, c.name), c.uint) << c.name;
    EXPECT_EQ(http::optional_uint_param(m, c.name), c.optional) << c.name;
    auto s = http::strict_optional_uint_param(m, c.name);
    EXPECT_EQ(s.malformed, c.strict_malformed) << c.name;
    EXPECT_EQ(s.value, c.strict_value) << c.name;
    EXPECT_EQ(http::query_u32_or(m, c.name, 99), c.u32_or) << c.name;
  }
  EXPECT_EQ(http::query_u32_or({{"e", ""}}, "e", 5), 5u);
}

TEST(TypedReaders, IdsAndTheirRefusals) {
  // Ids are signed 64-bit and are not trimmed: INT64_MIN is accepted, one past INT64_MAX is
  // refused. Rejecting zero and negative ids is left to positive_id_param.
  EXPECT_EQ(http::required_id_param({{"id", "12"}}), 12);
  EXPECT_EQ(http::required_id_param({{"id", "-3"}}), -3);
  EXPECT_EQ(http::required_id_param({}).error(), "編號無效");
  EXPECT_EQ(http::required_id_param({{"id", " 12"}}).error(), "編號無效");
  EXPECT_EQ(http::required_id_param({{"id", "9223372036854775808"}}).error(), "編號無效");
  EXPECT_EQ(http::required_id_param({{"id", "-9223372036854775808"}}), INT64_MIN);

  // Empty text is a success holding no id, which callers must keep apart from the error for text
  // that is no number.
  EXPECT_EQ(http::parse_optional_id("").value(), std::optional<std::int64_t>());
  EXPECT_EQ(http::parse_optional_id("+5").value(), std::optional<std::int64_t>(5));
  EXPECT_EQ(http::parse_optional_id("x").error(), "編號無效");

  EXPECT_EQ(http::named_optional_id({{"dept", ""}}, "dept").value(), std::optional<std::int64_t>());
  EXPECT_EQ(http::named_optional_id({}, "dept").value(), std::optional<std::int64_t>());
  EXPECT_EQ(http::named_optional_id({{"dept", "4"}}, "dept").value(), std::optional<std::int64_t>(4));
  EXPECT_EQ(http::named_optional_id({{"dept", " 4"}}, "dept").error(), "dept 無效");

  struct Case {
    std::optional<std::string> value;
    http::IdState state;
  };
  // Here an empty value is Invalid and only an absent one is Missing, whereas named_optional_id
  // treats both as no id.
  const Case cases[] = {{std::nullopt, http::IdState::Missing}, {"3", http::IdState::Valid}, {"0", http::IdState::Invalid},
                        {"-2", http::IdState::Invalid},          {"", http::IdState::Invalid}, {"x", http::IdState::Invalid}};
  for (const auto& c : cases) {
    ParamMap m;
    if (c.value) m["p"] = *c.value;
    EXPECT_EQ(http::positive_id_param(m, "p").state, c.state) << c.value.value_or("(missing)");
  }
}

TEST(TypedReaders, ListsKeepOrderAndDuplicates) {
  // Each item is trimmed and an unreadable one is skipped, so "x" vanishes without failing the
  // list.
  EXPECT_EQ(http::id_list_param({{"ids", " 3 ,x,5,3"}}, "ids"), (std::vector<std::int64_t>{3, 5, 3}));
  EXPECT_TRUE(http::id_list_param({}, "ids").empty());

  EXPECT_EQ(*http::parse_user_list_param({{"users", "3,,5"}}), (std::vector<std::uint32_t>{3, 5}));
  // The user list skips empty items too, but a space before a number refuses the whole list. An
  // empty parameter is an empty list, while an absent one is an error.
  EXPECT_EQ(http::parse_user_list_param({{"users", "3, 5"}}).error(), "人員清單格式無效");
  EXPECT_TRUE(http::parse_user_list_param({{"users", ""}})->empty());
  EXPECT_EQ(http::parse_user_list_param({}).error(), "請選擇人員");

  EXPECT_EQ(*http::number_list_param(",1,+2,"), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_FALSE(http::number_list_param("1,-2"));
}

TEST(TypedReaders, FlagsTextsAndBatchFields) {
  const ParamMap m = {{"a", "1"}, {"b", "true"}, {"c", "on"}, {"d", "TRUE"}, {"e", "yes"}, {"f", "0"}, {"t", " x "}};
  // The match is exact and case-sensitive: "TRUE" and "yes" count as off.
  for (const char* on : {"a", "b", "c"}) EXPECT_TRUE(http::form_flag(m, on)) << on;
  for (const char* off : {"d", "e", "f", "missing"}) EXPECT_FALSE(http::form_flag(m, off)) << off;

  const std::string_view names[] = {"missing", "f", "a", "b"};
  auto flags = http::first_flag_param(m, names);
  // Absent names are left out and the rest keep the order asked for. "b" holds "true" and still
  // reads false here, though form_flag accepts it.
  ASSERT_EQ(flags.size(), 3u);
  EXPECT_EQ(flags[0], (std::pair<std::string_view, bool>{"f", false}));
  EXPECT_EQ(flags[1], (std::pair<std::string_view, bool>{"a", true}));
  EXPECT_EQ(flags[2], (std::pair<std::string_view, bool>{"b", false}));

  EXPECT_EQ(http::query_value(m, "t"), " x ");
  EXPECT_EQ(http::param_str(m, "t"), "x");
  EXPECT_EQ(http::param_string(m, "t"), "x");
  EXPECT_EQ(http::query_value_string(m, "t"), " x ");
  EXPECT_EQ(http::text_param_or(m, "t", "d"), " x ");
  EXPECT_EQ(http::text_param_or(m, "missing", "d"), "d");

  using A = http::KeepClearSet::Action;
  struct Case {
    std::optional<std::string> value;
    std::optional<A> action;  // none: refused
    std::int64_t set = 0;
  };
  // Absent and blank differ: no field keeps the stored value, a blank one clears it. The word keep
  // is recognised after trimming.
  const Case cases[] = {{std::nullopt, A::Keep}, {"", A::Clear}, {"  ", A::Clear}, {" keep ", A::Keep},
                        {"12", A::Set, 12},      {"x", std::nullopt}};
  for (const auto& c : cases) {
    ParamMap p;
    if (c.value) p["department_id"] = *c.value;
    auto r = http::keep_clear_or_set_param(p, "department_id");
    if (!c.action) {
      EXPECT_EQ(r.error(), "部門或職稱無效");
      // A refused result holds no action or value, so the checks below must not run.
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->action, *c.action) << c.value.value_or("(missing)");
    EXPECT_EQ(r->value, c.set);
  }
}

TEST(TypedReaders, RangePeopleListAndFillMode) {
  // An unreadable bound or department becomes 0 rather than an error; the department may be
  // negative.
  auto r = http::parse_range_query({{"from", " 10"}, {"to", "x"}, {"dept", " -4 "}});
  EXPECT_EQ(r.from, 10u);
  EXPECT_EQ(r.to, 0u);
  EXPECT_EQ(r.dept, -4);
  EXPECT_EQ(http::parse_range_query({{"dept", "d"}}).dept, 0);

  auto q = http::parse_people_list_query({{"depts", "1,2"}, {"sort", "name"}, {"desc", "true"}}, true);
  EXPECT_EQ(q.depts, "1,2");
  EXPECT_EQ(q.sort, "name");
  // Only "1" is shown to switch descending order on; "true" does not.
  EXPECT_FALSE(q.desc);
  EXPECT_TRUE(q.with_access);
  EXPECT_TRUE(http::parse_people_list_query({{"desc", "1"}}, false).desc);

  // Takes the raw query text, not a map: parse_query would have kept the last value, clear.
  EXPECT_EQ(http::import_fill_mode("a=1&fill=empty&fill=clear"), http::FillMode::Empty);
  EXPECT_EQ(http::import_fill_mode("fill=clear"), http::FillMode::Clear);
  // The value is compared undecoded and with its case, so neither "%63lear" nor "Clear" matches.
  EXPECT_EQ(http::import_fill_mode("fill=%63lear&fill=Clear"), http::FillMode::Neither);
}

TEST(DatesAndCards, IsoDatesAreExactAndPatternDatesFollowTheCalendarParser) {
  struct Case {
    const char* text;
    bool iso;
    bool pattern;  // query_date
    bool field;    // parse_date_field (trims first)
  };
  // "2024-2-29" separates the ISO parser, which wants two-digit months, from the other two.
  // Surrounding spaces separate parse_date_field, which trims, from query_date, which does not.
  // 2023 has no 29 February, so all three refuse it.
  const Case cases[] = {
      {"2024-02-29", true, true, true},   {"2023-02-29", false, false, false}, {"2024-2-29", false, true, true},
      {"2024/02/29", false, false, false}, {" 2024-02-29", false, false, true}, {"2024-02-29 ", false, false, true},
      {"2024-13-01", false, false, false}, {"2024-02-29x", false, false, false}, {"", false, false, false},
      {"20240-01-01", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::parse_iso_date(c.text).has_value(), c.iso) << c.text;
    EXPECT_EQ(http::query_date({{"d", c.text}}, "d").has_value(), c.pattern) << c.text;
    EXPECT_EQ(http::parse_date_field(c.text, "啟始日期").has_value(), c.field) << c.text;
  }
  EXPECT_EQ(base::format_date(*base::parse_iso_date("2024-02-29")), "2024-02-29");
  EXPECT_EQ(http::parse_date_field("x", "終止日期").error(), "終止日期要是 YYYY-MM-DD");
  EXPECT_FALSE(http::query_date({}, "d"));
  EXPECT_EQ(base::strip_hyphens("2024-01-02"), "20240102");

  EXPECT_EQ(base::parse_card_number("12:345"), 12u * 65536 + 345);
  EXPECT_EQ(base::parse_card_number(" 12 : 345 "), 12u * 65536 + 345);
  // The part before the colon fills the upper 16 bits and is cut to fit: 70000 becomes 4464.
  EXPECT_EQ(base::parse_card_number("70000:1"), (70000u & 0xFFFF) << 16 | 1);
  // An unreadable part counts as 0, leaving just the 5.
  EXPECT_EQ(base::parse_card_number("x:5"), 5u);
  EXPECT_EQ(base::parse_card_number("abc"), 0u);
  EXPECT_EQ(base::parse_card_number("+123456"), 123456u);
  // Only the lower half is padded to five digits; the upper half is printed as it is.
  EXPECT_EQ(base::card_code_text(12 * 65536 + 345), "12:00345");
  EXPECT_EQ(base::card_code_text(0xFFFFFFFFu), "65535:65535");
}

}  // namespace
