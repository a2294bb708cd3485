// The JSON forms of zones, documents, editors and snapshots: what the writers emit and what the
// readers accept or refuse.
#include "timezones/zone_records.h"

#include <gtest/gtest.h>

#include "timezones/timezones_fixture.h"

namespace {

namespace json = base::json;
using timezones_test::zone;

// Text that is not valid JSON is reported as a failure with the text itself, and the reader under
// test then gets a null value.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

// The days that zone() builds by default, as JSON: Sunday first, 480 to 1080 from Monday to
// Friday, and [0,0] for a closed day.
constexpr const char* kDays = "[[0,0],[480,1080],[480,1080],[480,1080],[480,1080],[480,1080],[0,0]]";

TEST(ZoneRecords, WritersKeepRecordOrderOrSortByName) {
  // The quote in the name checks that the writers escape text.
  timezones::Zone z = zone(4, 127, {480, 1080}, {1, 2, 3, 4, 5}, 2, true, "上\"班");
  EXPECT_EQ(json::dump(timezones::zone_json(z, timezones::MemberOrder::record)),
            std::string(R"({"idx":4,"name":"上\"班","holiday_pass":true,"link":127,"level":2,"days":)") + kDays + "}");
  EXPECT_EQ(json::dump(timezones::zone_json(z, timezones::MemberOrder::sorted)),
            std::string(R"({"days":)") + kDays + R"(,"holiday_pass":true,"idx":4,"level":2,"link":127,"name":"上\"班"})");

  // One Sunday period from 22:00 (1320) to 06:00 (360). Its end is smaller than its start, which
  // `next` accounts for; the other six days are empty lists.
  timezones::Document d{9, "夜", false, 3, 0, {{{1320, 360, true}}, {}, {}, {}, {}, {}, {}}};
  const timezones::Editor e{d, {9, 10}, "ab"};
  EXPECT_EQ(json::dump(timezones::editor_json(e, timezones::MemberOrder::record)),
            R"({"doc":{"root":9,"name":"夜","holiday_pass":false,"level":3,"end":0,"days":[[{"start":1320,"end":360,)"
            R"("next":true}],[],[],[],[],[],[]]},"slots":[9,10],"signature":"ab"})");
  EXPECT_EQ(json::dump(timezones::snapshot_json({{}, {}}, timezones::MemberOrder::record)), R"({"zones":[],"editors":[]})");
}

TEST(ZoneRecords, ReadersTakeObjectsInAnyOrderOrArrays) {
  const timezones::Zone want = zone(4, 127, {480, 1080}, {1, 2, 3, 4, 5}, 2, true, "上班");
  // The object has its members shuffled and an unknown `x`, which is ignored. The array has no
  // names to go by, so its values must come in record order: idx, name, holiday_pass, link, level,
  // days.
  for (const std::string& text :
       {std::string(R"({"days":)") + kDays + R"(,"level":2,"link":127,"holiday_pass":true,"name":"上班","idx":4,"x":1})",
        std::string(R"([4,"上班",true,127,2,)") + kDays + "]"}) {
    auto z = timezones::read_zone(parse(text));
    ASSERT_TRUE(z) << z.error().text;
    EXPECT_EQ(z->days, want.days);
    EXPECT_EQ(z->name, want.name);
    EXPECT_EQ(z->link, 127);
    EXPECT_TRUE(z->holiday_pass);
  }
  // A period may leave out `next`, as an object or as a short array.
  auto d = timezones::read_document(parse(R"({"root":5,"name":"n","holiday_pass":false,"level":0,"end":64,)"
                                          R"("days":[[{"start":1,"end":2}],[[3,4,true]],[[5,6]]]})"));
  ASSERT_TRUE(d) << d.error().text;
  EXPECT_EQ(d->days.size(), 3u);  // any number of days is read; the checks want seven
  EXPECT_EQ(d->days[1][0], (timezones::Period{3, 4, true}));
  EXPECT_EQ(d->days[2][0], (timezones::Period{5, 6, false}));
}

TEST(ZoneRecords, ReadersRefuseWhatDoesNotFit) {
  // Nearly every case is a zone with a single thing wrong, so the text it expects can come from
  // that alone. Numbers must fit their field: 300 is too large for the 8-bit idx and 70000 for a
  // 16-bit minute.
  const std::string days = kDays;
  struct Case {
    std::string text;
    std::string refusal;
  } cases[] = {
      {R"({"name":"a","holiday_pass":true,"link":1,"level":2,"days":)" + days + "}", "missing field `idx`"},
      {R"({"idx":300,"name":"a","holiday_pass":true,"link":1,"level":2,"days":)" + days + "}",
       "number too large to fit in target type"},
      {R"({"idx":-1,"name":"a","holiday_pass":true,"link":1,"level":2,"days":)" + days + "}",
       "invalid value: integer `-1`, expected u8"},
      {R"({"idx":1.5,"name":"a","holiday_pass":true,"link":1,"level":2,"days":)" + days + "}",
       "invalid type: number `1.5`, expected u8"},
      {R"({"idx":1,"name":7,"holiday_pass":true,"link":1,"level":2,"days":)" + days + "}",
       "invalid type: number `7`, expected a string"},
      {R"({"idx":1,"name":"a","holiday_pass":1,"link":1,"level":2,"days":)" + days + "}",
       "invalid type: number `1`, expected a boolean"},
      {R"({"idx":1,"name":"a","holiday_pass":true,"link":1,"level":2,"days":[[0,70000]]})",
       "number too large to fit in target type"},
      {R"({"idx":1,"name":"a","holiday_pass":true,"link":1,"level":2,"days":[[0,1,2]]})",
       "invalid length 3, expected an array of two minutes"},
      {R"({"idx":1,"name":"a","holiday_pass":true,"link":1,"level":2,"days":[[0,0]]})",
       "時段 1 的名稱、等級、連結或每日時間無效"},
      {R"([1,"a",true,1,2])", "invalid length 5, expected a zone"},
      {R"("zone")", "invalid type: string \"zone\", expected a zone"},
  };
  // The single-day case has valid types throughout and fails only the check of the finished zone,
  // which wants seven days; hence its text names the zone, while the others describe the JSON.
  for (const auto& c : cases) {
    auto z = timezones::read_zone(parse(c.text));
    EXPECT_EQ(z ? std::string("accepted") : z.error().text, c.refusal) << c.text;
  }
  // A member given twice never reaches a reader: the strict JSON reader refuses it.
  EXPECT_FALSE(json::parse(R"({"idx":1,"idx":2})"));
  // An empty list of editors has to be written out; leaving the member away is refused.
  auto snapshot = timezones::read_snapshot(parse(R"({"zones":[]})"));
  EXPECT_EQ(snapshot ? "accepted" : snapshot.error().text, "missing field `editors`");
  // Editor and document are both given as arrays here, so the refusal comes from the slot 256, one
  // past what a zone number's byte can hold.
  auto editor = timezones::read_editor(parse(R"([[5,"n",false,0,0,[]],[5,256],"s"])"));
  EXPECT_EQ(editor ? "accepted" : editor.error().text, "number too large to fit in target type");
}

}  // namespace
