// The monthly punch report: month texts, the day cutoff at both ends of the month, which punches
// count where, the filter and paging of person rows, and the capped, text-sorted pending entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "http/answers.h"
#include "support/answer_text.h"
#include "attendance/day/evaluation_cache.h"
#include "attendance/day/month_report.h"
#include "attendance/attendance_fixture.h"
#include "base/json.h"
#include "db/settings.h"

namespace {

using attendance_test::AttendanceDb;
using base::json::Value;

// The helpers chain: text() renders the report as bytes, report() parses those bytes, and of() and
// user_nos() read values out of the parsed tree. Checks on member order or escaping therefore
// search text(), while checks on single values go through report().
class MonthReport : public AttendanceDb {
 protected:
  // A position of std::nullopt is stored as NULL, which makes the punch an orphan. ASSERT_TRUE
  // leaves just this helper when an insert fails: the test is marked as failed, but its body goes
  // on.
  void punch(std::optional<std::uint32_t> user_no, const std::string& date, const std::string& time) {
    ASSERT_TRUE(db.run("INSERT INTO punches(user_no,date,time,source) VALUES(?1,?2,?3,'dev')", user_no, date, time));
  }
  // The answer as written, members in its own order.
  std::string text(const std::string& month = "2024-03", const std::string& filter = "", std::uint64_t page = 1,
                   std::optional<std::int64_t> scope = std::nullopt) {
    // Calls the report itself rather than serve_attendance_month, because the scope is an argument
    // here.
    auto r = testing_support::answer_text(attendance::attendance_month_report(db, month, filter, page, scope));
    EXPECT_TRUE(r) << r.error().text;
    // A refused report has already been recorded as a failure; the empty object still parses, so
    // of() then answers "<missing>" for its paths.
    return r ? *r : "{}";
  }
  Value report(const std::string& month = "2024-03", const std::string& filter = "", std::uint64_t page = 1,
               std::optional<std::int64_t> scope = std::nullopt) {
    auto v = base::json::parse(text(month, filter, page, scope));
    return v ? *v : Value{};
  }
  // Follows a dotted path through nested objects. For "summary.raw_punches" the first pass finds
  // "summary" and cuts eight characters, the second finds "raw_punches" and stops. Strings come
  // back bare and other values as JSON text, so a count compares as "6" and an empty list as "[]".
  // A step that is not found ends the walk with "<missing>".
  static std::string of(const Value& v, std::string_view path) {
    const Value* at = &v;
    for (std::string_view rest = path; at;) {
      const auto dot = rest.find('.');
      at = at->find(rest.substr(0, dot));
      // Has to leave before the cut below: npos + 1 wraps to 0, so nothing would be removed and
      // the last name would be looked up again inside its own value.
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
    return !at ? "<missing>" : at->is_string() ? at->text : base::json::dump(*at);
  }
  // Keeps the order of the report's rows, so comparisons also check the sorting. The value must
  // have a "rows" member.
  std::vector<std::string> user_nos(const Value& v) {
    std::vector<std::string> out;
    for (const Value& r : v.find("rows")->array) out.push_back(of(r, "user_no"));
    return out;
  }
};

TEST_F(MonthReport, OnlyAWholeYearMonthTextIsAccepted) {
  // A missing zero, a month past 12, a wrong separator, nothing at all, a letter for a digit, and
  // a full date.
  for (const char* bad : {"2024-3", "2024-13", "2024/03", "", "2024-1x", "2024-03-01"}) {
    auto r = attendance::serve_attendance_month(db, bad, "", 1);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text, "月份格式無效，請使用 YYYY-MM") << bad;
  }
  // 2024 is a leap year, so the last day has to be worked out from the calendar.
  const Value feb = report("2024-02");
  EXPECT_EQ(of(feb, "from") + " " + of(feb, "to"), "2024-02-01 2024-02-29");
}

TEST_F(MonthReport, PunchesCountByAttendanceDayAndByWhoPunched) {
  add_person(7, "甲");
  add_person(8, "乙", "inactive");
  add_person(9, "會員");
  exec("UPDATE users SET person_kind='member' WHERE user_no=9");
  punch(7, "2024-03-01", "03:00");  // belongs to 29 February
  punch(7, "2024-03-01", "09:00");
  punch(7, "2024-03-01", "18:00");
  punch(7, "2024-04-01", "03:59");  // still 31 March, and the last punch, shown on its own date
  punch(7, "2024-04-01", "04:00");  // April
  punch(std::nullopt, "2024-03-10", "08:00");
  punch(8, "2024-03-10", "08:00");
  punch(9, "2024-03-10", "08:00");  // members are not read at all
  punch(55, "2024-03-10", "08:00"); // a position nobody holds

  // The six raw punches are three of person 7, the one without a position, the one of inactive 8
  // and the one of unheld 55. Just person 7 makes a row, and a position nobody holds is not an
  // orphan: that count is for punches with no position. The active days are 1 and 31 March,
  // although the last punch shows 1 April.
  const std::string v = text();
  EXPECT_NE(v.find(R"("summary":{"raw_punches":6,"people_with_punches":1,"orphan_punches":1,"pending_corrections":0,)"
                              R"("pending_overtime":0,"pending_leave":0,"pending_total":0},"total":1,"page":1,"page_size":100,)"
                   R"("rows":[{"user_no":7,"name":"甲","punch_count":3,"active_days":2,)"
                           R"("first_punch_date":"2024-03-01","last_punch_date":"2024-04-01"}],"pending":[]})"),
            std::string::npos)
      << v;

  ASSERT_TRUE(db::upsert_app_setting(db, "attendance_day_cutoff", "04:00"));  // 04:00 now belongs to 31 March
  // Three becomes four through the 04:00 punch of 1 April; the 03:00 punch of 1 March stays in
  // February under either cutoff.
  EXPECT_NE(text().find(R"("punch_count":4)"), std::string::npos);

  // Scoped to an account that approves 7: the orphan punch is in neither count.
  exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(50,'m','x','viewer')");
  // The override is what ties account 50 to person 7, and the scope below follows it.
  exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(7,50)");
  const Value scoped = report("2024-03", "", 1, 50);
  EXPECT_EQ(of(scoped, "summary.raw_punches"), "4");
  EXPECT_EQ(of(scoped, "summary.orphan_punches"), "0");
  EXPECT_EQ(user_nos(scoped), std::vector<std::string>{"7"});
  // An account that approves nobody gets an empty list, not the unscoped report.
  EXPECT_EQ(user_nos(report("2024-03", "", 1, 999)), std::vector<std::string>{});
}

TEST_F(MonthReport, ABadStoredDateFailsTheWholeReport) {
  // Nobody holds position 7 in this test, so the refusal comes from the date alone. As text this
  // date sorts after "2024-03-31" and before "2024-04-01".
  punch(7, "2024-03-5", "08:00");
  auto r = attendance::serve_attendance_month(db, "2024-03", "", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "日期格式請使用 YYYY-MM-DD");
}

TEST_F(MonthReport, PersonRowsFilterAndPageInUserPositionOrder) {
  // Creates positions 999 down to 750, so ascending rows cannot simply be the order of insertion.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) "
       "INSERT INTO users(user_no,name) SELECT 1000-i,'x' FROM n");
  // Runs before person 12 is added, who therefore has just the one punch below.
  exec("INSERT INTO punches(user_no,date,time) SELECT user_no,'2024-03-05','08:00' FROM users");
  add_person(12, "abc Lee");
  punch(12, "2024-03-06", "08:00");

  // With 251 people at 100 a page, page 1 holds 12 and 750 to 848, page 2 holds 849 to 948, and
  // page 3 the remaining 51 from 949. Page 0 is read as the first page and page 9 as the last.
  const struct {
    std::uint64_t page;
    std::string shown, first, count;
  } pages[] = {{0, "1", "12", "100"}, {1, "1", "12", "100"}, {3, "3", "949", "51"}, {9, "3", "949", "51"}};
  for (const auto& p : pages) {
    const Value v = report("2024-03", "", p.page);
    EXPECT_EQ(of(v, "page"), p.shown) << p.page;
    EXPECT_EQ(of(v, "total"), "251");
    EXPECT_EQ(user_nos(v).front(), p.first) << p.page;
    EXPECT_EQ(std::to_string(user_nos(v).size()), p.count) << p.page;
  }
  // The search text is trimmed and matched without regard to case.
  EXPECT_EQ(user_nos(report("2024-03", "  ABC ")), std::vector<std::string>{"12"});
  // The position is matched as text.
  EXPECT_EQ(user_nos(report("2024-03", "12")), (std::vector<std::string>{"12", "812", "912"}));
  EXPECT_EQ(user_nos(report("2024-03", "2")).front(), "12");
  // With no rows at all, any requested page falls back to page 1.
  const Value none = report("2024-04", "", 5);
  EXPECT_EQ(of(none, "page") + of(none, "rows"), "1[]");
}

// The month's counts are kept between reports for every connection of the file and always equal
// a fresh count after any change another connection makes.
TEST_F(MonthReport, KeptCountsEqualAFreshCountAfterEveryKindOfChange) {
  add_person(7, "甲");
  add_person(8, "乙");
  punch(7, "2024-03-05", "09:00");
  punch(8, "2024-03-06", "09:00");
  auto other = schema::open_db(temp.path());
  ASSERT_TRUE(other);
  // The switch takes no connection, so it also governs `other`. It must be turned on again, or the
  // loop below would compare two fresh counts.
  const auto fresh = [&] {
    attendance::set_kept_days_enabled_for_tests(false);
    const std::string t = text();
    attendance::set_kept_days_enabled_for_tests(true);
    return t;
  };
  // Fills the kept counts before the first change, so that even this change meets counts that are
  // already out of date.
  ASSERT_TRUE(attendance::serve_attendance_month(*other, "2024-03", "", 1));
  // The changes build on each other, so their order matters. Person 8's punch first gets the time
  // 03:00; only because of that does its later move to 1 April still fall on 31 March. The removal
  // takes the punch added by the first change.
  const std::vector<std::pair<const char*, const char*>> changes = {
      {"a new punch", "INSERT INTO punches(user_no,date,time) VALUES(7,'2024-03-07','09:00')"},
      {"a punch moved before the cutoff", "UPDATE punches SET time='03:00' WHERE user_no=8"},
      {"a punch of the month after taken back", "UPDATE punches SET date='2024-04-01' WHERE user_no=8"},
      {"a renamed person", "UPDATE users SET name='丙' WHERE user_no=7"},
      {"a person who left", "UPDATE users SET employment_status='inactive' WHERE user_no=7"},
      {"the newest punch removed", "DELETE FROM punches WHERE rowid=(SELECT MAX(rowid) FROM punches)"},
      {"a punch in its place", "INSERT INTO punches(user_no,date,time) VALUES(8,'2024-03-20','09:00')"},
      {"the cutoff", "INSERT OR REPLACE INTO app_settings(key,value) VALUES('attendance_day_cutoff','10:00')"},
  };
  for (const auto& [what, sql] : changes) {
    exec(sql);
    // Read before fresh() switches the keeping off, on a connection other than the one fresh()
    // reads through.
    auto kept = testing_support::answer_text(attendance::serve_attendance_month(*other, "2024-03", "", 1));
    ASSERT_TRUE(kept) << what;
    EXPECT_EQ(*kept, fresh()) << what;
  }
}

TEST_F(MonthReport, PendingEntriesAreCappedPerKindAndSortedAsText) {
  // The quote in the name must come out escaped in the answer.
  add_person(7, "甲\"乙");
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<350) "
       "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by) "
       "SELECT 7,'2024-03-05','2024-03-05',printf('%02d:%02d',i/60,i%60),'in','r',1 FROM n");
  // The work dates follow from id % 9 + 1: 1 March for 9, and 2 March for both 10 and 100.
  for (int id : {9, 10, 100})
    ASSERT_TRUE(db.run("INSERT INTO attendance_overtime_requests(id,user_no,work_date,start_time,end_time,reason,"
                       "requested_by) VALUES(?1,7,'2024-03-0' || ?2,'18:00','20:00','趕工',1)",
                       id, id % 9 + 1));
  // Starts in February and touches March with its last day alone, which is enough for it to be
  // listed.
  exec("INSERT INTO attendance_leave_requests(id,user_no,start_date,end_date,leave_type,reason,requested_by,"
       "duration_kind,part) VALUES(5,7,'2024-02-28','2024-03-01','annual','家',1,'half_day','pm')");
  // Already approved, so it must show up in neither the counts nor the list.
  exec("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,requested_by,status) "
       "VALUES(7,'2024-03-06','18:00','20:00','已核',1,'approved')");

  const Value v = report();
  EXPECT_EQ(of(v, "summary.pending_corrections"), "350");
  // 350 corrections, 3 overtime requests and 1 leave. The counts cover everything waiting, even
  // what the list leaves out.
  EXPECT_EQ(of(v, "summary.pending_total"), "354");
  const auto& pending = v.find("pending")->array;
  // The corrections stop at 300, and the 3 overtime requests and 1 leave are added in full: 300 +
  // 3 + 1.
  ASSERT_EQ(pending.size(), 304u);
  std::vector<std::string> head;
  for (std::size_t i = 0; i < 4; ++i) head.push_back(of(pending[i], "id"));
  // Ids compare as text, so "10" and "100" precede "9". The three overtime entries come first,
  // followed by the first correction, whose id is 1.
  EXPECT_EQ(head, (std::vector<std::string>{"10", "100", "9", "1"}));
  EXPECT_EQ(of(pending.back(), "kind"), "請假");
  const std::string body = *testing_support::answer_text(attendance::serve_attendance_month(db, "2024-03", "", 1));
  // The closing brackets in the searched text pin this entry to the very end of the answer. A
  // leave shows its whole range as date but its first day as work_date.
  EXPECT_NE(body.find(R"({"kind":"請假","kind_code":"leave","id":5,"user_no":7,"name":"甲\"乙",)"
                      R"("date":"2024-02-28–2024-03-01","work_date":"2024-02-28","stage":1,)"
                      R"("detail":"特休 · 下午半日","reason":"家","waiting":"待考勤人員審核"}]})"),
            std::string::npos)
      << body.substr(body.size() - 300);
  EXPECT_NE(body.find(R"("kind":"補登","kind_code":"correction")"), std::string::npos);
}

// A search narrows every count and list to the people it keeps: from the day board to one
// person's month, the counts above the table and the pending requests are that person's.
TEST_F(MonthReport, ASearchCountsOnlyThePeopleItKeeps) {
  add_person(7, "Amy");
  add_person(8, "Bob");
  add_person(9, "Amos");  // punches nothing, but has a request waiting
  punch(7, "2024-03-04", "08:00");
  punch(7, "2024-03-04", "17:00");
  punch(8, "2024-03-04", "08:00");
  punch(std::nullopt, "2024-03-04", "08:00");
  // Person 8 appears twice to get two requests, which tells a count of requests from a count of
  // people.
  for (int user_no : {7, 8, 8, 9})
    ASSERT_TRUE(db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,"
                       "requested_by) VALUES(?1,'2024-03-05','18:00','20:00','趕工',1)",
                       user_no));
  // For " am", Amy gives two punches and one person, while Amos adds just a request, hence "2 1 0
  // 2 2 2". The orphan punch belongs to nobody, so any search drops it. A search that matches no
  // one gives zeros, not the full report.
  const struct {
    const char* filter;
    const char* counts;  // raw, people, orphans, pending overtime, pending total, entries
    std::vector<std::string> waiting;
  } cases[] = {
      {"", "4 2 1 4 4 4", {"7", "8", "8", "9"}},
      {"#8", "1 1 0 2 2 2", {"8", "8"}},
      {" am", "2 1 0 2 2 2", {"7", "9"}},  // Amy and Amos, whether or not they punched
      {"#99", "0 0 0 0 0 0", {}},
  };
  for (const auto& c : cases) {
    const Value v = report("2024-03", c.filter);
    const auto& pending = v.find("pending")->array;
    EXPECT_EQ(fmt::format("{} {} {} {} {} {}", of(v, "summary.raw_punches"), of(v, "summary.people_with_punches"),
                          of(v, "summary.orphan_punches"), of(v, "summary.pending_overtime"),
                          of(v, "summary.pending_total"), pending.size()),
              c.counts)
        << c.filter;
    std::vector<std::string> waiting;
    for (const Value& p : pending) waiting.push_back(of(p, "user_no"));
    // Sorted because this test is about whose entries remain, not about their order.
    std::ranges::sort(waiting);
    EXPECT_EQ(waiting, c.waiting) << c.filter;
  }
  // The scoped report narrows by the search the same way.
  EXPECT_EQ(of(report("2024-03", "#8", 1, 999), "summary.pending_total"), "0");
}

}  // namespace
