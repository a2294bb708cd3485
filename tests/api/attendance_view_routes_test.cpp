// An employee's own requests, a manager's stage-1 queue and the month report with its grid through
// their handlers: what each shows, for whom, in which order and with which texts, and how a failed
// read is answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api/attendance_view_routes.h"
#include "attendance/list_order.h"
#include "request_routes_fixture.h"

namespace {

using namespace request_test;
using attendance_test::Leave;
using attendance_test::text_of;
using base::json::Value;

// Collects one member from each entry in list order, so that a single comparison covers content,
// order and length.
std::vector<std::string> texts(const Value& list, std::string_view member) {
  std::vector<std::string> out;
  for (const Value& v : list.array) out.push_back(text_of(v, member));
  return out;
}

// ---- own requests ---------------------------------------------------------------------------

class OwnRequests : public RequestRoutesDb {
 protected:
  // Asks as the employee at the given position; the handler gets the person from the caller and
  // not from the query.
  ApiReply own(std::uint32_t user_no = 12) const {
    return employee(user_no).get(api::list_own_requests, "/api/attendance/self/requests");
  }
  // Status is set by hand because a plain Leave{} is an approved one, which the history test
  // relies on.
  Leave pending_leave_of(const std::string& type = "annual") {
    Leave l;
    l.type = type;
    l.status = "pending";
    return l;
  }
};

// The approvers and the number of levels are given even when there is nothing to approve, and the
// lists are empty arrays, not missing members.
TEST_F(OwnRequests, APersonWithoutRequestsSeesEmptyListsAndTheApprovers) {
  const ApiReply r = own();
  ASSERT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"approvers":["主管"],"corrections":[],"leaves":[],"levels":1,"ok":true,"overtime":[],)"
                    R"("pending":[]})");
}

TEST_F(OwnRequests, HistoryIsCappedWhilePendingIsNotAndOnlyPendingOnesCarryTheirStage) {
  // Inserted first, so it has the lowest id and falls outside the 50 newest. It is pending and
  // must still show in the pending list.
  Leave oldest = pending_leave_of("sick");
  const std::int64_t first = leave(12, "2024-01-02", "2024-01-03", oldest);
  for (int i = 0; i < 59; ++i) leave(12, "2024-02-01", "2024-02-01", Leave{});
  const std::int64_t ot = overtime(12, "2024-03-04", "18:00", "20:00", "pending");
  // A quote and a raw line break in the reason test the JSON escaping, and stage 2 picks the
  // waiting text for the last review.
  exec("UPDATE attendance_overtime_requests SET stage=2, reason='趕\"工\n加班' WHERE id=" + std::to_string(ot));
  const std::int64_t fix = correction(12, "2024-03-05", "2024-03-05", "08:57", "in", "rejected");

  const Value v = json(own());
  const Value& leaves = *v.find("leaves");
  ASSERT_EQ(leaves.array.size(), 50u);
  // There are 60 leaves with ids first to first+59. The newest 50 are shown from first+59 down to
  // first+10.
  EXPECT_EQ(text_of(leaves.array.front(), "id"), std::to_string(first + 59));
  EXPECT_EQ(text_of(leaves.array.back(), "id"), std::to_string(first + 10));
  EXPECT_EQ(text_of(leaves.array.front(), "leave_type"), "特休");
  EXPECT_EQ(leaves.array.front().find("stage"), nullptr);  // approved: no approval members
  EXPECT_EQ(leaves.array.front().find("waiting"), nullptr);

  const Value& overtime_list = *v.find("overtime");
  ASSERT_EQ(overtime_list.array.size(), 1u);
  EXPECT_EQ(base::json::dump(overtime_list.array[0]),
            fmt::format(R"({{"created_at":"{}","date":"2024-03-04","end_time":"20:00","id":{},)"
                        R"("reason":"趕\"工\u000a加班","review_note":"","stage":2,"start_time":"18:00",)"
                        R"("status":"pending","waiting":"主管已核准，待考勤人員最後審核"}})",
                        text_of(overtime_list.array[0], "created_at"), ot));
  const Value& corrections = *v.find("corrections");
  ASSERT_EQ(corrections.array.size(), 1u);
  EXPECT_EQ(text_of(corrections.array[0], "id"), std::to_string(fix));
  EXPECT_EQ(text_of(corrections.array[0], "work_date"), "2024-03-05");
  // A rejected correction stays in the history but, no longer waiting for anyone, carries no
  // stage.
  EXPECT_EQ(corrections.array[0].find("stage"), nullptr);

  // Pending: leave first, then overtime, then corrections; the old leave beyond the cap shows.
  const Value& pending = *v.find("pending");
  // The rejected correction is missing here, so only two kinds are left.
  EXPECT_EQ(texts(pending, "kind"), (std::vector<std::string>{"leave", "overtime"}));
  // A leave over several days shows both dates joined by a dash, and the waiting text names the
  // approver in brackets.
  EXPECT_EQ(base::json::dump(pending.array[0]),
            fmt::format(R"({{"date":"2024-01-02–2024-01-03","detail":"病假","id":{},"kind":"leave",)"
                        R"("reason":"事由","stage":1,"waiting":"待主管審核（主管）"}})",
                        first));
  EXPECT_EQ(text_of(pending.array[1], "detail"), "18:00–20:00");
}

TEST_F(OwnRequests, WaitingNamesEveryApproverOrTheStaffWhenThereIsNone) {
  add_person(30, "王");
  add_person(31, "李");
  add_person(14, "周");
  add_person(15, "吳");
  exec("INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(80,'w','x','viewer'),(81,'l','x','viewer')");
  exec("INSERT INTO auth_account_people(account_id,user_no) VALUES(80,30),(81,31)");
  // Both accounts approve position 14 and nobody is named for position 15, which gives one case
  // with two approvers and one with none.
  exec("INSERT INTO approval_people(account_id,user_no,mode) VALUES(80,14,'include'),(81,14,'include')");
  correction(14, "2024-03-05", "2024-03-05", "18:01", "out", "pending");
  correction(15, "2024-03-05", "2024-03-05", "18:01", "out", "pending");

  const Value two = json(own(14));
  // The expected names are those of the people linked to accounts 80 and 81, not the user names
  // "w" and "l".
  EXPECT_EQ(text_of(two, "approvers"), R"(["王","李"])");
  EXPECT_EQ(text_of(two.find("pending")->array.at(0), "waiting"), "待主管審核（王、李）");
  EXPECT_EQ(text_of(two.find("pending")->array.at(0), "detail"), "18:01 下班卡");
  const Value none = json(own(15));
  EXPECT_EQ(text_of(none, "approvers"), "[]");
  // Without an approver there is no manager to wait for, so the request waits for the attendance
  // staff.
  EXPECT_EQ(text_of(none.find("corrections")->array.at(0), "waiting"), "待考勤人員審核");
}

TEST_F(OwnRequests, AnEarlierOccupantsRequestsNeverShow) {
  leave(12, "2024-01-02", "2024-01-02", pending_leave_of());
  // The order matters: the leave is stored while the earlier person holds position 12, and the
  // same number then passes to someone else.
  reuse_position(12);
  const Value v = json(own());
  EXPECT_EQ(text_of(v, "leaves"), "[]");
  EXPECT_EQ(text_of(v, "pending"), "[]");
}

TEST_F(OwnRequests, AnUnlinkedAccountIsRefusedAndAFailedReadIsUnavailable) {
  ApiCaller unlinked = employee();
  // Removes the position from the caller, as for an account tied to no employee.
  unlinked.user_no.reset();
  const ApiReply refused = unlinked.get(api::list_own_requests, "/api/attendance/self/requests");
  EXPECT_EQ(refused.status, "403 Forbidden");
  EXPECT_EQ(msg(refused), "此帳號尚未綁定員工");

  ApiCaller broken = employee();
  broken.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE attendance_corrections")); };
  const ApiReply failed = broken.get(api::list_own_requests, "/api/attendance/self/requests");
  EXPECT_EQ(failed.status, "503 Service Unavailable");
  // The message carries the database's text; only the table name is checked, as the rest of the
  // wording is not this route's.
  EXPECT_NE(msg(failed).find("attendance_corrections"), std::string::npos) << failed.body;
}

// ---- manager queue --------------------------------------------------------------------------

class ManagerQueue : public RequestRoutesDb {
 protected:
  // Asks as the approver unless another caller is given. The caller is copied, so the pointer need
  // only live for the duration of the call.
  ApiReply queue(const std::string& query = "", const ApiCaller* as = nullptr) const {
    const ApiCaller c = as ? *as : approver();
    return c.get(api::list_manager_queue, "/api/attendance/manager/queue" + query);
  }
};

TEST_F(ManagerQueue, AnAccountThatApprovesNobodyGetsAnEmptyFirstPage) {
  correction(12, "2024-03-05", "2024-03-05", "08:57", "in", "pending");
  const ApiCaller nobody = employee();
  // Page 4 is asked for and page 1 comes back. The pending correction of position 12 is not
  // counted, as this account does not approve that person.
  EXPECT_EQ(queue("?page=4", &nobody).body, R"({"ok":true,"rows":[],"total":0,"pending_total":0,"page":1,"page_size":50})");
}

TEST_F(ManagerQueue, RowsShowTheStageOneRequestsOfTheManagedPeopleWithTheirTexts) {
  add_person(14, "外人");
  auto half = Leave{};
  half.status = "pending";
  half.kind = "half_day";
  half.part = "pm";
  const std::int64_t afternoon = leave(12, "2024-03-07", "2024-03-07", half);
  // Copied from the half-day leave, so part is still "pm"; the detail of a leave by hours must not
  // mention it.
  auto hours = half;
  hours.type = "sick";
  hours.kind = "hours";
  hours.start_time = "09:00";
  hours.end_time = "11:00";
  leave(13, "2024-03-06", "2024-03-08", hours);
  // An hours leave without times has no range to show, so its detail is only the word for hours.
  hours.start_time = hours.end_time = "";
  leave(13, "2024-03-09", "2024-03-09", hours);
  const std::int64_t fix = correction(12, "2024-03-05", "2024-03-05", "08:57", "in", "pending");
  const std::int64_t ot = overtime(13, "2024-03-04", "18:00", "20:30", "pending");
  // The quote in the name checks the escaping in the correction row compared below.
  exec("UPDATE users SET name='王\"小明' WHERE user_no=12");
  // Not in the queue: decided, at stage 2, or of a person the account does not approve.
  correction(12, "2024-03-06", "2024-03-06", "08:58", "in", "approved");
  exec("UPDATE attendance_overtime_requests SET stage=2 WHERE id=" +
       std::to_string(overtime(12, "2024-03-04", "18:00", "19:00", "pending")));
  overtime(14, "2024-03-01", "18:00", "19:00", "pending");

  const ApiReply r = queue();
  const Value v = json(r);
  // The five are three leaves, one correction and one overtime. The approved correction, the stage
  // 2 overtime and the request of position 14 are left out of both totals.
  EXPECT_EQ(text_of(v, "total"), "5");
  EXPECT_EQ(text_of(v, "pending_total"), "5");
  const Value& rows = *v.find("rows");
  // Rows are sorted by date across the three kinds, from 4 to 9 March, whatever order they were
  // inserted in.
  EXPECT_EQ(texts(rows, "detail"), (std::vector<std::string>{"18:00–20:30", "08:57 上班卡", "病假 · 09:00–11:00",
                                                              "特休 · 下午半日", "病假 · 時數"}));
  EXPECT_EQ(text_of(rows.array[2], "date"), "2024-03-06–2024-03-08");
  // The members in the queue's own order, the name escaped.
  EXPECT_NE(r.body.find(fmt::format(R"({{"kind":"overtime","id":{},"user_no":13,"name":"李小華","date":"2024-03-04",)"
                        R"("detail":"18:00–20:30","reason":"趕工","month_hours":2.50,"three_month_hours":2.50,)"
                        R"("cap_warning":""}})",
                        ot)),
            std::string::npos)
      << r.body;
  // The closing brace right after the reason shows that a correction carries no hour sums and no
  // cap warning.
  EXPECT_NE(r.body.find(fmt::format(R"({{"kind":"correction","id":{},"user_no":12,"name":"王\"小明","date":"2024-03-05",)"
                        R"("detail":"08:57 上班卡","reason":"忘記打卡"}})",
                        fix)),
            std::string::npos)
      << r.body;
  EXPECT_EQ(text_of(rows.array[3], "id"), std::to_string(afternoon));
}

TEST_F(ManagerQueue, KindAndTextFilterTheRowsButNotThePendingTotal) {
  for (std::uint32_t user_no : {112u, 1203u, 45u}) {
    add_person(user_no, user_no == 45 ? "王大同" : "某人");
    // Each override puts the person under account 50, so that the approver's queue includes their
    // requests.
    exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(" + std::to_string(user_no) + ",50)");
    overtime(user_no, "2024-03-04", "18:00", "19:00", "pending");
  }
  // A percent sign in an employee number lets the search be tried with a character that is a
  // wildcard in SQL LIKE.
  exec("UPDATE users SET emp_id='E%1' WHERE user_no=45");
  overtime(12, "2024-03-04", "18:00", "19:00", "pending");
  correction(12, "2024-03-05", "2024-03-05", "08:57", "in", "pending");
  leave(13, "2024-03-06", "2024-03-06", Leave{"annual", "pending"});

  struct Case {
    std::string query;
    std::vector<std::string> user_nos;
  };
  // Six requests wait: four overtimes on 4 March in the order of insertion, then a correction and
  // a leave. Position 12 has two of them and so appears twice. An unknown kind filters nothing,
  // and "_" finds no one because it too is taken literally.
  const std::vector<Case> cases = {
      {"?kind=overtime&q=%E7%8E%8B", {"45", "12"}},   // 王 in 王大同 and 王小明
      {"?q=12", {"112", "1203", "12", "12"}},          // the position matched as text
      {"?kind=leave&q=", {"13"}},
      {"?kind=bogus", {"112", "1203", "45", "12", "12", "13"}},
      {"?q=%25", {"45"}},                              // "%" typed is a literal percent sign
      {"?q=e%25", {"45"}},                             // ASCII letters match either case
      {"?q=_", {}},
  };
  for (const Case& c : cases) {
    const Value v = json(queue(c.query));
    EXPECT_EQ(texts(*v.find("rows"), "user_no"), c.user_nos) << c.query;
    EXPECT_EQ(text_of(v, "total"), std::to_string(c.user_nos.size())) << c.query;
    // The total follows the filter, while the pending total stays at all six.
    EXPECT_EQ(text_of(v, "pending_total"), "6") << c.query;
  }
}

TEST_F(ManagerQueue, ThePageIsClampedToTheLastAndRaisedFromZero) {
  // 120 corrections at 50 a page make two full pages and a third with 20. The times run from 00:01
  // to 02:00, one for each row.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<120) "
       "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by) "
       "SELECT 12,'2024-03-05','2024-03-05',printf('%02d:%02d',i/60,i%60),'in','r',1 FROM n");
  struct Case {
    std::string page;
    std::string shown;
    std::size_t rows;
  };
  // Page 9 is lowered to 3, and 0, -1 and "x" become 1. "%2B2" is an encoded "+2" and reads as 2;
  // a bare plus would mean a space.
  for (const Case& c : std::vector<Case>{{"9", "3", 20}, {"0", "1", 50}, {"%2B2", "2", 50}, {"-1", "1", 50}, {"x", "1", 50}}) {
    const Value v = json(queue("?page=" + c.page));
    EXPECT_EQ(text_of(v, "page"), c.shown) << c.page;
    EXPECT_EQ(v.find("rows")->array.size(), c.rows) << c.page;
    EXPECT_EQ(text_of(v, "total"), "120");
  }
}

TEST_F(ManagerQueue, AFailedReadAnswersTheFixedServerError) {
  ApiCaller broken = approver();
  broken.before_call = [](api::RequestContext& ctx) { ASSERT_TRUE(ctx.db->exec("DROP TABLE attendance_leave_requests")); };
  const ApiReply r = queue("", &broken);
  EXPECT_EQ(r.status, "500 Internal Server Error");
  // Here the text is fixed and does not name the table, unlike the failed read of an employee's
  // own requests.
  EXPECT_EQ(msg(r), "資料讀取失敗，請稍後重試");
}


// ---- the month report and its grid ----------------------------------------------------------

class AttendanceMonthViews : public RequestRoutesDb {
 protected:
  // 105 more people, 員工101 … 員工205, with one to four punches each in March.
  void add_staff() {
    for (std::uint32_t n = 101; n <= 205; ++n) {
      add_person(n, "員工" + std::to_string(n));
      // The number of punches is n%4+1, each on a day of its own: 101 has two, 103 has four and
      // 104 has one. Punch count and active days therefore agree for these people.
      for (std::uint32_t day = 1; day <= n % 4 + 1; ++day) punch(n, fmt::format("2024-03-{:02}", day), "09:00");
    }
  }
  // Reads the positions from the named list in the answer, which the report calls "rows" and the
  // grid "people". The query is added after the month, so it must be empty or start with "&".
  std::vector<std::string> people(api::Handler handler, const std::string& path, const std::string& query,
                                  const char* list, const ApiCaller& caller) {
    std::vector<std::string> out;
    const Value v = json(caller.get(handler, path + "?month=2024-03" + query));
    const Value* rows = v.find(list);
    EXPECT_TRUE(rows) << path << query;
    // EXPECT lets the function go on, so the missing list has to be tested again before it is
    // used.
    if (rows)
      for (const Value& r : rows->array) out.push_back(text_of(r, "user_no"));
    return out;
  }
  std::vector<std::string> report(const std::string& query, const ApiCaller& caller) {
    return people(api::read_month_report, "/api/attendance/month", query, "rows", caller);
  }
  std::vector<std::string> grid(const std::string& query) {
    return people(api::read_month_grid, "/api/attendance/month-matrix", query, "people", staff());
  }
};

TEST_F(AttendanceMonthViews, TheReportAndItsGridFollowOneOrderAcrossPages) {
  add_staff();
  // Most punches first over both pages; equal counts in the default order, by position.
  std::vector<std::pair<std::string, std::uint32_t>> expected;
  for (std::uint32_t n = 101; n <= 205; ++n) expected.emplace_back(std::to_string(n), n % 4 + 1);
  // The stable sort keeps people with equal counts in the order they were added, which is by
  // position.
  std::ranges::stable_sort(expected, [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> order;
  for (const auto& e : expected) order.push_back(e.first);

  const auto first = report("&sort=punch_count&desc=1&page=1", staff());
  const auto second = report("&sort=punch_count&desc=1&page=2", staff());
  // A page holds 100 people, so the second has the remaining 5.
  ASSERT_EQ(first.size(), 100u);
  std::vector<std::string> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(both, order);

  // The grid shows the same people in the same order, then those without a punch in the month.
  EXPECT_EQ(grid("&sort=punch_count&desc=1&page=1"), first);
  // The grid has three more people than the report, the ones from the fixture who have no punch.
  // They follow the last 5 on page 2, not ordered by position.
  auto rest = second;
  for (const char* none : {"20", "13", "12"}) rest.push_back(none);  // 主管, 李小華, 王小明 by name
  EXPECT_EQ(grid("&sort=punch_count&desc=1&page=2"), rest);

  // A word that is not a header keeps the order by position.
  std::vector<std::string> by_position;
  // With no page asked for, the answer is the first 100 people. The direction is dropped together
  // with the unknown sort word, or the list would start at 205.
  for (std::uint32_t n = 101; n <= 200; ++n) by_position.push_back(std::to_string(n));
  EXPECT_EQ(report("&sort=u.user_no%20DESC&desc=1", staff()), by_position);
}

// A header orders the grid's whole list as the report's pages: the report's people in the
// report's order first, so that each page of the grid holds the table's page of that number, and
// the people without a punch in the month after them, ordered by the same header among themselves.
TEST_F(AttendanceMonthViews, AHeaderOrdersTheGridsWholeListAsTheReportsPages) {
  add_staff();
  // Takes either list as a function and joins its two pages, which is enough for 108 people at 100
  // a page.
  const auto both_pages = [&](const auto& list, const std::string& query) {
    auto out = list(query + "&page=1");
    const auto second = list(query + "&page=2");
    out.insert(out.end(), second.begin(), second.end());
    return out;
  };
  const auto table = [&](const std::string& query) { return report(query, staff()); };
  const auto matrix = [&](const std::string& query) { return grid(query); };
  for (const std::string query : {"&sort=punch_count", "&sort=first_punch_date&desc=1", "&sort=name&desc=1", ""}) {
    const auto rows = both_pages(table, query);
    const auto people = both_pages(matrix, query);
    // Both sizes must hold before the next comparison steps 105 entries into the grid's list.
    ASSERT_EQ(rows.size(), 105u) << query;
    ASSERT_EQ(people.size(), 108u) << query;
    EXPECT_EQ(std::vector<std::string>(people.begin(), people.begin() + 105), rows) << query;
  }
  // Fewest punches first: one punch each (by position) leads, those without any come last.
  const auto fewest = both_pages(matrix, "&sort=punch_count");
  // 104 is the lowest position with n%4 equal to 0 and so leads those with a single punch.
  EXPECT_EQ(fewest.front(), "104");
  // A count of zero would sort first in an ascending order, yet people without punches stay at the
  // end.
  EXPECT_EQ(std::vector<std::string>(fewest.end() - 3, fewest.end()), (std::vector<std::string>{"20", "13", "12"}));
  // By name, reversed: those without a punch also by name among themselves (李 before 主 before
  // 王, by strokes).
  const auto by_name = both_pages(matrix, "&sort=name&desc=1");
  EXPECT_EQ(std::vector<std::string>(by_name.end() - 3, by_name.end()), (std::vector<std::string>{"13", "20", "12"}));
}

// The search field above the table and the grid: "#<position>" finds that one person in both, any
// other text the people whose "<position> <name>" holds it.
TEST_F(AttendanceMonthViews, TheTableAndTheGridFindTheSamePeople) {
  add_staff();
  struct Case {
    std::string q;
    std::vector<std::string> people;
  };
  // "%23" is "#", and "#+102" finds the same person as "#102". The name search gives 200 to 205
  // only: 120 does not match, because in its name a 1 stands between the word and the 20.
  const std::vector<Case> cases{{"%23102", {"102"}},
                                 {"%23%2B102", {"102"}},
                                 {"%E5%93%A1%E5%B7%A520", {"200", "201", "202", "203", "204", "205"}},  // 員工20
                                 {"%23999", {}}};
  for (const Case& c : cases) {
    EXPECT_EQ(report("&q=" + c.q, staff()), c.people) << c.q;
    // The grid also lists people without punches, so it could find more than the report; these
    // searches match none of them.
    EXPECT_EQ(grid("&q=" + c.q), c.people) << c.q;
  }
}

TEST_F(AttendanceMonthViews, TheTeamReportOrdersTheManagersPeople) {
  add_staff();
  // One day for position 12 and three for 13, so the two directions give opposite orders. The 105
  // others have punches too but are not this manager's people and must not appear.
  punch(12, "2024-03-04", "09:00");
  for (const char* day : {"2024-03-04", "2024-03-05", "2024-03-06"}) punch(13, day, "09:00");
  const auto team = [&](const std::string& query) {
    return people(api::read_team_month, "/api/attendance/manager/month", query, "rows", approver());
  };
  EXPECT_EQ(team("&sort=active_days&desc=1"), (std::vector<std::string>{"13", "12"}));
  EXPECT_EQ(team("&sort=active_days"), (std::vector<std::string>{"12", "13"}));
}

TEST_F(AttendanceMonthViews, PendingEntriesSayWhomTheyWaitForAsTheInboxDoes) {
  const auto managed = overtime(12, "2024-03-20", "18:00", "20:00", "pending");
  // Position 20 is the manager of the others and has no approver, so this request goes straight to
  // the attendance staff.
  const auto unassigned = overtime(20, "2024-03-21", "18:00", "20:00", "pending");
  const auto final_stage = overtime(13, "2024-03-22", "18:00", "20:00", "pending");
  exec("UPDATE attendance_overtime_requests SET stage=2 WHERE id=" + std::to_string(final_stage));
  const Value month = json(staff().get(api::read_month_report, "/api/attendance/month?month=2024-03"));
  const Value inbox = json(staff().get(api::list_company_inbox, "/api/attendance/requests/inbox?month=2024-03"));
  auto waiting = [](const Value& list, std::int64_t id) {
    for (const Value& r : list.array)
      if (text_of(r, "id") == std::to_string(id)) return text_of(r, "waiting");
    return std::string("<none>");
  };
  const struct {
    std::int64_t id;
    const char* text;
  } cases[] = {{managed, "待主管審核（主管）"}, {unassigned, "待考勤人員審核"}, {final_stage, "主管已核准，待考勤人員最後審核"}};
  for (const auto& c : cases) {
    // The month report and the inbox are two routes with differently named lists, and both must
    // show the same words for the same request.
    EXPECT_EQ(waiting(*month.find("pending"), c.id), c.text);
    EXPECT_EQ(waiting(*inbox.find("rows"), c.id), c.text);
  }
}

}  // namespace
