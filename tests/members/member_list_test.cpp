// The members page's visit figures against plain one-statement reports over the same events:
// the list's latest visit, days this month and today, and the range report's days, swipes, first
// and last, on events that mix counted and other codes, range edges and odd time texts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.h"
#include "jobs/jobs_fixture.h"
#include "members/member_list.h"
#include "platform/clock.h"

namespace {

namespace json = base::json;
using namespace std::chrono;

// A macro, because adjacent literals join at compile time and a constant could not be pasted into
// the SQL that way.
#define PASSAGE_CODES "10,11,19,23,28,39,49,59"

// The range report as one grouped statement, ordered as the page shows it.
constexpr const char* kReferenceRangeSql =
    "SELECT u.user_no,COALESCE(u.name,''),COALESCE(mp.plan_name,''),COUNT(DISTINCT substr(e.event_time,1,10)),"
    "COUNT(e.event_time),COALESCE(MIN(e.event_time),''),COALESCE(MAX(e.event_time),'') "
    "FROM users u LEFT JOIN member_profiles mp ON mp.user_no=u.user_no "
    "LEFT JOIN access_events e ON e.user_no=u.user_no AND e.func_code IN (" PASSAGE_CODES ") "
    "AND e.event_time>=?1 AND e.event_time<?2 WHERE u.person_kind='member' GROUP BY u.user_no ORDER BY 4 DESC,u.user_no";

// The list's visit figures of each member, one plain subquery each.
constexpr const char* kReferenceListSql =
    "SELECT u.user_no,"
    "COALESCE((SELECT MAX(event_time) FROM access_events e WHERE e.user_no=u.user_no AND func_code IN (" PASSAGE_CODES
    ")),''),"
    "(SELECT COUNT(DISTINCT substr(event_time,1,10)) FROM access_events e WHERE e.user_no=u.user_no "
    "AND func_code IN (" PASSAGE_CODES ") AND event_time>=?1),"
    "EXISTS(SELECT 1 FROM access_events e WHERE e.user_no=u.user_no AND func_code IN (" PASSAGE_CODES
    ") AND event_time>=?2) "
    "FROM users u WHERE u.person_kind='member' ORDER BY u.user_no";

#undef PASSAGE_CODES

// Seeds six members, one staff person and a set of awkward events, then compares the members
// module's figures with plain SQL over the same rows. Both sides are printed in one format, so a
// difference shows as text.
class MemberVisitFigures : public ::testing::Test {
 public:
  jobs_test::Site site;
  // Must name the same day as the pinned clock in SetUp, since list_members is handed this date.
  const base::Date today = year{2026} / 3 / 10;

  void SetUp() override {
    platform::set_wall_clock_for_tests([] { return platform::from_local({2026, 3, 10, 12, 0, 0}); });
    for (std::uint32_t u = 1; u <= 6; ++u) {
      // The card number is about 4.26 billion: it fits 32 bits unsigned but not signed.
      site.add_person(u, (65000u << 16) + u);
      site.run("UPDATE users SET person_kind='member' WHERE user_no=?1", u);
    }
    site.add_person(7, 77);  // staff: never listed
    // A missing name must come out as empty text, as COALESCE gives it in the reference
    // statements.
    site.run("UPDATE users SET name=NULL WHERE user_no=6");
    site.run("INSERT INTO member_profiles(user_no,plan_id,plan_name) VALUES(1,'month','月會員'),(2,'day','日票')");
    site.run("UPDATE user_access SET expire_enable=1,expire_y=26,expire_m=4,expire_d=1 WHERE user_no=1");
    struct Event {
      std::uint32_t user;
      const char* time;
      int code;
    };
    // Codes 1 and 16 are not in the passage list, so member 5 has no visit at all. Member 2 has
    // two swipes in the same second, which make two swipes but one day. Member 3's odd texts
    // differ in their tenth character, two of them by a multi-byte one: cutting by bytes instead
    // of characters would merge days that substr keeps apart.
    const Event events[] = {
        {1, "2026-03-01 00:00:00", 11}, {1, "2026-03-04 08:00:00", 11}, {1, "2026-03-04 09:00:00", 10},
        {1, "2026-03-04 10:00:00", 59}, {1, "2026-03-05 07:00:00", 19}, {1, "2026-03-05 07:30:00", 16},
        {1, "2026-02-28 23:59:59", 11}, {1, "2026-03-11 00:00:00", 11},  // outside a report up to the 10th
        {2, "2026-03-10 06:00:00", 23}, {2, "2026-03-10 06:00:00", 28}, {2, "2026-03-09 18:00:00", 1},
        {3, "2026-03-05T08:00:00", 11}, {3, "2026-03-05 09:00:00", 39}, {3, "2026-03-0:odd", 49},
        {3, "2026-03-0：甲", 11},       {3, "2026-03-0＃乙", 11},       {3, "2026-03-0：丙", 10},
        {4, "2026-01-15 12:00:00", 11}, {5, "2026-03-10 11:00:00", 16}, {6, "2026-03-08 08:00:00", 11},
        {7, "2026-03-08 08:00:00", 11},
    };
    for (const Event& e : events)
      site.run("INSERT INTO access_events(node,event_time,user_no,func_code) VALUES(1,?1,?2,?3)", e.time, e.user,
               e.code);
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Takes an exclusive end, while range() below takes the last day itself; the cases give both
  // forms.
  std::string reference_range(const std::string& from, const std::string& end) {
    auto rows = site.db.query_rows(kReferenceRangeSql, from, end);
    if (!rows) throw std::runtime_error(rows.error().display());
    std::string out;
    for (const db::Row& r : *rows)
      out += fmt::format("{} {} {} days={} swipes={} {}..{}\n", r[0].i, r[1].s, r[2].s, r[3].i, r[4].i, r[5].s,
                         r[6].s);
    return out;
  }
  // Prints each member in the exact format of reference_range, so the two texts can be compared
  // directly, row order included.
  std::string range(base::Date from, base::Date to) {
    auto v = members::member_visits(site.db, from, to);
    if (!v) throw std::runtime_error(v.error().text);
    std::string out;
    for (const json::Value& m : v->body.find("members")->array)
      out += fmt::format("{} {} {} days={} swipes={} {}..{}\n", *m.find("user_no")->as_int64(), m.find("name")->text,
                         m.find("plan")->text, *m.find("days")->as_int64(), *m.find("swipes")->as_int64(),
                         m.find("first")->text, m.find("last")->text);
    return out;
  }
};

TEST_F(MemberVisitFigures, RangeReportMatchesTheGroupedStatement) {
  struct Case {
    base::Date from, to;
    const char* lower;
    const char* upper;
  };
  // The upper bound is midnight after the last day: a report up to the 10th ends before
  // "2026-03-11 00:00:00", which leaves out member 1's swipe at that instant. The last range holds
  // no event. The statement keeps its event conditions in the join, so members without visits
  // still appear with days=0, and the report must list them too.
  const Case cases[] = {
      {year{2026} / 3 / 1, year{2026} / 3 / 10, "2026-03-01 00:00:00", "2026-03-11 00:00:00"},
      {year{2026} / 3 / 4, year{2026} / 3 / 4, "2026-03-04 00:00:00", "2026-03-05 00:00:00"},
      {year{2025} / 12 / 1, year{2026} / 12 / 1, "2025-12-01 00:00:00", "2026-12-02 00:00:00"},
      {year{2027} / 1 / 1, year{2027} / 1 / 5, "2027-01-01 00:00:00", "2027-01-06 00:00:00"},
  };
  for (const Case& c : cases) {
    const std::string expected = reference_range(c.lower, c.upper);
    EXPECT_EQ(range(c.from, c.to), expected) << c.lower;
  }
  const std::string march = range(year{2026} / 3 / 1, year{2026} / 3 / 10);
  // Worked by hand, so an error shared by both sides would still show. Days are the 1st, 4th and
  // 5th. Swipes are 1 + 3 + 1 = 5, as code 16 at 07:30 does not count and the last visit stays
  // 07:00.
  EXPECT_NE(march.find("1 人員1 月會員 days=3 swipes=5 2026-03-01 00:00:00..2026-03-05 07:00:00"), std::string::npos)
      << march;

  auto v = members::member_visits(site.db, year{2026} / 3 / 1, year{2026} / 3 / 10);
  ASSERT_TRUE(v);
  // Members 1, 2, 3 and 6 came. Member 4's visit was in January and member 5 has just the
  // uncounted code.
  EXPECT_EQ(v->body.find("visited")->as_int64(), 4);
  // Days are summed per member, so one date counts once for each person who came: 3 + 1 + 4 + 1 =
  // 9.
  EXPECT_EQ(v->body.find("visit_days")->as_int64(), site.count(std::string("SELECT SUM(d) FROM (SELECT COUNT(DISTINCT "
                                                                     "substr(e.event_time,1,10)) d FROM users u JOIN "
                                                                     "access_events e ON e.user_no=u.user_no WHERE "
                                                                     "u.person_kind='member' AND e.func_code IN "
                                                                     "(10,11,19,23,28,39,49,59) AND e.event_time>="
                                                                     "'2026-03-01 00:00:00' AND e.event_time<"
                                                                     "'2026-03-11 00:00:00' GROUP BY u.user_no)")));
  // Odd time texts count as their own days, as the statement counts them.
  const json::Array& rows = v->body.find("members")->array;
  // Most days come first, so member 3 with four stands ahead of member 1 with three.
  EXPECT_EQ(rows[0].find("user_no")->as_int64(), 3);
  // The four are 2026-03-05, reached by both the "T" and the space form, and the three tenth
  // characters ":", "：" and "＃".
  EXPECT_EQ(rows[0].find("days")->as_int64(), 4);
  EXPECT_EQ(rows[1].find("expire")->text, "2026-04-01");
}

TEST_F(MemberVisitFigures, ListFiguresMatchPlainSubqueries) {
  // The bounds are the start of the month and the start of today. Neither has an upper end, so
  // member 1's swipe on the 11th counts for both.
  auto rows = site.db.query_rows(kReferenceListSql, "2026-03-01 00:00:00", "2026-03-10 00:00:00");
  ASSERT_TRUE(rows);
  auto list = members::list_members(site.db, "", "", today);
  ASSERT_TRUE(list);
  const json::Array& listed = list->body.find("members")->array;
  // Rows are paired by position, so the sizes must agree before the loop indexes both.
  ASSERT_EQ(listed.size(), rows->size());
  std::vector<std::int64_t> today_ids;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const db::Row& r = (*rows)[i];
    EXPECT_EQ(listed[i].find("user_no")->as_int64(), r[0].i);
    EXPECT_EQ(listed[i].find("last_visit")->text, r[1].s) << r[0].i;
    EXPECT_EQ(listed[i].find("month_visits")->as_int64(), r[2].i) << r[0].i;
    // Ids are gathered in user_no order, so today_visitors has to come in that order to match.
    if (r[3].i) today_ids.push_back(r[0].i);
  }
  std::vector<std::int64_t> visitors;
  for (const json::Value& t : list->body.find("today_visitors")->array) visitors.push_back(*t.find("user_no")->as_int64());
  EXPECT_EQ(visitors, today_ids);
  EXPECT_EQ(visitors, (std::vector<std::int64_t>{1, 2}));  // member 1 has the 11th, member 5 only a refusal
}

}  // namespace
