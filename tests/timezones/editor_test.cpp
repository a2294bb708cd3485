// Editor documents: the split of a document into its chain of zones, the chain walk, the checks
// of zone sets, the signature of stored documents and the loading that joins chains into documents.
#include "timezones/editor.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "crypto/sha256.h"
#include "timezones/timezones_fixture.h"
#include "timezones/zone_records.h"

namespace {

using timezones::DayPeriod;
using timezones::Document;
using timezones::Period;
using timezones::Zone;
using timezones_test::zone;

// A document named 夜班 with the periods given for some days (the others empty).
Document doc(std::vector<std::pair<int, Period>> periods, std::string name = "夜班") {
  // The defaults pass the field checks, so a test can spoil one property and know which check
  // refuses. Days are indexes 0 to 6, unchecked here; repeating a day appends another period in
  // the order given. Times are minutes since midnight, and a third value of true marks a period
  // that runs past midnight.
  Document d;
  d.root = 5;
  d.name = std::move(name);
  d.level = 2;
  d.end = 127;
  d.days.resize(7);
  for (const auto& [day, p] : periods) d.days[static_cast<std::size_t>(day)].push_back(p);
  return d;
}

// Here n counts copies, not bytes: 41 copies of a three-byte character make a 41-character name of
// 123 bytes, which tests a limit counted in characters.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SplitDocument, RefusalsInTheirOrder) {
  Document seven_long = doc({{1, {480, 1020}}});
  seven_long.days.resize(8);
  Document high_level = doc({{1, {480, 1020}}});
  high_level.level = 64;
  Document high_end = doc({{1, {480, 1020}}});
  high_end.end = 128;
  Document crowded = doc({});
  // The periods run 0–10, 20–30 and so on to 1260–1270. They are disjoint and within the day, so
  // their number is what gets refused. Only one slot is passed with them, which also shows that
  // this check comes before the one on slot count.
  for (int i = 0; i < 64; ++i) crowded.days[3].push_back({static_cast<std::uint16_t>(i * 20), static_cast<std::uint16_t>(i * 20 + 10)});
  const std::string fields = "請填寫名稱、七天時間與有效的等級／連結";
  const std::string period = "請填有效起訖時間；跨夜結束時間應早於或等於開始時間，全天請選全天";
  // Period ends are inclusive, so 480–720 and 720–1020 collide at minute 720. The overnight row
  // collides on the next day: 1320 to 360 on day 0 also covers 0–360 on day 1, where 300–600
  // already lies. Three periods on one day need exactly three slots; two and four are both
  // refused.
  struct Case {
    const char* what;
    Document d;
    std::vector<std::uint8_t> slots;
    std::string refusal;
  } cases[] = {
      {"unreadable name", doc({}, "夜\xEF\xBF\xBD班"), {5}, "時段名稱含有無法辨識的字元，請重新輸入名稱後再儲存。"},
      {"eight days", seven_long, {5}, fields},
      {"blank name", doc({}, "  \t"), {5}, fields},
      {"41 characters", doc({}, repeat("班", 41)), {5}, fields},
      {"level 64", high_level, {5}, fields},
      {"end 128", high_end, {5}, fields},
      {"64 periods", crowded, {5}, "單日時間段過多"},
      {"start 1440", doc({{1, {1440, 1440}}}), {5}, period},
      {"end 1441", doc({{1, {0, 1441}}}), {5}, period},
      {"empty period", doc({{1, {600, 600}}}), {5}, period},
      {"overnight ending late", doc({{1, {600, 700, true}}}), {5}, period},
      {"shared minute", doc({{1, {480, 720}}, {1, {720, 1020}}}), {5, 6}, "每日區間重疊，包含前一天跨夜延伸的時間，請調整"},
      {"overnight into a period", doc({{0, {1320, 360, true}}, {1, {300, 600}}}), {5, 6},
       "每日區間重疊，包含前一天跨夜延伸的時間，請調整"},
      {"two slots for three", doc({{2, {60, 120}}, {2, {180, 240}}, {2, {300, 360}}}), {5, 6}, "時段空號分配不一致"},
      {"four slots for three", doc({{2, {60, 120}}, {2, {180, 240}}, {2, {300, 360}}}), {5, 6, 7, 8}, "時段空號分配不一致"},
  };
  for (const auto& c : cases) {
    auto r = timezones::split_document(c.d, c.slots);
    // The error may be read only when the result failed, so this has to be an ASSERT, which ends
    // the test at the first accepted row.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.refusal) << c.what;
  }
}

TEST(SplitDocument, ZonesOfAChain) {
  // Overnight on the seventh day continues on the first; a period to 1440 ends at 1439.
  auto night = timezones::split_document(doc({{6, {1320, 360, true}}, {3, {480, 1440}}}), {5});
  ASSERT_TRUE(night) << night.error().text;
  ASSERT_EQ(night->size(), 1u);
  // One overnight period becomes two day entries: 1320–1439 on the day it starts and 0–360 on the
  // following day, with index 6 wrapping round to 0.
  EXPECT_EQ((*night)[0].days[6], (DayPeriod{1320, 1439}));
  EXPECT_EQ((*night)[0].days[0], (DayPeriod{0, 360}));
  EXPECT_EQ((*night)[0].days[3], (DayPeriod{480, 1439}));
  auto to_midnight = timezones::split_document(doc({{6, {1320, 0, true}}}), {5});
  // An overnight end of 0 leaves {0, 0} on the next day, the same value that a day without a
  // period holds.
  EXPECT_EQ((*to_midnight)[0].days[0], (DayPeriod{0, 0}));

  // Three periods on one day on slots 5, 9, 12: sorted, one a zone, linked in slot order.
  auto three = timezones::split_document(doc({{2, {300, 360}}, {2, {60, 120}}, {4, {0, 1440}}, {2, {180, 240}}}), {5, 9, 12});
  ASSERT_TRUE(three) << three.error().text;
  ASSERT_EQ(three->size(), 3u);
  // The n-th earliest period of a day goes to the n-th slot: on day 2, 60–120 lands in slot 5,
  // 180–240 in 9 and 300–360 in 12. Day 4 has a single period, so it fills the first zone and
  // stays {0, 0} in the others. The last zone carries the document's own end, 127.
  EXPECT_EQ((*three)[0].idx, 5);
  EXPECT_EQ((*three)[0].link, 9);
  EXPECT_EQ((*three)[1].link, 12);
  EXPECT_EQ((*three)[2].link, 127);
  EXPECT_EQ((*three)[0].name, "夜班");
  EXPECT_EQ((*three)[1].name, "夜班 · 2");
  EXPECT_EQ((*three)[0].days[2], (DayPeriod{60, 120}));
  EXPECT_EQ((*three)[2].days[2], (DayPeriod{300, 360}));
  EXPECT_EQ((*three)[0].days[4], (DayPeriod{0, 1439}));
  EXPECT_EQ((*three)[1].days[4], (DayPeriod{0, 0}));
  EXPECT_EQ((*three)[1].level, 2);

  // Touching is refused, one minute apart needs two zones; no period at all is one closed zone.
  EXPECT_TRUE(timezones::split_document(doc({{1, {480, 719}}, {1, {720, 1020}}}), {5, 6}));
  auto closed = timezones::split_document(doc({}), {5});
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)[0].days, (std::array<DayPeriod, 7>{}));

  // A 40-character name is kept; the later zones carry it without the cut-off suffix.
  const std::string forty = repeat("夜", 40);
  // With the suffix " · 2" the name would have 44 characters, over the 40 that a name may have.
  auto long_name = timezones::split_document(doc({{1, {60, 120}}, {1, {180, 240}}}, forty), {5, 6});
  ASSERT_TRUE(long_name);
  EXPECT_EQ((*long_name)[1].name, forty);
}

TEST(WalkZoneChain, FollowsLinksAndRefusesLoopsAndGaps) {
  // The second number is the link. Zone 4 ends its chain with 0 and zone 8 with 70, which is
  // outside the zone numbers 1 to 63 and so counts as an end, not a gap. Zone 6 links to itself,
  // zone 7 to the absent 9, and zone 5 is missing altogether. Starting at 0 or 64 gives an empty
  // chain without an error.
  const std::vector<Zone> zones{zone(3, 4), zone(4, 0), zone(6, 6), zone(7, 9), zone(8, 70)};
  struct Case {
    std::uint8_t start;
    std::vector<std::uint8_t> chain;
    std::string refusal;
  } cases[] = {
      {3, {3, 4}, ""}, {8, {8}, ""}, {0, {}, ""}, {64, {}, ""},
      {6, {}, "時段 6 形成循環連結"}, {7, {}, "連結到不存在的時段 9"}, {5, {}, "連結到不存在的時段 5"},
  };
  for (const auto& c : cases) {
    auto r = timezones::walk_zone_chain(zones, c.start);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << int(c.start) << r.error().text;
      EXPECT_EQ(*r, c.chain) << int(c.start);
    } else {
      ASSERT_FALSE(r) << int(c.start);
      EXPECT_EQ(r.error().text, c.refusal);
    }
  }
}

TEST(CheckZoneList, NumbersThenContentThenChains) {
  Zone reversed = zone(2, 127, {600, 500});
  // Minute 1440 is valid as the end of a document's period but not in a zone, whose last minute is
  // 1439; split_document does that conversion.
  Zone late = zone(2, 127, {0, 1440});
  Zone named = zone(2);
  named.name = repeat("名", 41);
  Zone level = zone(2, 127, {480, 1080}, {1}, 64);
  struct Case {
    const char* what;
    std::vector<Zone> zones;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"plain", {zone(1), zone(2, 1)}, ""},
      {"twice", {zone(1), zone(1)}, "時段編號需為不重複的 1～63"},
      {"zero", {zone(0)}, "時段編號需為不重複的 1～63"},
      {"64", {zone(64)}, "時段編號需為不重複的 1～63"},
      {"reversed day", {zone(1), reversed}, "時段 2 的名稱、等級、連結或每日時間無效"},
      {"minute 1440", {late}, "時段 2 的名稱、等級、連結或每日時間無效"},
      {"long name", {named}, "時段 2 的名稱、等級、連結或每日時間無效"},
      {"level 64", {level}, "時段 2 的名稱、等級、連結或每日時間無效"},
      {"link 128", {zone(2, 128)}, "時段 2 的名稱、等級、連結或每日時間無效"},
      // Every zone is checked before any chain is walked.
      {"gap before a bad zone", {zone(1, 9), zone(3, 127, {600, 500})}, "時段 3 的名稱、等級、連結或每日時間無效"},
      {"gap", {zone(1, 9)}, "連結到不存在的時段 9"},
  };
  for (const auto& c : cases) {
    auto r = timezones::check_zone_list(c.zones);
    // The message after << is built only if the check fails, so error() isn't read on an accepted
    // list. In the other branch the word "accepted" stands in for the missing error, and the loop
    // goes on to the next row.
    if (c.refusal.empty()) EXPECT_TRUE(r) << c.what << ": " << r.error().text;
    else EXPECT_EQ(r ? std::string("accepted") : r.error().text, c.refusal) << c.what;
  }
}

TEST(EditorSignature, DigestOfTheSlotZonesInListOrder) {
  // The name holds a quote, a backslash, a tab, a control character and a carriage return, so that
  // the JSON escaping is part of what the digest pins.
  Zone a = zone(5, 9, {480, 1080}, {1}, 2, true, "a\"b\\c\t\x01\r");
  Zone b = zone(9, 127, {60, 120}, {0}, 2, true, "x");
  Zone other = zone(7);
  const std::string days_a = "[[0,0],[480,1080],[0,0],[0,0],[0,0],[0,0],[0,0]]";
  const std::string days_b = "[[60,120],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]]";
  // This is the exact text being hashed. A change in member order, spacing or escaping would alter
  // the digest, and documents stored under the old signature would no longer match their zones.
  const std::string text = R"([{"idx":5,"name":"a\"b\\c\t\u0001\r","holiday_pass":true,"link":9,"level":2,"days":)" +
                           days_a + R"(},{"idx":9,"name":"x","holiday_pass":true,"link":127,"level":2,"days":)" +
                           days_b + "}]";
  // Slot order does not matter, unknown slots are passed over, other zones are left out.
  EXPECT_EQ(timezones::editor_signature({a, other, b}, {9, 5, 30}), crypto::sha256_hex(text));
  // With no matching zone the result is the digest of an empty list, not an error.
  EXPECT_EQ(timezones::editor_signature({}, {1}), crypto::sha256_hex("[]"));
  // Moving one end by a single minute must change the signature, since that is how edits made
  // outside the editor are noticed.
  b.days[0].second = 121;
  EXPECT_NE(timezones::editor_signature({a, b}, {5, 9}), crypto::sha256_hex(text));
}

class TimezoneState : public timezones_test::ZoneDb {
 protected:
  // A failed load is recorded and replaced by an empty snapshot, so callers can go on without
  // reading a missing value. ASSERT_TRUE can't be used here because it needs a function that
  // returns void.
  timezones::Snapshot load() {
    auto s = timezones::load_timezone_state(db);
    EXPECT_TRUE(s) << s.error().text;
    return s ? *s : timezones::Snapshot{};
  }
};

TEST_F(TimezoneState, JoinsAQualifyingChainIntoADocument) {
  // Zones 3 and 4 form a chain, while zone 5 stands alone and yields no document. Day 1 is set in
  // both linked zones and so gets two periods; day 2 is set in zone 3 alone and gets one. The
  // document's end is the last zone's link, 0.
  store_all({zone(3, 4, {480, 720}, {1, 2}, 1), zone(4, 0, {780, 1080}, {1}, 1), zone(5, 127, {0, 1439}, {0}, 1)});
  auto state = load();
  ASSERT_EQ(state.zones.size(), 3u);
  ASSERT_EQ(state.editors.size(), 1u);
  const timezones::Editor& e = state.editors[0];
  EXPECT_EQ(e.doc.root, 3);
  EXPECT_EQ(e.doc.name, "時段3");
  EXPECT_EQ(e.doc.end, 0);
  EXPECT_EQ(e.slots, (std::vector<std::uint8_t>{3, 4}));
  EXPECT_EQ(e.doc.days[1], (std::vector<Period>{{480, 720}, {780, 1080}}));
  EXPECT_EQ(e.doc.days[2], (std::vector<Period>{{480, 720}}));
  EXPECT_EQ(e.signature, timezones::editor_signature(state.zones, {3, 4}));
}

TEST_F(TimezoneState, ChainsThatMustStayPlainZones) {
  struct Case {
    const char* what;
    std::function<void(TimezoneState&)> setup;
  } cases[] = {
      {"a person gives the second zone", [](TimezoneState& s) { s.person(1, 0, 4); }},
      {"another zone links into the chain", [](TimezoneState& s) { s.store(zone(7, 4)); }},
      {"the second zone has another level", [](TimezoneState& s) { s.store(zone(4, 0, {780, 1080}, {1}, 2)); }},
      {"the second zone passes holidays", [](TimezoneState& s) { s.store(zone(4, 0, {780, 1080}, {1}, 1, true)); }},
      {"the chain loops", [](TimezoneState& s) { s.store(zone(4, 3, {780, 1080}, {1}, 1)); }},
      {"the link is retired", [](TimezoneState& s) { s.run("INSERT INTO timezone_retired(idx,reusable) VALUES(4,1)"); }},
  };
  for (const auto& c : cases) {
    // The rows share one database, so each starts from cleared tables and the same joinable chain,
    // 3 to 4, which its setup then spoils in one way. The retired-link row must stay last: the
    // check after the loop reads what it leaves behind, zones 3 and 4 with 4 retired, and expects
    // one zone.
    ASSERT_TRUE(db.exec("DELETE FROM time_zones; DELETE FROM user_access; DELETE FROM users; DELETE FROM timezone_retired"));
    store_all({zone(3, 4, {480, 720}, {1}, 1), zone(4, 0, {780, 1080}, {1}, 1)});
    c.setup(*this);
    EXPECT_TRUE(load().editors.empty()) << c.what;
  }
  // A retired number is left out of the zones whatever its flag.
  EXPECT_EQ(load().zones.size(), 1u);
}

TEST_F(TimezoneState, StoredDocumentsLiveWhileTheirSignatureHolds) {
  // Split over slots 5 and 6, day 1 gives one period to each zone, and the overnight period
  // becomes 1320–1439 on day 2 and 0–360 on day 3. The zones alone no longer show that it was one
  // period, so getting the same document back proves that the stored copy was used.
  Document d = doc({{1, {60, 120}}, {1, {180, 240}}, {2, {1320, 360, true}}});
  auto zones = timezones::split_document(d, {5, 6});
  ASSERT_TRUE(zones);
  for (const Zone& z : *zones) store(z);
  const std::string signature = timezones::editor_signature(*zones, {5, 6});
  run("INSERT INTO timezone_editors(root,document,slots,signature) VALUES(5,?1,'[5,6]',?2)",
      base::json::dump(timezones::document_json(d, timezones::MemberOrder::record)), signature);
  // A row with unreadable JSON must be passed over without failing the load or hiding the valid
  // row.
  run("INSERT INTO timezone_editors(root,document,slots,signature) VALUES(9,'{not json','[9]','x')");
  auto state = load();
  ASSERT_EQ(state.editors.size(), 1u);
  EXPECT_EQ(state.editors[0].doc, d);  // the overnight period kept as written

  // Edited by other means, the stored document is ignored and the chain joined again by name.
  Zone edited = (*zones)[1];
  // Day 4 was empty, so the chain still qualifies for joining, but its zones no longer match the
  // stored signature.
  edited.days[4] = {10, 20};
  store(edited);
  state = load();
  ASSERT_EQ(state.editors.size(), 1u);
  EXPECT_EQ(state.editors[0].doc.name, "夜班");
  EXPECT_NE(state.editors[0].doc, d);
  EXPECT_EQ(state.editors[0].doc.days[3], (std::vector<Period>{{0, 360}}));  // overnight comes back as two days
  // Loading leaves the ignored rows in place: the outdated one and the unreadable one are both
  // still there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM timezone_editors"), 2);
}

TEST_F(TimezoneState, WholeDayJoinsBackAsUntilMidnight) {
  // Reverses the conversion made on splitting: a stored end of 1439 is shown as 1440. The second
  // zone is needed because a lone zone isn't joined into a document.
  store_all({zone(3, 4, {0, 1439}, {0}, 1), zone(4, 127, {600, 700}, {1}, 1)});
  auto state = load();
  ASSERT_EQ(state.editors.size(), 1u);
  EXPECT_EQ(state.editors[0].doc.days[0], (std::vector<Period>{{0, 1440}}));
}

TEST_F(TimezoneState, HSeriesLimitNamesEveryNumberAboveEleven) {
  store_all({zone(1), zone(5), zone(12), zone(20)});
  // With the flag false there is no limit, even though zones 12 and 20 are stored.
  EXPECT_EQ(timezones::h_series_zone_limit(db, false), std::nullopt);
  EXPECT_EQ(timezones::h_series_zone_limit(db, true),
            "此 H 系列最多支援時段 1～11，設定含 12、20；整套時段未寫入，請調整編號／段數或改選支援的卡機");
  // Retired numbers no longer count, whether reusable is 0 or 1. That leaves zones 1 and 5, both
  // within the limit of 11.
  run("INSERT INTO timezone_retired(idx,reusable) VALUES(12,0),(20,1)");
  EXPECT_EQ(timezones::h_series_zone_limit(db, true), std::nullopt);
}

}  // namespace
