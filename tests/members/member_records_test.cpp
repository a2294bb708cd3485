// The member rows every members read shares, and the share-link lookup behind the public page:
// which conditions make a link dead and what a live one shows.
#include <gtest/gtest.h>

#include "base/json.h"
#include "db/settings.h"
#include "jobs/jobs_fixture.h"
#include "members/member_records.h"
#include "members/member_settings.h"
#include "platform/clock.h"

namespace {

using namespace std::chrono;

// Builds members, their end dates and their share links straight in the database, then reads them
// back through the members module. Passes with a time of day are judged by the pinned noon clock
// and end dates by today, so the two must name the same day.
class MemberRecords : public ::testing::Test {
 public:
  jobs_test::Site site;
  const base::Date today = year{2026} / 3 / 10;

  void SetUp() override {
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 3, 10, 12, 0, 0}); });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // expire_day is a day in March 2026; 0 leaves the member without an end date.
  void add_member(std::uint32_t u, const std::string& name, int expire_day = 0) {
    site.add_person(u, (65000u << 16) + u);
    site.run("UPDATE users SET person_kind='member',name=?1 WHERE user_no=?2", name, u);
    if (expire_day) site.run("UPDATE user_access SET expire_enable=1,expire_y=26,expire_m=3,expire_d=?1 WHERE user_no=?2",
                             expire_day, u);
  }
  // Only the hash of the token is stored, so a lookup has to hash what it is given. The token is
  // returned so that page(link(...)) reads in one go.
  std::string link(std::uint32_t u, const std::string& token) {
    site.run("INSERT INTO member_share_links(token_hash,user_no) VALUES(?1,?2)", members::share_token_hash(token), u);
    return token;
  }
  // Gives "dead" for whichever reason the lookup failed, so a test must change one condition at a
  // time to know the cause.
  std::string page(const std::string& token) {
    auto card = members::member_share_page(site.db, token, today);
    if (!card) return "dead";
    return card->masked_name + "|" + card->validity_text + "|" + std::to_string(card->card_number) + "|" +
           card->group_name;
  }
};

const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST_F(MemberRecords, RowsReadEndDatesAndAccessAsTheCardMachinesWill) {
  add_member(1, "甲", 31);
  add_member(2, "乙");
  // An inactive person reads as access mode 0 although the mode in user_access was not touched.
  site.run("UPDATE users SET employment_status='inactive' WHERE user_no=2");
  add_member(3, "丙");
  // 30 February cannot be a date, so the row is kept with no end date instead of failing the list.
  site.run("UPDATE user_access SET expire_enable=1,expire_y=26,expire_m=2,expire_d=30 WHERE user_no=3");
  site.add_person(4, 99);  // staff
  auto rows = members::list_member_rows(site.db);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].end_date, base::Date{year{2026} / 3 / 31});
  EXPECT_EQ((*rows)[0].access_mode, 1);
  EXPECT_EQ((*rows)[1].access_mode, 0);
  EXPECT_EQ((*rows)[2].end_date, std::nullopt);  // no such day
  EXPECT_EQ(members::find_member_row(site.db, 4).error().text, "#4 不是會員");
}

TEST_F(MemberRecords, ALiveLinkShowsTheMaskedCard) {
  site.run("INSERT INTO access_groups(id,name) VALUES(7,'<健身房>')");
  add_member(1, " 王小明 ", 31);
  site.run("UPDATE user_access SET group_id=7 WHERE user_no=1");
  add_member(2, "李四");
  // No group 999 exists: the link stays alive and the group name is empty.
  site.run("UPDATE user_access SET group_id=999 WHERE user_no=2");
  add_member(3, "陳");
  // The pass ends at 15:30 and the clock stands at noon, so it is still live and the time is shown
  // along with the date.
  site.run("INSERT INTO member_profiles(user_no,valid_until) VALUES(3,'2026-03-10 15:30:00')");
  // Outer blanks are trimmed before masking, and the group name comes back as stored, angle
  // brackets included.
  EXPECT_EQ(page(link(1, kToken)), "王＊明|有效到 2026-03-31|" + std::to_string((65000u << 16) + 1) + "|<健身房>");
  EXPECT_EQ(page(link(2, std::string(32, 'b'))), "李＊|不限期限|" + std::to_string((65000u << 16) + 2) + "|");
  EXPECT_EQ(page(link(3, std::string(32, 'c'))), "陳|有效到 2026-03-10 15:30|" + std::to_string((65000u << 16) + 3) + "|全部門（ALL）");
  EXPECT_EQ(members::masked_member_name("   "), "會員");
  // First and last letters stay and each one between becomes a ＊. Two letters hide the second, a
  // single one stays, and a blank name gives the word for member.
  EXPECT_EQ(members::masked_member_name("abcde"), "a＊＊＊e");
}

TEST_F(MemberRecords, DeadLinks) {
  add_member(1, "王小明", 31);
  link(1, kToken);
  // One digit short, one too many, upper case, and a last letter that is no hex digit.
  for (const std::string bad : {kToken.substr(1), kToken + "0", std::string("0123456789ABCDEF0123456789ABCDEF"),
                                std::string("0123456789abcdef0123456789abcdeg")})
    EXPECT_EQ(page(bad), "dead") << bad;
  // Shows that the link itself works, so the later deaths come from the change made before each.
  EXPECT_NE(page(kToken), "dead");

  // Share links switched off kill every link until switched on again.
  base::json::Value s = members::default_member_settings();
  s.object["share_link"] = false;
  ASSERT_TRUE(db::upsert_app_setting(site.db, members::kMemberSettingsKey, base::json::dump(s)));
  EXPECT_EQ(page(kToken), "dead");
  s.object["share_link"] = true;
  ASSERT_TRUE(db::upsert_app_setting(site.db, members::kMemberSettingsKey, base::json::dump(s)));
  EXPECT_NE(page(kToken), "dead");

  // An hour pass ended a minute ago, though its end date is today.
  site.run("INSERT INTO member_profiles(user_no,valid_until) VALUES(1,'2026-03-10 11:59:00')");
  // The clock is at 12:00 and the pass ended at 11:59, so the time decides although the end date
  // is the 31st.
  EXPECT_EQ(page(kToken), "dead");
  // Each step puts back what the one before it broke, so just one condition is wrong at a time.
  site.run("UPDATE member_profiles SET valid_until=NULL WHERE user_no=1");
  site.run("UPDATE user_access SET expire_d=9 WHERE user_no=1");
  EXPECT_EQ(page(kToken), "dead");  // expired
  // The end date returns to the 31st in the same statement, which leaves mode 0 as the cause.
  site.run("UPDATE user_access SET expire_d=31,mode=0 WHERE user_no=1");
  EXPECT_EQ(page(kToken), "dead");  // revoked
  site.run("UPDATE user_access SET mode=1 WHERE user_no=1");
  site.run("UPDATE users SET card_tag=0 WHERE user_no=1");
  EXPECT_EQ(page(kToken), "dead");  // no card
  site.run("UPDATE users SET card_tag=5 WHERE user_no=1");
  // Returns how many links were revoked; the second call below gives 0, as a link already revoked
  // is not counted again.
  ASSERT_EQ(members::revoke_member_share_links(site.db, 1).value(), 1);
  EXPECT_EQ(page(kToken), "dead");
  EXPECT_EQ(members::revoke_member_share_links(site.db, 1).value(), 0);
}

}  // namespace
