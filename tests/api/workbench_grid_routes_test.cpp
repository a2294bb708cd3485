// The workbench grid and the daily view over HTTP: paging, the search, the cells (arrangement,
// draft, plan, issues, closed month, older roster) and the period's drafts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "api/workbench_routes.h"
#include "attendance/attendance_fixture.h"
#include "attendance/workbench/workbench_records.h"
#include "base/json.h"
#include "platform/clock.h"
#include "support/api_call.h"

namespace {

using base::json::Value;
using testing_support::ApiCaller;

// The search and department must be form-encoded before they go in; a bare % or # would change the
// meaning of the URL.
constexpr std::string_view kGridTarget = "/api/attendance/workbench/grid?from={}&days={}&q={}&department={}&page={}";
// One shift from minute 480 to 1020, which is 08:00 to 17:00. It is bound as a stored payload and
// never used as a format string, so its braces are single.
constexpr std::string_view kWorkDay =
    R"({"day_type":"work","shifts":[{"name":"日班","segments":[{"start":480,"end":1020}],"breaks":[],"flex":0,)"
    R"("late_grace":0,"early_grace":0,"window":120,"duplicate":2,"devices":[],"color":""}],"note":""})";

// Fixes the clock for each test and turns the grid's JSON answer into values that the tests can
// address by person and day.
class WorkbenchGridRoutes : public attendance_test::AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    const auto t = platform::from_local({2024, 2, 10, 12, 0, 0});
    platform::set_wall_clock_for_tests([t] { return t; });
  }
  // An empty function gives the real clock back; otherwise later tests in the same process would
  // go on living in February 2024.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Sends one request and returns the parsed document. A body that can't be parsed is reported and
  // gives a default Value, on which the lookups of the tests can't work.
  Value grid(const std::string& from, const std::string& days, const std::string& q = "",
             const std::string& department = "", const std::string& page = "1") {
    ApiCaller caller(temp.path());
    auto r = caller.get(api::read_workbench_grid,
                        fmt::format(kGridTarget, from, days, testing_support::form_encode(q),
                                    testing_support::form_encode(department), page));
    EXPECT_EQ(r.status, "200 OK") << r.body;
    auto doc = base::json::parse(r.body);
    EXPECT_TRUE(doc) << r.body;
    return doc ? std::move(*doc) : Value();
  }
  // Keeps the order of the answer, so a comparison checks sorting and paging as well as who is
  // listed. It expects a complete grid, as the lookups aren't checked.
  static std::vector<std::int64_t> user_nos(const Value& g) {
    std::vector<std::int64_t> out;
    for (const Value& p : g.find("people")->array) out.push_back(*p.find("user_no")->as_int64());
    return out;
  }
  // Both indexes are positions in the answer, not user numbers or dates. The reference points into
  // the grid, so that must be a named value that outlives it; an index past the end throws.
  static const Value& cell(const Value& g, std::size_t person, std::size_t day) {
    return g.find("people")->array.at(person).find("days")->array.at(day);
  }
  // Stores the bare close record with a placeholder snapshot and hash, enough for the grid to show
  // the month as closed.
  void close_month(const char* month) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                       "closed_by) VALUES(?1,1,'closed','{}','x',1)",
                       month));
  }
};

TEST_F(WorkbenchGridRoutes, PagesOfFiftyClampedToTheLastPage) {
  // Zero-padded names make name order equal number order, so the first row of a page can be told
  // from its number: page 2 starts at 51.
  for (std::uint32_t u = 1; u <= 120; ++u) add_person(u, fmt::format("P{:03}", u));
  struct Case {
    const char* page;
    std::int64_t answered;
    std::size_t rows;
    std::int64_t first;
  };
  // With 120 people there are three pages, the last holding 20 from number 101. Page 9 is answered
  // as page 3, while 0 and the unreadable x are answered as page 1.
  for (const Case& c : std::vector<Case>{{"0", 1, 50, 1}, {"1", 1, 50, 1}, {"2", 2, 50, 51}, {"3", 3, 20, 101},
                                          {"9", 3, 20, 101}, {"x", 1, 50, 1}}) {
    SCOPED_TRACE(c.page);
    const Value g = grid("2024-03-04", "1", "", "", c.page);
    EXPECT_EQ(*g.find("total")->as_int64(), 120);
    EXPECT_EQ(*g.find("page")->as_int64(), c.answered);
    EXPECT_EQ(*g.find("page_size")->as_int64(), 50);
    const auto users = user_nos(g);
    ASSERT_EQ(users.size(), c.rows);
    EXPECT_EQ(users.front(), c.first);
  }
  // Nobody matches: one empty page, the rest still filled.
  const Value none = grid("2024-03-04", "1", "nobody");
  EXPECT_EQ(base::json::dump(*none.find("people")), "[]");
  EXPECT_EQ(*none.find("page")->as_int64(), 1);
  EXPECT_EQ(*none.find("total")->as_int64(), 0);
  EXPECT_EQ(base::json::dump(*none.find("departments")), R"(["未分部門"])");
  EXPECT_EQ(*none.find("revision")->as_int64(), 0);
}

TEST_F(WorkbenchGridRoutes, RefusesBadPeriods) {
  ApiCaller caller(temp.path());
  struct Case {
    const char* query;
    const char* msg;
  };
  // Both ends of the limit are tried from outside, 0 and 32; text and a missing value get the same
  // message. The last case has good days but a date without zero padding, and its empty message
  // means that the wording isn't compared.
  for (const Case& c : std::vector<Case>{{"from=2024-03-01&days=0", "日期範圍需為 1～31 天"},
                                          {"from=2024-03-01&days=32", "日期範圍需為 1～31 天"},
                                          {"from=2024-03-01&days=abc", "日期範圍需為 1～31 天"},
                                          {"from=2024-03-01", "日期範圍需為 1～31 天"},
                                          {"from=2024-2-1&days=7", ""}}) {
    SCOPED_TRACE(c.query);
    auto r = caller.get(api::read_workbench_grid, std::string("/api/attendance/workbench/grid?") + c.query);
    EXPECT_EQ(r.status, "400 Bad Request");
    EXPECT_TRUE(r.body.starts_with(R"({"ok":false,"msg":")")) << r.body;
    if (*c.msg) EXPECT_NE(r.body.find(c.msg), std::string::npos) << r.body;
  }
}

TEST_F(WorkbenchGridRoutes, SearchMatchesTheTypedTextLiterally) {
  // The people are chosen so that 12 occurs as a whole user number, inside a name, inside an
  // employee id and inside a longer user number.
  add_person(12, "Ada");
  add_person(5, "Bo12");
  add_person(7, "Cy");
  exec("UPDATE users SET emp_id='E120' WHERE user_no=7");
  add_person(112, "Di");
  add_person(8, "50%off");
  add_person(9, "a_b");
  add_person(10, "axb");
  add_person(11, "Ed12");  // gone before the grid's first date
  // The name would match "12", but the employment ended on 1 March and the grid starts on 4 March,
  // so this person is in no result.
  exec("UPDATE users SET employment_end='2024-03-01' WHERE user_no=11");
  const auto future_leaver = add_person(13, "Fa");
  // An empty end date counts as no end: this person stays in the unfiltered list.
  exec("UPDATE users SET employment_end='' WHERE user_no=13");
  exec("INSERT INTO hr_departments(id,name) VALUES(1,'研發部')");
  // The one person with a department; everybody else falls under the label for people without one.
  ASSERT_TRUE(db.run("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(?1,1,'2024-01-01')",
                     future_leaver));
  struct Case {
    const char* q;
    const char* department;
    std::vector<std::int64_t> users;  // in name order
  };
  // A plain 12 matches a user number only as a whole, so 112 is left out, but matches anywhere in
  // a name or employee id. With # only the number counts. The percent sign and underscore are
  // ordinary characters: "_" finds a_b and not axb. Names sort by byte, with digits before
  // capitals and capitals before small letters, which puts 50%off first and a_b after Fa.
  const std::vector<Case> cases = {
      {"#12", "", {12}},
      {"12", "", {12, 5, 7}},
      {"%", "", {8}},
      {"_", "", {9}},
      {"", "研發部", {13}},
      {"", "未分部門", {8, 12, 5, 7, 112, 9, 10}},
      {"", "", {8, 12, 5, 7, 112, 13, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.q) + "/" + c.department);
    EXPECT_EQ(user_nos(grid("2024-03-04", "1", c.q, c.department)), c.users);
  }
}

TEST_F(WorkbenchGridRoutes, CellsShowWhatDecidesEachDate) {
  const auto ada = add_person(1, "Ada");  // older roster only
  const auto bo = add_person(2, "Bo");    // nothing at all, drafts on both sides of a closed month
  const auto cy = add_person(3, "Cy");    // a plan and a published day
  exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute) VALUES(1,'日班',480,1020)");
  exec("INSERT INTO attendance_rosters(id,name) VALUES(1,'標準')");
  // Weekdays 3, 4 and 5 are Wednesday to Friday, the three dates that the grid below asks for.
  exec("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id) VALUES(1,3,1),(1,4,1),(1,5,1)");
  ASSERT_TRUE(db.run("INSERT INTO attendance_assignments(person_id,roster_id,starts_on) VALUES(?1,1,'2024-01-01')", ada));
  // Seven rest days, so any work shown for this person must come from somewhere other than the
  // plan.
  const attendance::Plan plan{"休", "fixed", std::vector<attendance::Arrangement>(7, {"rest", {}, ""}), "", "follow"};
  // The id is set by hand because the assignment below and the expected plan_id both refer to 4.
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_versions(id,family,kind,name,payload,created_by) VALUES(4,4,'plan',?1,?2,1)",
                     plan.name, attendance::write_plan_payload(plan)));
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                     "VALUES(?1,4,'2024-02-01',NULL,1)",
                     cy));
  // Falls on a rest day of the plan, which shows that a published day outranks the plan.
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                     "VALUES(?1,'2024-03-01',?2,'調整',1)",
                     cy, std::string(kWorkDay)));
  // One draft lies in the month about to be closed and one in the open month. The second holds no
  // arrangement, only the wish to inherit.
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) VALUES"
                     "(?1,'2024-02-29',?2,1),(?1,'2024-03-01','{\"inherit\":true}',1)",
                     bo, std::string(kWorkDay)));
  close_month("2024-02");

  // Wednesday 28 February to Friday 1 March.
  const Value g = grid("2024-02-28", "3");
  // Fixes the row positions used from here on: 0 is Ada, 1 is Bo and 2 is Cy.
  ASSERT_EQ(user_nos(g), (std::vector<std::int64_t>{1, 2, 3}));

  const Value& legacy = cell(g, 0, 0);
  // The older roster supplies the work day, yet the source text still says that no new roster is
  // assigned; the legacy flag is what tells this cell from Bo's empty one.
  EXPECT_EQ(legacy.find("legacy")->boolean, true);
  EXPECT_EQ(legacy.find("source")->text, "尚未指派新班表");
  EXPECT_EQ(legacy.find("arrangement")->find("day_type")->text, "work");
  EXPECT_EQ(legacy.find("closed")->boolean, true);

  const Value& nothing = cell(g, 1, 0);
  // Null, not absent: the key is there even when nothing decides the date.
  EXPECT_TRUE(nothing.find("arrangement")->is_null());
  EXPECT_EQ(nothing.find("legacy")->boolean, false);
  EXPECT_EQ(nothing.find("source")->text, "尚未指派新班表");
  EXPECT_TRUE(nothing.find("plan_id")->is_null());
  // A closed month's draft still shows in its cell, but not among the period's drafts.
  EXPECT_EQ(cell(g, 1, 1).find("draft")->find("day_type")->text, "work");
  // Bo has two drafts but the list and the count hold one, because 29 February belongs to the
  // closed month.
  EXPECT_EQ(base::json::dump(*g.find("period_drafts")), R"([{"date":"2024-03-01","draft":{"inherit":true},"user_no":2}])");
  EXPECT_EQ(*g.find("draft_count")->as_int64(), 1);
  EXPECT_EQ(cell(g, 1, 2).find("closed")->boolean, false);

  const Value& planned = cell(g, 2, 0);
  EXPECT_EQ(*planned.find("plan_id")->as_int64(), 4);
  EXPECT_EQ(planned.find("arrangement")->find("day_type")->text, "rest");
  EXPECT_EQ(planned.find("legacy")->boolean, false);
  // The same person shows the plan's rest day on 28 February and the published work day on 1
  // March.
  EXPECT_EQ(cell(g, 2, 2).find("source")->text, "個人日期安排");
  EXPECT_EQ(cell(g, 2, 2).find("arrangement")->find("day_type")->text, "work");
  EXPECT_TRUE(cell(g, 2, 0).find("draft")->is_null());
}

TEST_F(WorkbenchGridRoutes, IssuesLandOnTheirDateWithDraftsCounted) {
  const auto ada = add_person(1, "Ada");
  std::string values;
  // Builds seven value rows for one statement, 1 to 7 April. Each reuses parameters 1 and 2, so
  // the person and payload are bound once.
  for (int d = 1; d <= 7; ++d)
    values += fmt::format("{}(?1,'2024-04-0{}',?2,1)", d > 1 ? "," : "", d);
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) VALUES" + values, ada,
                     std::string(kWorkDay)));
  // Nothing has been published, so whatever issues appear come from the drafts alone.
  const Value g = grid("2024-04-01", "7");
  std::int64_t in_cells = 0;
  std::vector<std::string> kinds;
  for (const Value& c : g.find("people")->array.at(0).find("days")->array) {
    in_cells += static_cast<std::int64_t>(c.find("issues")->array.size());
    for (const Value& i : c.find("issues")->array) kinds.push_back(i.find("kind")->text);
  }
  // Without this, the equality below would also hold for a grid with no issues at all, as 0 equals
  // 0.
  EXPECT_GT(in_cells, 0);
  // With one person on one page, the sum over the cells covers the whole count, so no issue may be
  // counted without landing on a date.
  EXPECT_EQ(*g.find("compliance_count")->as_int64(), in_cells);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "consecutive"), kinds.end());
  EXPECT_EQ(*g.find("draft_count")->as_int64(), 7);
}

TEST_F(WorkbenchGridRoutes, TheDailyViewIsTheDayBoard) {
  add_person(1, "Ada");
  ApiCaller caller(temp.path());
  auto r = caller.get(api::read_workbench_daily, "/api/attendance/workbench/daily?date=2024-02-09");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  auto doc = base::json::parse(r.body);
  ASSERT_TRUE(doc) << r.body;
  EXPECT_NE(doc->find("rows"), nullptr) << r.body;
  // Month 13 is well formed as text but no real date, and is refused rather than carried over into
  // the next year.
  auto bad = caller.get(api::read_workbench_daily, "/api/attendance/workbench/daily?date=2024-13-01");
  EXPECT_EQ(bad.status, "400 Bad Request") << bad.body;
}

}  // namespace
