// The validity of a pass by each way of ending it, the texts the console sends, the status
// words and the recycling rule, and the profile writes that the automatic revocation reads.
#include <gtest/gtest.h>

#include "jobs/jobs_fixture.h"
#include "members/validity.h"

namespace {

using members::LocalDateTime;
using namespace std::chrono;

base::Date day(int y, int m, int d) { return year{y} / m / d; }
// A wall-clock moment without a time zone, so results don't depend on where the tests run.
LocalDateTime at(int y, int mo, int d, int h, int mi) { return local_days{day(y, mo, d)} + hours{h} + minutes{mi}; }

struct Row {
  std::string mode, hours, until;
  std::int64_t plan_days, plan_hours;
  std::optional<LocalDateTime> current;
  std::string want;  // "start end [end moment]" or the refusal
};

std::string run(const Row& r, base::Date start, LocalDateTime now) {
  // A text that can't be read is passed on rather than caught here, so the refusals in the table
  // come from compute_validity itself.
  auto v = members::compute_validity({.mode = r.mode,
                                      .hours = members::read_hours_text(r.hours),
                                      .until = members::read_end_text(r.until).moment,
                                      .plan_days = r.plan_days,
                                      .plan_hours = r.plan_hours,
                                      .start = start,
                                      .now = now,
                                      .current_end = r.current});
  if (!v) return v.error().text;
  std::string s = base::format_date(v->start_date) + " " + base::format_date(v->end_date);
  // Passes that end with a whole day have no end moment, so their text stops after the two dates.
  if (v->end_at) s += " " + members::datetime_text(*v->end_at);
  return s;
}

TEST(Validity, EveryWayOfEndingAPass) {
  const LocalDateTime now = at(2026, 3, 10, 22, 30);
  const base::Date start = day(2026, 3, 10);
  // The start day counts, so 3 days from the 10th end on the 12th. Plan hours win over plan days
  // and run from now: 22:30 plus 3 hours is 01:30 on the 11th. Added hours run from the later of
  // now and the current end: an end at 01:30 gives 03:30, but one at 20:00 has passed, so 22:30
  // plus 2 gives 00:30. An end equal to now is refused; the latest one accepted is 366 days ahead
  // to the minute.
  const Row rows[] = {
      {"", "", "", 1, 0, {}, "2026-03-10 2026-03-10"},
      {"plan", "", "", 3, 0, {}, "2026-03-10 2026-03-12"},
      {"plan", "", "", 3, 3, {}, "2026-03-10 2026-03-11 2026-03-11 01:30:00"},
      {"today", "", "", 30, 0, {}, "2026-03-10 2026-03-10"},
      {"hours", " 72h ", "", 1, 0, {}, "2026-03-10 2026-03-13 2026-03-13 22:30:00"},
      {"add_hours", "2", "", 1, 0, at(2026, 3, 11, 1, 30), "2026-03-10 2026-03-11 2026-03-11 03:30:00"},
      {"add_hours", "2", "", 1, 0, at(2026, 3, 10, 20, 0), "2026-03-10 2026-03-11 2026-03-11 00:30:00"},
      {"until", "", "2026-12-01T21:30", 1, 0, {}, "2026-03-10 2026-12-01 2026-12-01 21:30:00"},
      {"until", "", " 2026-12-01 21:30 ", 1, 0, {}, "2026-03-10 2026-12-01 2026-12-01 21:30:00"},
      {"until", "", "2026-12-01", 1, 0, {}, "結束時間格式要 YYYY-MM-DD HH:MM"},
      {"until", "", "2026-03-10 22:30", 1, 0, {}, "結束時間要晚於現在"},
      {"until", "", "2027-03-11 22:30", 1, 0, {}, "2026-03-10 2027-03-11 2027-03-11 22:30:00"},
      {"until", "", "2027-03-11 22:31", 1, 0, {}, "結束時間最多一年內"},
      {"week", "", "", 1, 0, {}, "期限選法無效"},
  };
  for (const Row& r : rows) EXPECT_EQ(run(r, start, now), r.want) << r.mode << " " << r.hours << r.until;
  // 365 days from 1 January end on 31 December because the first day is included. The row's last
  // member stays empty, as run() doesn't read it.
  EXPECT_EQ(run({"plan", "", "", 365, 0, {}, ""}, day(2026, 1, 1), at(2026, 1, 1, 9, 0)), "2026-01-01 2026-12-31");
}

TEST(Validity, HoursAndDateTexts) {
  // A space inside the text is refused, while outer spaces, a plus sign and an h of either case
  // are accepted.
  for (const char* bad : {"0", "73", "-1", "1.5", "", "h", "3 h"})
    EXPECT_EQ(members::parse_hours_text(bad).error().text, "小時要在 1～72") << bad;
  EXPECT_EQ(members::parse_hours_text(" 12H ").value(), 12);
  EXPECT_EQ(members::parse_hours_text("+3").value(), 3);
  EXPECT_EQ(members::parse_date_text("2026/03/01"), day(2026, 3, 1));
  EXPECT_EQ(members::parse_date_text("03-01"), std::nullopt);
  // A well-formed text for a day that doesn't exist gives no date, not a shifted one.
  EXPECT_EQ(members::parse_date_text("2026-02-30"), std::nullopt);
}

TEST(Validity, StatusAndRecycling) {
  using enum members::MemberStatus;
  const base::Date today = day(2026, 3, 8);
  // Revocation wins over an end that is still ahead. Otherwise the days left decide: 14 March is 6
  // days away and counts as expiring, 15 March is 7 days away and is active.
  EXPECT_EQ(members::member_status(0, day(2027, 1, 1), today), revoked);
  EXPECT_EQ(members::member_status(1, day(2026, 3, 7), today), expired);
  EXPECT_EQ(members::member_status(1, today, today), expiring);
  EXPECT_EQ(members::member_status(1, day(2026, 3, 14), today), expiring);
  EXPECT_EQ(members::member_status(1, day(2026, 3, 15), today), active);
  EXPECT_EQ(members::member_status(1, std::nullopt, today), active);

  EXPECT_FALSE(members::member_recyclable(1, day(2026, 3, 1), day(2026, 3, 7), 7));
  // 1 March plus 7 days makes 8 March the first day for recycling. A revoked member needs no wait,
  // even with 365.
  EXPECT_TRUE(members::member_recyclable(1, day(2026, 3, 1), day(2026, 3, 8), 7));
  EXPECT_TRUE(members::member_recyclable(0, day(2027, 3, 1), today, 365));
  EXPECT_TRUE(members::member_recyclable(1, day(2026, 3, 7), today, 0));
  EXPECT_FALSE(members::member_recyclable(1, std::nullopt, today, 0));
}

TEST(Validity, ANewEndClearsTheAutomaticRevocation) {
  jobs_test::Site site;
  site.add_person(5, 1234);
  ASSERT_TRUE(members::set_member_valid_until(site.db, 5, at(2026, 3, 10, 14, 0)));
  // Written after the first call because setting an end clears this column; the second call then
  // has something to clear.
  site.run("UPDATE member_profiles SET auto_revoked_at='2026-03-10 14:00:30' WHERE user_no=5");
  ASSERT_TRUE(members::set_member_valid_until(site.db, 5, at(2026, 3, 11, 9, 0)));
  EXPECT_EQ(site.text("SELECT valid_until||'|'||COALESCE(auto_revoked_at,'-') FROM member_profiles WHERE user_no=5"),
            "2026-03-11 09:00:00|-");
  ASSERT_TRUE(members::set_member_plan(site.db, 5, "month", "月會員"));
  ASSERT_TRUE(members::set_member_valid_until(site.db, 5, std::nullopt));
  EXPECT_EQ(site.text("SELECT plan_id||'|'||COALESCE(valid_until,'-') FROM member_profiles WHERE user_no=5"), "month|-");
}

}  // namespace
