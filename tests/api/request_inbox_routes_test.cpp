// The attendance staff's company inbox through its handler: the counts over everything pending,
// the month, kind, stage and text filters, the order, paging, the stage-1 approver, the caps of
// overtime rows, and earlier occupants of a position.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/attendance_view_routes.h"
#include "attendance/requests/approval_settings.h"
#include "request_routes_fixture.h"

namespace {

using namespace request_test;
using attendance_test::Leave;
using attendance_test::text_of;
using base::json::Value;

// Each test writes pending requests straight into the fixture's database, calls the handler
// through inbox(), and compares short strings that ids() and counts() build from the JSON. The raw
// reply of the latest call stays in `last`, so a test can also check the exact body.
class RequestInbox : public RequestRoutesDb {
 protected:
  // The query needs its own leading "?", because it is appended to the path as it stands. A wrong
  // status fails the test without stopping it, and the message shows the query and the body.
  Value inbox(const std::string& query = "") {
    last = staff().get(api::list_company_inbox, "/api/attendance/requests/inbox" + query);
    EXPECT_EQ(last.status, "200 OK") << query << ": " << last.body;
    return json(last);
  }
  // The kind is part of each key because the kinds live in separate tables, where a leave and a
  // correction can share an id. The order of the rows is kept, so comparing the result checks the
  // sorting as well.
  std::vector<std::string> ids(const Value& v) {
    std::vector<std::string> out;
    for (const Value& r : v.find("rows")->array) out.push_back(text_of(r, "kind") + ":" + text_of(r, "id"));
    return out;
  }
  // A space follows each figure, the last one too, so expected strings must end in a space.
  std::string counts(const Value& v) {
    std::string out;
    for (const char* m : {"pending_total", "stage1_total", "stage2_total", "unassigned_total", "total"})
      out += text_of(v, m) + " ";
    return out;
  }
  // Only the stage changes. No approval is journaled, so a request moved this way has no stage-1
  // approver to show unless the test inserts one.
  void to_stage2(const std::string& table, std::int64_t id) {
    exec("UPDATE " + table + " SET stage=2 WHERE id=" + std::to_string(id));
  }
  Leave pending(const std::string& type = "annual") {
    Leave l;
    l.type = type;
    l.status = "pending";
    return l;
  }
  ApiReply last;
};

TEST_F(RequestInbox, NothingPendingGivesTheEmptyFirstPage) {
  leave(12, "2024-03-04", "2024-03-04", Leave{});  // approved: not in the inbox
  inbox("?page=7");
  // The whole body is compared, which fixes the member names and value types too. Page 7 of an
  // empty inbox is answered as page 1, and an unset month as an empty string.
  EXPECT_EQ(last.body, R"({"levels":1,"month":"","ok":true,"page":1,"page_size":50,"pending_total":0,"rows":[],)"
                       R"("stage1_total":0,"stage2_total":0,"total":0,"unassigned_total":0})");
}

TEST_F(RequestInbox, FiltersNarrowTheRowsWhileTheCountsCoverEverything) {
  // This leave runs from April into May, so both month filters must find it although it starts in
  // April.
  const std::int64_t across = leave(12, "2024-04-30", "2024-05-02", pending());
  const std::int64_t april_fix = correction(13, "2024-04-10", "2024-04-10", "08:57", "in", "pending");
  const std::int64_t march_ot = overtime(12, "2024-03-20", "18:00", "20:00", "pending");
  const std::int64_t lone = correction(20, "2024-04-02", "2024-04-02", "18:05", "out", "pending");  // no approvers
  const std::int64_t final_leave = leave(13, "2024-05-20", "2024-05-20", pending("sick"));
  to_stage2("attendance_leave_requests", final_leave);
  // Person 13 owns the April correction and the sick leave, so a search for part of this staff
  // number must return exactly those two.
  exec("UPDATE users SET emp_id='HR-007' WHERE user_no=13");

  struct Case {
    std::string query;
    std::vector<std::string> rows;
  };
  const std::string a = "leave:" + std::to_string(across), f = "correction:" + std::to_string(april_fix),
                    o = "overtime:" + std::to_string(march_ot), l = "correction:" + std::to_string(lone),
                    s = "leave:" + std::to_string(final_leave);
  // The stage-2 leave leads although its date, 2024-05-20, is the latest. The rest follow by date:
  // 03-20, 04-02, 04-10, 04-30. The %20 around a month are spaces that have to be trimmed.
  const std::vector<Case> cases = {
      {"", {s, o, l, f, a}},  // the final decisions first, then the oldest date
      {"?month=2024-04", {l, f, a}},
      {"?month=%202024-05%20", {s, a}},
      {"?kind=leave&month=2024-04", {a}},
      {"?kind=Leave", {s, o, l, f, a}},  // not a kind: all of them
      {"?stage=1", {o, l, f, a}},
      {"?stage=2", {s}},
      {"?stage=unassigned", {l}},
      {"?q=%E5%B0%8F%E8%8F%AF", {s, f}},  // 小華
      {"?q=hr-0", {s, f}},                // part of the staff number, in other capitals
      {"?q=2", {o, l, a}},                // the positions 12 and 20
  };
  for (const Case& c : cases) {
    const Value v = inbox(c.query);
    EXPECT_EQ(ids(v), c.rows) << c.query;
    // The first four figures stay the same for every query: 5 pending, 4 at stage 1 (the one
    // without an approver among them), 1 at stage 2, 1 unassigned. Only the fifth follows the
    // filters, as in "5 4 1 1 3 " for April.
    EXPECT_EQ(counts(v), "5 4 1 1 " + std::to_string(c.rows.size()) + " ") << c.query;
  }
  // The answer repeats the month in its trimmed form, not as it was sent.
  EXPECT_EQ(text_of(inbox("?month=%202024-05%20"), "month"), "2024-05");

  const Value april = inbox("?kind=leave&month=2024-04");
  const Value& row = april.find("rows")->array.at(0);
  // The display text covers the whole leave, while work_date holds its first day alone.
  EXPECT_EQ(text_of(row, "date"), "2024-04-30–2024-05-02");
  EXPECT_EQ(text_of(row, "work_date"), "2024-04-30");
  EXPECT_EQ(text_of(row, "detail"), "特休 · 整日");
  EXPECT_EQ(text_of(row, "approvers"), R"(["主管"])");
  EXPECT_EQ(text_of(row, "waiting"), "待主管審核（主管）");
  EXPECT_EQ(row.find("month_hours"), nullptr);  // caps belong to overtime rows only
  EXPECT_EQ(row.find("cap_warning"), nullptr);
  // With no approver to wait for, a stage-1 request is worded as waiting for the attendance staff.
  const Value lonely = inbox("?stage=unassigned");
  EXPECT_EQ(text_of(lonely.find("rows")->array.at(0), "waiting"), "待考勤人員審核");
  EXPECT_EQ(text_of(lonely.find("rows")->array.at(0), "detail"), "18:05 下班卡");
}

TEST_F(RequestInbox, AMonthThatDoesNotReadIsRefused) {
  for (const char* month : {"2024-4", "2024-13", "2024/04", "2024-04-01"}) {
    // The handler is called directly here because inbox() expects a 200 answer.
    const ApiReply r = staff().get(api::list_company_inbox, std::string("/api/attendance/requests/inbox?month=") + month);
    EXPECT_EQ(r.status, "400 Bad Request") << month;
    EXPECT_EQ(msg(r), "月份格式無效，請使用 YYYY-MM") << month;
  }
}

TEST_F(RequestInbox, FullUnicodeLowerCasingFindsANameTypedInCapitals) {
  add_person(31, "élodie ørsted");
  add_person(32, "Ödön");
  exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(31,50),(32,50)");
  const std::int64_t e = correction(31, "2024-03-05", "2024-03-05", "08:57", "in", "pending");
  const std::int64_t o = correction(32, "2024-03-05", "2024-03-05", "08:57", "in", "pending");
  // The query decodes to "ÉLODIE Ø". Folding ASCII letters alone, as SQLite's built-in lower()
  // does, would leave É different from the stored é. The match also runs across the space between
  // the two names.
  EXPECT_EQ(ids(inbox("?q=%C3%89LODIE%20%C3%98")), (std::vector<std::string>{"correction:" + std::to_string(e)}));
  // This is the reverse case: the query is in lower case and the stored name has the capital, so
  // both sides must be folded.
  EXPECT_EQ(ids(inbox("?q=%C3%B6d%C3%B6n")), (std::vector<std::string>{"correction:" + std::to_string(o)}));
  // The query decodes to a single percent sign, which would match every name if it reached a LIKE
  // pattern unescaped.
  EXPECT_EQ(ids(inbox("?q=%25")), std::vector<std::string>{});  // no wildcards
}

TEST_F(RequestInbox, AFinalDecisionShowsItsLatestStageOneApproval) {
  ASSERT_TRUE(attendance::save_approval_settings(db, 2, 3));
  const std::int64_t approved = overtime(12, "2024-03-04", "18:00", "20:00", "pending");
  const std::int64_t missing = overtime(13, "2024-03-05", "18:00", "19:00", "pending");
  to_stage2("attendance_overtime_requests", approved);
  to_stage2("attendance_overtime_requests", missing);
  // Only the second row may be shown for the first request. The 09:00 approval is older, the 11:00
  // row is later but a rejection, and the last row carries the other request's id under a
  // different kind. A lookup that ignored time, decision or kind would pick a wrong row.
  exec("INSERT INTO attendance_request_approvals(kind,request_id,stage,decision,actor_id,note,at) VALUES"
       "('overtime'," + std::to_string(approved) + ",1,'approved',1,'舊的','2024-03-04 09:00:00'),"
       "('overtime'," + std::to_string(approved) + ",1,'approved',50,'同意','2024-03-04 10:00:00'),"
       "('overtime'," + std::to_string(approved) + ",1,'rejected',60,'不行','2024-03-04 11:00:00'),"
       "('leave'," + std::to_string(missing) + ",1,'approved',50,'別的單','2024-03-04 10:00:00')");
  const Value v = inbox();
  EXPECT_EQ(text_of(v, "levels"), "2");
  const auto& rows = v.find("rows")->array;
  // Both requests are at stage 2, so the date decides and the one from 03-04 is rows[0]. The size
  // is asserted first because the rows are indexed below.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text_of(rows[0], "stage1_by"), "主管");  // the linked person's name
  EXPECT_EQ(text_of(rows[0], "stage1_at"), "2024-03-04 10:00:00");
  EXPECT_EQ(text_of(rows[0], "stage1_note"), "同意");
  EXPECT_EQ(text_of(rows[0], "waiting"), "主管已核准，待考勤人員最後審核");
  // The two hours are the pending request's own, 18:00 to 20:00.
  EXPECT_EQ(text_of(rows[0], "month_hours"), "2.0");
  for (const char* m : {"stage1_by", "stage1_at", "stage1_note"}) EXPECT_EQ(text_of(rows[1], m), "") << m;
}

TEST_F(RequestInbox, EarlierOccupantsAreLeftOutAndMissingPeopleAndFailedCapsShowBlanks) {
  correction(13, "2024-03-05", "2024-03-05", "08:57", "in", "pending");
  // The correction must be filed before the position changes hands, so that it belongs to the
  // earlier occupant.
  reuse_position(13);
  const std::int64_t nameless = overtime(77, "bad-date", "18:00", "19:00", "pending");  // no users row
  const Value v = inbox();
  // The request of the earlier occupant is missing from the totals as well as from the rows.
  EXPECT_EQ(text_of(v, "pending_total"), "1");
  EXPECT_EQ(text_of(v, "unassigned_total"), "1");
  const Value& row = v.find("rows")->array.at(0);
  EXPECT_EQ(text_of(row, "id"), std::to_string(nameless));
  EXPECT_EQ(text_of(row, "name"), "");
  EXPECT_EQ(text_of(row, "emp_id"), "");
  // The hours cannot be worked out for the date "bad-date". The row still appears, with zero hours
  // and no warning, and the inbox does not fail.
  EXPECT_EQ(text_of(row, "month_hours"), "0.0");
  EXPECT_EQ(text_of(row, "three_month_hours"), "0.0");
  EXPECT_EQ(text_of(row, "cap_warning"), "");
}

TEST_F(RequestInbox, PagesOfFiftyClampToTheLast) {
  // All 120 rows share one date, so nothing but the id can order them. Status and stage are left
  // to the table's defaults, which make the rows pending.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<120) "
       "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by) "
       "SELECT 12,'2024-03-05','2024-03-05',printf('%02d:%02d',i/60,i%60),'in','r',1 FROM n");
  // 120 rows make pages of 50, 50 and 20, so page 9 becomes page 3 with 20 rows. Zero, empty and
  // negative values become page 1, and "%2B2" decodes to "+2", which reads as 2.
  const struct {
    std::string page, shown;
    std::size_t rows;
  } cases[] = {{"9", "3", 20}, {"0", "1", 50}, {"", "1", 50}, {"%2B2", "2", 50}, {"-2", "1", 50}};
  for (const auto& c : cases) {
    const Value v = inbox("?page=" + c.page);
    EXPECT_EQ(text_of(v, "page"), c.shown) << c.page;
    EXPECT_EQ(v.find("rows")->array.size(), c.rows) << c.page;
  }
  // Among equal dates the lowest id comes first, so the newest request closes the last page.
  EXPECT_EQ(text_of(inbox("?page=3").find("rows")->array.back(), "id"), "120");
}

TEST_F(RequestInbox, AHeaderOrdersEveryPendingRequestBeforeItIsPaged) {
  // 60 requests: 12 (王小明) and 13 (李小華) wait for their manager, 20 (主管) has none; some at
  // stage 2; dates spread over March.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60) "
       "INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,reason,created_by,stage) "
       "SELECT CASE i%3 WHEN 0 THEN 12 WHEN 1 THEN 13 ELSE 20 END,printf('2024-03-%02d',1+i%20),"
       "printf('2024-03-%02d',1+i%20),'08:57','in','r',1,CASE WHEN i%7=0 THEN 2 ELSE 1 END FROM n");
  struct Row {
    std::string id, user_no, date, waiting;
  };
  // The query is appended after the page number and so must start with "&". Sixty rows fill one
  // page of 50 and a second of 10, which shows whether sorting happens before the cut into pages.
  auto both_pages = [&](const std::string& query) {
    std::vector<Row> out;
    for (const char* page : {"1", "2"}) {
      const Value v = inbox("?page=" + std::string(page) + query);
      for (const Value& r : v.find("rows")->array)
        out.push_back(Row{text_of(r, "id"), text_of(r, "user_no"), text_of(r, "work_date"), text_of(r, "waiting")});
    }
    return out;
  };
  auto ids_of = [](const std::vector<Row>& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.id);
    return out;
  };
  const auto plain = both_pages("");
  ASSERT_EQ(plain.size(), 60u);
  // The expected order: the default order stably sorted by the key.
  auto sorted_by = [&](auto rank, bool desc) {
    auto rows = plain;
    // Descending order swaps the operands and does not reverse the result. Rows with equal keys
    // therefore keep their default order in both directions.
    std::ranges::stable_sort(rows, [&](const Row& a, const Row& b) { return desc ? rank(b) < rank(a) : rank(a) < rank(b); });
    return ids_of(rows);
  };
  // Names in stroke order: 王 (4), 主 (5), 李 (7).
  const auto person = [](const Row& r) { return r.user_no == "12" ? 0 : r.user_no == "20" ? 1 : 2; };
  EXPECT_EQ(ids_of(both_pages("&sort=person")), sorted_by(person, false));
  EXPECT_EQ(ids_of(both_pages("&sort=person&desc=1")), sorted_by(person, true));
  EXPECT_EQ(ids_of(both_pages("&sort=date&desc=1")), sorted_by([](const Row& r) { return r.date; }, true));
  // Whom it waits for, worded as the rows word it: 主 (5) before 考 (6) after 待.
  const auto waits = [](const Row& r) {
    // The stage-2 wording starts with 主 itself, so it precedes the two that start with 待. Rank 2
    // takes whatever is left over.
    return r.waiting == "主管已核准，待考勤人員最後審核" ? 0 : r.waiting == "待主管審核（主管）" ? 1 : 2;
  };
  const auto waiting = both_pages("&sort=waiting");
  EXPECT_EQ(ids_of(waiting), sorted_by(waits, false));
  // The rank function gives 2 to any unknown wording, so the text of the last row is checked on
  // its own.
  EXPECT_EQ(waiting.back().waiting, "待考勤人員審核");
  // Anything else keeps the default order.
  EXPECT_EQ(ids_of(both_pages("&sort=x.id%20DESC--&desc=1")), ids_of(plain));
}

}  // namespace
