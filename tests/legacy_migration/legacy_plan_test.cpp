/*
 * Checks how a legacy import plan is fitted to the people and time zones already in the register,
 * and which lines report what was changed or left out. Some tests build the plan from the
 * fixture's installation; others fill one by hand and pass it to fit_plan_to_register, which edits
 * it in place. A value taken out of a kept row is reported in adjusted, a refused row or part in
 * skipped. Stored rows must be in db before the plan is fitted.
 */
#include "legacy_migration/legacy_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "legacy_migration/migration_fixture.h"

namespace {

using legacy_migration::LegacyImportPlan;

class LegacyPlan : public migration_test::Installation {
 protected:
  // Bypasses the folder scan, so a test controls the exact people table that meets the register.
  LegacyImportPlan fitted(const std::string& people, bool update = false) {
    LegacyImportPlan p;
    p.people_text = people;
    legacy_migration::fit_plan_to_register(db, p, update);
    return p;
  }
  LegacyImportPlan built(const legacy_migration::LegacyScanRequest& r, bool update = false) {
    auto p = legacy_migration::build_legacy_import_plan(db, r, update, reader());
    // A failed build is recorded here and replaced by an empty plan below, so the test goes on
    // without reading a missing value.
    EXPECT_TRUE(p) << p.error().text;
    return p ? std::move(*p) : LegacyImportPlan{};
  }
};

TEST_F(LegacyPlan, ConflictingValuesAreTakenOutAndRefusedRowsDropped) {
  // 65538 is 1 * 65536 + 2, the card written 1:2, which the installation's #1 also carries; the
  // stored holder keeps it.
  person(50, "張五十", "", 65538);
  const auto p = built(table_request());
  EXPECT_EQ(p.adjusted, (std::vector<std::string>{
                            "人員 #1 王一：卡號 1:2 與 #50 張五十 重複，人照常匯入、卡號未帶入",
                            "人員 #2 李二：工號 E001 與 #1 王一 重複，人照常匯入、工號未帶入",
                            "人員 #2 李二：開門密碼與 #1 王一 重複，人照常匯入、密碼未帶入（之後請補設）",
                        }));
  EXPECT_EQ(p.dropped_cards, (std::vector<legacy_migration::LegacyDroppedCard>{{"1:2", 1, 50}}));
  // The lines are shown to people, so the PIN that clashed must not appear in them.
  for (const auto& line : p.adjusted) EXPECT_EQ(line.find("1111"), std::string::npos) << line;
  EXPECT_NE(std::find(p.skipped.begin(), p.skipped.end(), "人員 #3 ：姓名不可空白；這一位略過"), p.skipped.end());
  EXPECT_EQ(p.people_text,
            "\"user_no\",\"name\",\"emp_id\",\"card\",\"pin\",\"door_group\",\"access_mode\"\r\n"
            "\"1\",\"王一\",\"E001\",\"\",\"1111\",\"1\",\"1\"\r\n"
            "\"2\",\"李二\",\"\",\"0:300\",\"\",\"1\",\"1\"\r\n"
            "\"12\",\"陳十二\",\"E012\",\"0:1000\",\"\",\"0\",\"1\"\r\n");
}

TEST_F(LegacyPlan, RegisterClaimsFollowTheWrittenPositions) {
  person(50, "張五十", "W50", 65538, 4321);
  // Create mode: #50 is not written, so it keeps its work number, card and PIN.
  auto p = fitted("user_no,name,emp_id,card,pin\r\n50,張五十,W50,1:2,4321\r\n7,新人,W50,65538,4321\r\n");
  // Row 7 loses three values to the stored #50: work number, PIN and card, since 65538 and 1:2 are
  // the same card.
  EXPECT_EQ(p.adjusted.size(), 3u);
  // Update mode with a new card for #50: its old card is free for #7; the work number and PIN its
  // row repeats stay its own.
  p = fitted("user_no,name,emp_id,card,pin\r\n50,張五十,W50,9:9,4321\r\n7,新人,,1:2,\r\n", true);
  EXPECT_TRUE(p.adjusted.empty()) << p.adjusted.front();
  // A PIN cell "0", empty or unreadable is never a duplicate.
  p = fitted("user_no,name,pin\r\n7,甲,0\r\n8,乙,\r\n9,丙,x\r\n10,丁,0\r\n");
  EXPECT_TRUE(p.adjusted.empty());
}

// The older software keeps a birthday without checking its day; such a person still moves over.
TEST_F(LegacyPlan, APersonWhoseBirthdayIsNoDateIsKept) {
  const auto p = fitted("user_no,name,birthday\r\n7,甲,1990-02-30\r\n8,乙,1985-12-31\r\n");
  // front() is evaluated just when the check fails, so the empty vector of a passing run is never
  // read.
  EXPECT_TRUE(p.skipped.empty()) << p.skipped.front();
  EXPECT_NE(p.people_text.find("1990-02-30"), std::string::npos) << p.people_text;
}

TEST_F(LegacyPlan, ZoneLinksAreChecked) {
  ASSERT_TRUE(db.run("INSERT INTO time_zones(idx,name,holiday_pass,link,level,days) VALUES(20,'',0,0,0,'')"));
  struct Case {
    std::uint8_t number, link;
    const char* skipped;  // null: the zones stay
  };
  for (const Case& c : std::vector<Case>{{3, 3, "701 時段 #03 連結到自身；未套用任何資料（通行時段略過）"},
                                         {4, 9, "701 時段 #04 連結到不存在的時段 #09；請先修正舊系統設定（通行時段略過）"},
                                         {4, 20, nullptr},
                                         {4, 5, nullptr},
                                         {4, 0, nullptr},
                                         {4, 127, nullptr}}) {
    LegacyImportPlan p;
    // Zone 5 is in the plan beside the tested zone, so a link from 4 to 5 resolves inside the
    // plan, while 20 resolves through the stored row.
    p.time_zones = {{.number = c.number, .link = c.link}, {.number = 5}};
    legacy_migration::fit_plan_to_register(db, p, false);
    if (c.skipped) {
      // One bad link empties the whole list, the faultless zone 5 included.
      EXPECT_TRUE(p.time_zones.empty()) << int(c.link);
      EXPECT_EQ(p.skipped, std::vector<std::string>{c.skipped});
    } else {
      EXPECT_EQ(p.time_zones.size(), 2u) << int(c.link);
      EXPECT_TRUE(p.skipped.empty());
    }
  }
}

TEST_F(LegacyPlan, PeopleTablesWithoutRowsOrOneRefusalForAll) {
  EXPECT_TRUE(fitted("user_no,name\r\n").people_text.empty());
  EXPECT_TRUE(fitted("user_no,name\r\n").skipped.empty());
  // The quote is never closed, so no row can be trusted and one line stands for the whole table.
  const auto p = fitted("user_no,name\r\n\"1,王\r\n");
  EXPECT_TRUE(p.people_text.empty());
  EXPECT_EQ(p.skipped, std::vector<std::string>{"人員資料格式無法解析，人員略過"});
}

TEST_F(LegacyPlan, PunchTextWithoutPunchesIsEmptied) {
  LegacyImportPlan p;
  p.punch_text = "date,user_no,time\r\nnot,a,punch\r\n";
  p.days = {"2024-01-05"};
  legacy_migration::fit_plan_to_register(db, p, false);
  EXPECT_TRUE(p.punch_text.empty());
  // The day list goes with the punch text, so no day is announced without punches.
  EXPECT_TRUE(p.days.empty());
}

}  // namespace
