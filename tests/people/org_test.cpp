/*
 * Drives the department, position, assignment, listing, profile and employment history handlers
 * with form bodies and query strings, then reads the tables directly to see what was stored. A
 * save goes from a field list through the form encoder to the handler, and its JSON answer comes
 * back as "ok:" plus the message or as the refusal text. Requests and direct SQL work on the same
 * temporary database, so each test builds on the rows its earlier steps left. Refusals are mostly
 * paired with a snapshot or count that must not have changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "people/org.h"
#include "people/form_helpers.h"
#include "people/people_fixture.h"
#include "api/hr_routes.h"
#include "base/json.h"
#include "router/route_table.h"
#include "support/api_call.h"

namespace {

namespace json = base::json;

using people_test::form;
using people_test::parsed;
using people_test::said;

// Handlers under test open the database by its path, while the inherited db connection prepares
// and inspects the rows. The short methods return the readable answer, so a test compares one
// string per request.
class Organisation : public people_test::PeopleDb {
 protected:
  std::string dept(people_test::Fields f) {
    return said(caller().post(api::save_department, "/api/hr/department/save", form(f)));
  }
  std::string position(people_test::Fields f) {
    return said(caller().post(api::save_hr_position, "/api/hr/position/save", form(f)));
  }
  // The POST handler that the route table names for the path.
  std::string route(std::string_view path, people_test::Fields f) {
    // Looking the handler up by path also checks that the route is registered for POST. Without a
    // match the test is marked failed and a marker string is returned, so no null handler is
    // called.
    api::Handler handler = nullptr;
    for (const router::Route& r : router::route_table())
      if (r.method == "POST" && r.path == path) handler = r.handler;
    EXPECT_NE(handler, nullptr) << path;
    if (!handler) return "<no route>";
    return said(caller().post(handler, std::string(path), form(f)));
  }
  std::string assign(people_test::Fields f) {
    return said(caller().post(api::save_hr_assignment, "/api/hr/assignment/save", form(f)));
  }
  testing_support::ApiReply organisation(const std::string& query) {
    return caller().get(api::read_organisation, "/api/hr/organization?" + query);
  }
  testing_support::ApiReply profile(const std::string& query) {
    return caller().get(api::read_person_profile, "/api/people/profile?" + query);
  }
  testing_support::ApiReply history(const std::string& query) {
    return caller().get(api::list_employment_history, "/api/user/employment-history?" + query);
  }
  // A new caller is made for each request, so nothing carries over between requests except what
  // the database holds.
  testing_support::ApiCaller caller() { return testing_support::ApiCaller(t.path()); }
  // Gives the row just added as long as ids grow with every insert; on an empty table MAX is NULL
  // and the result is 0. The table name is pasted into the SQL, so pass literals.
  std::int64_t last_id(const char* table) {
    return db.query_int(std::string("SELECT MAX(id) FROM ") + table)->value_or(0);
  }
  // An empty id asks for a new department and an empty parent puts it at the top level. The
  // expectation is not fatal: after a refusal the id returned belongs to an older row, or is 0.
  std::int64_t add_dept(const std::string& name, const std::string& parent = "") {
    EXPECT_EQ(dept({{"id", ""}, {"name", name}, {"parent_id", parent}}), "ok:部門已儲存");
    return last_id("hr_departments");
  }
  std::int64_t add_position(const std::string& name) {
    EXPECT_EQ(position({{"id", ""}, {"name", name}}), "ok:職務已儲存");
    return last_id("hr_positions");
  }
  // The inner query sorts before GROUP_CONCAT joins the numbers, so approvers stored in any order
  // read as "3,5". No approvers give an empty string, not NULL.
  std::string approvers(std::int64_t d) {
    return text("SELECT COALESCE(GROUP_CONCAT(user_no),'') FROM (SELECT user_no FROM hr_department_approvers "
                "WHERE department_id=" + std::to_string(d) + " ORDER BY user_no)");
  }
};

TEST_F(Organisation, DepartmentParentMustNotCloseALoop) {
  const auto a = add_dept("總公司");
  const auto b = add_dept("業務部", std::to_string(a));
  const auto c = add_dept("北區", std::to_string(b));
  // The name is part of the snapshot because the refused saves below also try to rename the
  // department.
  const std::string before = text("SELECT GROUP_CONCAT(id||':'||COALESCE(parent_id,'-')||':'||name) FROM hr_departments");
  // The chain is a > b > c. Parent a is the direct loop; parent c would close a > b > c > a, which
  // a check of the immediate parent alone would not find. Save and move both have to refuse it.
  for (auto parent : {a, c}) {
    EXPECT_EQ(dept({{"id", std::to_string(a)}, {"name", "改名"}, {"parent_id", std::to_string(parent)}}),
              "上層部門不能是自己或自己的下層部門");
    EXPECT_EQ(route("/api/hr/department/move", {{"id", std::to_string(a)}, {"parent_id", std::to_string(parent)}}),
              "上層部門不能是自己或自己的下層部門");
  }
  EXPECT_EQ(dept({{"id", ""}, {"name", "x"}, {"parent_id", "999"}}), "上層部門不存在，請重新整理");
  EXPECT_EQ(text("SELECT GROUP_CONCAT(id||':'||COALESCE(parent_id,'-')||':'||name) FROM hr_departments"), before);
}

TEST_F(Organisation, DepartmentSaveKeepsWhatItWasNotSent) {
  add_person(3, "丙");
  add_person(5, "戊");
  add_person(7, "庚");
  const auto top = add_dept("總公司");
  // The list "5, 3,x,3,7" ends as 3 and 5: blanks are trimmed, x is skipped, the second 3 is
  // dropped, and 7 is left out because that person is the manager. The code " S1 " is stored
  // without its blanks.
  ASSERT_EQ(dept({{"id", ""}, {"name", "業務"}, {"code", " S1 "}, {"parent_id", std::to_string(top)},
                  {"manager_user_no", "7"}, {"approvers", "5, 3,x,3,7"}}),
            "ok:部門已儲存");
  const auto d = last_id("hr_departments");
  EXPECT_EQ(approvers(d), "3,5");
  // The organisation page's on/off switch sends only id, name and active.
  ASSERT_EQ(dept({{"id", std::to_string(d)}, {"name", "業務部"}, {"active", "0"}}), "ok:部門已儲存");
  // Code, parent and manager were not in the request and must still hold their old values; name
  // and active take the new ones.
  EXPECT_EQ(text("SELECT code||'|'||name||'|'||active||'|'||parent_id||'|'||manager_user_no FROM hr_departments "
                 "WHERE id=" + std::to_string(d)),
            "S1|業務部|0|" + std::to_string(top) + "|7");
  EXPECT_EQ(approvers(d), "3,5");
  // A field sent empty clears the value, unlike a field left out. This difference is what lets the
  // form remove a manager, the approvers or the parent.
  ASSERT_EQ(dept({{"id", std::to_string(d)}, {"name", "業務部"}, {"manager_user_no", ""}, {"approvers", ""},
                  {"parent_id", ""}}),
            "ok:部門已儲存");
  EXPECT_EQ(text("SELECT COALESCE(manager_user_no,'none')||COALESCE(parent_id,'top') FROM hr_departments WHERE id=" +
                 std::to_string(d)),
            "nonetop");
  EXPECT_EQ(approvers(d), "");
}

TEST_F(Organisation, RefusedManagerOrApproverLeavesNothingOfTheSave) {
  add_person(4, "離職者", 0, "inactive");
  add_person(5, "在職者");
  const auto d = add_dept("研發");
  // With updated_at in the snapshot, a refused save may not touch the row's time stamp either.
  const std::string before = text("SELECT name||COALESCE(manager_user_no,'')||updated_at FROM hr_departments");
  EXPECT_EQ(dept({{"id", std::to_string(d)}, {"name", "研發部"}, {"manager_user_no", "4"}}), "部門主管必須是在職人員");
  // Manager 5 is acceptable here, so the refusal comes from the approvers: 4 is inactive and 9
  // does not exist. The new name and manager must not stay behind when a later part of the same
  // save fails.
  EXPECT_EQ(dept({{"id", std::to_string(d)}, {"name", "研發部"}, {"manager_user_no", "5"}, {"approvers", "4,9"}}),
            "共同審核人必須是在職人員");
  // The same refusal for a new department: the count of 1 below shows that no half-made row
  // remains.
  EXPECT_EQ(dept({{"id", ""}, {"name", "新部門"}, {"manager_user_no", "4"}}), "部門主管必須是在職人員");
  EXPECT_EQ(text("SELECT name||COALESCE(manager_user_no,'')||updated_at FROM hr_departments"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hr_departments"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hr_department_approvers"), 0);
}

TEST_F(Organisation, NamesCodesAndIdsAreChecked) {
  const std::string name80(80 * 3, 'x');
  std::string chinese80;
  // Each 部 takes three bytes in UTF-8, so 80 of them are 240 bytes. That this name is accepted and
  // one more character is refused shows the limit counts characters, not bytes.
  for (int i = 0; i < 80; ++i) chinese80 += "部";
  struct Case {
    std::string id, name, code, expected;
  };
  // The rows run in this order on one database. "AB" is refused because "ab" was saved just before
  // it, so codes compare without regard to case, while departments without a code may repeat. Id
  // "0" is a number that names no department; "1x" is not a number at all.
  const std::vector<Case> cases = {
      {"", "  ", "", "部門名稱必填"},
      {"", chinese80, std::string(30, 'c'), "ok:部門已儲存"},
      {"", chinese80 + "部", "", "部門名稱最多 80 字，代碼最多 30 字"},
      {"", "x", std::string(31, 'c'), "部門名稱最多 80 字，代碼最多 30 字"},
      {"", "同名", "ab", "ok:部門已儲存"},
      {"", "同名", "AB", "部門代碼已存在，請使用不同代碼"},
      {"", "同名", "", "ok:部門已儲存"},
      {"0", "x", "", "找不到這個部門，請重新整理"},
      {"1x", "x", "", "編號無效"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dept({{"id", c.id}, {"name", c.name}, {"code", c.code}}), c.expected) << c.name << "/" << c.code;
  // Two departments share the name, the one with code "ab" and the one without a code: names need
  // not be unique, unlike position names below.
  EXPECT_EQ(count("SELECT COUNT(*) FROM hr_departments WHERE name='同名'"), 2);

  EXPECT_EQ(position({{"id", ""}, {"name", "Engineer"}}), "ok:職務已儲存");
  // The name is trimmed and compared without regard to case, so it collides with "Engineer".
  EXPECT_EQ(position({{"id", ""}, {"name", " engineer "}}), "職務名稱已存在，請使用不同名稱");
  EXPECT_EQ(position({{"id", ""}, {"name", ""}}), "職務名稱必填");
  EXPECT_EQ(position({{"id", ""}, {"name", chinese80 + "x"}}), "職務名稱最多 80 字");
  EXPECT_EQ(position({{"id", "0"}, {"name", "x"}}), "找不到這個職務，請重新整理");
  const auto p = last_id("hr_positions");
  // Changing only the letter case of a position's own name must not count as a duplicate of
  // itself.
  EXPECT_EQ(position({{"id", std::to_string(p)}, {"name", "ENGINEER"}, {"active", "0"}}), "ok:職務已儲存");
  EXPECT_EQ(text("SELECT name||active FROM hr_positions"), "ENGINEER0");
}

TEST_F(Organisation, DeleteRefusesWhatIsStillReferredTo) {
  add_person(1, "甲");
  const auto parent = add_dept("上層");
  const auto child = add_dept("下層", std::to_string(parent));
  const auto title = add_position("工程師");
  // The parent now has both a child department and a member, so the order of the two refusals can
  // be seen.
  ASSERT_EQ(assign({{"user_no", "1"}, {"department_id", std::to_string(parent)}, {"position_id", std::to_string(title)},
                    {"effective_from", "2024-01-01"}}),
            "ok:任職資料已儲存，異動已記錄");
  // The child departments are reported first; the member is named only after the child has been
  // deleted.
  EXPECT_EQ(route("/api/hr/department/delete", {{"id", std::to_string(parent)}}), "底下還有下層，請先移走或刪除下層");
  ASSERT_EQ(route("/api/hr/department/delete", {{"id", std::to_string(child)}}), "ok:已刪除");
  EXPECT_EQ(route("/api/hr/department/delete", {{"id", std::to_string(parent)}}),
            "還有 1 位成員，請先移出成員（或改用停用）");
  // A former occupant's assignment still counts.
  vacate(1);
  // The vacated person's users row is gone, but the assignment row hangs on the person id, so the
  // position is still in use and the count stays 1.
  EXPECT_EQ(route("/api/hr/position/delete", {{"id", std::to_string(title)}}),
            "還有 1 位使用這個職務，請先改掉（或改用停用）");
  // A second delete of the same id finds no row and is refused, rather than passing as done.
  EXPECT_EQ(route("/api/hr/department/delete", {{"id", std::to_string(child)}}), "找不到這個部門，請重新整理");
  EXPECT_EQ(route("/api/hr/position/delete", {{"id", "abc"}}), "編號無效");
  const auto unused = add_position("助理");
  EXPECT_EQ(route("/api/hr/position/delete", {{"id", std::to_string(unused)}}), "ok:已刪除");
}

TEST_F(Organisation, MoveNumbersTheListedSiblings) {
  // The declarations run from left to right, so the ids grow from A to C.
  const auto a = add_dept("A"), b = add_dept("B"), c = add_dept("C");
  // Usable ids are numbered from 1 in list order: C gets 1, x takes no number, B gets 2, and 999
  // matches no department.
  ASSERT_EQ(route("/api/hr/department/move",
                  {{"id", std::to_string(c)}, {"parent_id", std::to_string(a)},
                   {"order", std::to_string(c) + ",x," + std::to_string(b) + ",999"}}),
            "ok:已移動");
  // B gets its new number without changing its parent; A is not in the list and stays at 0. The
  // result for C shows the id of A as its parent, followed by 1.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(name||COALESCE(parent_id,'-')||sort_order,' ') FROM (SELECT * FROM "
                 "hr_departments ORDER BY id)"),
            "A-0 B-2 C" + std::to_string(a) + "1");
  // Created after the first move: after the largest sort order.
  add_dept("D");
  // The largest sort order is 2, held by B, so D gets 3.
  EXPECT_EQ(count("SELECT sort_order FROM hr_departments WHERE name='D'"), 3);
  EXPECT_EQ(route("/api/hr/department/move", {{"id", "999"}, {"parent_id", ""}}), "找不到這個部門，請重新整理");
}

TEST_F(Organisation, AssignmentRulesAndHistory) {
  add_person(2, "乙");
  const auto sales = add_dept("業務"), closed = add_dept("舊部門");
  const auto title = add_position("專員");
  // The department is switched off after it was created, to have an existing id that an assignment
  // may not choose.
  ASSERT_EQ(dept({{"id", std::to_string(closed)}, {"name", "舊部門"}, {"active", "0"}}), "ok:部門已儲存");
  const std::string s = std::to_string(sales), p = std::to_string(title);
  struct Case {
    std::string user, dept, pos, date, expected;
  };
  // The rows run in order and build on each other. Dates must exist in the calendar and be written
  // exactly as YYYY-MM-DD, with no blank trimmed. Leaving both choices empty is refused while
  // person 2 has no assignment, but the last row accepts it as clearing an existing one. Sending
  // the same department and position again is refused on the same date, yet a new date alone is a
  // change.
  const std::vector<Case> cases = {
      {"2", s, "", "2024-02-30", "生效日期格式無效"},
      {"2", s, "", "2024-2-3", "生效日期格式無效"},
      {"2", s, "", " 2024-02-03", "生效日期格式無效"},
      {"2", std::to_string(closed), "", "2024-02-03", "請選擇有效部門"},
      {"2", s, "77", "2024-02-03", "請選擇有效職務"},
      {"2", "", "", "2024-02-03", "請至少設定部門或職務"},
      {"9", s, "", "2024-02-03", "找不到這位人員，請重新整理"},
      {"x", s, "", "2024-02-03", "請選擇人員"},
      {"2", "1.5", "", "2024-02-03", "編號無效"},
      {"2", s, p, "2024-02-03", "ok:任職資料已儲存，異動已記錄"},
      {"2", s, p, "2024-02-03", "部門與職務沒有變更"},
      {"2", s, p, "2024-03-01", "ok:任職資料已儲存，異動已記錄"},
      {"2", "", "", "2024-04-01", "ok:任職資料已儲存，異動已記錄"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(assign({{"user_no", c.user}, {"department_id", c.dept}, {"position_id", c.pos},
                      {"effective_from", c.date}}),
              c.expected)
        << c.dept << "/" << c.pos << "/" << c.date;
  // The three accepted rows give three history entries, and the refused ones none. The history
  // holds the names before and after: the first entry has nothing on the old side, the last
  // nothing on the new side.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(old_department||'>'||department||'/'||old_position||'>'||position||'@'||"
                 "effective_from||'#'||changed_by,' ') FROM (SELECT * FROM hr_assignment_history ORDER BY id)"),
            ">業務/>專員@2024-02-03#admin 業務>業務/專員>專員@2024-03-01#admin 業務>/專員>@2024-04-01#admin");
  // Clearing keeps the person's single assignment row with both ids NULL and the new date, so it
  // is updated in place, not deleted.
  EXPECT_EQ(text("SELECT COALESCE(department_id,'n')||COALESCE(position_id,'n')||effective_from FROM "
                 "hr_person_assignments"),
            "nn2024-04-01");
}

TEST_F(Organisation, BatchIsAllOrNothing) {
  for (std::uint32_t u : {1u, 2u, 3u}) add_person(u, "p" + std::to_string(u));
  const auto sales = add_dept("業務"), closed = add_dept("關閉");
  const auto title = add_position("專員"), other = add_position("組長");
  const std::string s = std::to_string(sales), c = std::to_string(closed);
  // Of "1, 2,2,x,-4" the persons 1 and 2 remain: the repeated 2 counts once, and x and -4 are
  // skipped without failing the request.
  ASSERT_EQ(route("/api/hr/assignment/batch", {{"user_nos", "1, 2,2,x,-4"}, {"department_id", s}}), "ok:已更新 2 位");
  // Person 3 must join while the department is still active, since the switch-off on the next line
  // rules out further assignments to it.
  ASSERT_EQ(route("/api/hr/assignment/batch", {{"user_nos", "3"}, {"department_id", c}}), "ok:已更新 1 位");
  ASSERT_EQ(dept({{"id", c}, {"name", "關閉"}, {"active", "0"}}), "ok:部門已儲存");
  const auto history = count("SELECT COUNT(*) FROM hr_assignment_history");
  // Person 3 keeps the switched-off department, which no assignment may name any more.
  EXPECT_EQ(route("/api/hr/assignment/batch", {{"user_nos", "1,2,3"}, {"position_id", std::to_string(title)}}),
            "請選擇有效部門");
  // Persons 1 and 2 would have passed on their own. The unchanged history and the absence of any
  // position show that their changes are not kept when person 3 is refused.
  EXPECT_EQ(count("SELECT COUNT(*) FROM hr_assignment_history"), history);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hr_person_assignments WHERE position_id IS NOT NULL"), 0);
  // Where nothing changes, the batch reports 0 updated persons, while the single save refuses an
  // unchanged assignment.
  EXPECT_EQ(route("/api/hr/assignment/batch", {{"user_nos", "1,2"}, {"department_id", s}}), "ok:已更新 0 位");
  // In a batch, a department left out keeps the present one, as with person 3 above; "0" clears
  // it.
  EXPECT_EQ(route("/api/hr/assignment/batch", {{"user_nos", "1"}, {"position_id", std::to_string(other)},
                                               {"department_id", "0"}}),
            "ok:已更新 1 位");
  EXPECT_EQ(text("SELECT COALESCE(department_id,'n')||'/'||position_id FROM hr_person_assignments a JOIN "
                 "person_identity p ON p.id=a.person_id WHERE p.user_no=1"),
            "n/" + std::to_string(other));
  // No usable number is left in "x,", so this is a request without people.
  EXPECT_EQ(route("/api/hr/assignment/batch", {{"user_nos", "x,"}}), "請先選擇人員");
  // A number that parses but belongs to nobody fails the request, unlike text that is not a
  // number.
  EXPECT_EQ(route("/api/hr/assignment/batch", {{"user_nos", "1,8"}, {"department_id", s}}),
            "找不到這位人員，請重新整理");
}

// ---- lists -----------------------------------------------------------------------------------

TEST_F(Organisation, OrganisationListingPagesAndShapes) {
  // With no people there is still one page, and the page asked for is brought back to it.
  auto empty = parsed(organisation("page=7"));
  EXPECT_EQ(empty.find("people_pages")->as_int64(), 1);
  EXPECT_EQ(empty.find("people_page")->as_int64(), 1);
  EXPECT_TRUE(empty.find("people")->array.empty());

  // Adding 1000 keeps all the names the same length, so that they sort like their numbers. Person
  // 5 gets a Chinese name to sort after them, with a quote and a backslash to test the escaping.
  for (std::uint32_t u = 1; u <= 205; ++u) add_person(u, u == 5 ? "王\"五\\" : "p" + std::to_string(1000 + u));
  ASSERT_TRUE(db.run("UPDATE users SET employment_status='leave_pending',employment_end='2099-01-01' WHERE user_no=9"));
  ASSERT_TRUE(db.run("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(6,'t',0)"));
  const auto d = add_dept("業務");
  add_person(300, "主管");
  // The approvers are sent as "12,3" and read back below in ascending order of number, not of
  // text.
  ASSERT_EQ(dept({{"id", std::to_string(d)}, {"name", "業務"}, {"manager_user_no", "300"}, {"approvers", "12,3"}}),
            "ok:部門已儲存");
  ASSERT_EQ(assign({{"user_no", "5"}, {"department_id", std::to_string(d)}, {"effective_from", "2024-01-01"}}),
            "ok:任職資料已儲存，異動已記錄");

  // Page 0 is answered as page 1.
  auto r = organisation("page=0");
  ASSERT_EQ(r.status, http::kStatusOk);
  // This compares the start of the raw text because the order of the keys is lost once it is
  // parsed.
  ASSERT_EQ(r.body.rfind(R"({"ok":true,"departments":[{"id":)", 0), 0u) << r.body.substr(0, 80);
  auto first = parsed(r);
  // 205 people plus the manager 300 make 206; person 6, who awaits deletion, is still counted
  // here, unlike in members below.
  EXPECT_EQ(first.find("people_total")->as_int64(), 206);
  EXPECT_EQ(first.find("people_pages")->as_int64(), 3);
  EXPECT_EQ(first.find("people_page")->as_int64(), 1);
  const auto& people = first.find("people")->array;
  ASSERT_EQ(people.size(), 100u);
  // The first hundred run from 1 to 102 without 5 and 9.
  EXPECT_EQ(people.back().find("user_no")->as_int64(), 102);  // active ones by name first; 5 sorts late, 9 last
  const auto& dep = first.find("departments")->array[0];
  EXPECT_EQ(json::dump(*dep.find("approvers")), "[3,12]");
  EXPECT_EQ(dep.find("manager_user_no")->as_int64(), 300);
  EXPECT_TRUE(dep.find("parent_id")->is_null());
  const auto& members = first.find("members")->array;
  EXPECT_EQ(members.size(), 205u);  // position 6 awaits deletion
  // Members are not paged and come by position, so index 4 is person 5. A member without a
  // department has 0 here, whereas a missing parent or position is null.
  EXPECT_EQ(members[4].find("department_id")->as_int64(), d);
  EXPECT_EQ(members[0].find("department_id")->as_int64(), 0);
  const auto& history = first.find("history")->array;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].find("name")->text, "王\"五\\");

  auto last = parsed(organisation("page=99"));
  // A page past the end is brought back to the last one, which holds 206 - 200 = 6 people.
  EXPECT_EQ(last.find("people_page")->as_int64(), 3);
  ASSERT_EQ(last.find("people")->array.size(), 6u);
  EXPECT_EQ(last.find("people")->array.back().find("user_no")->as_int64(), 9);  // leave pending after active

  // The query is 王 in percent-encoded UTF-8, which occurs only in the name of person 5.
  auto found = parsed(organisation("q=%E7%8E%8B"));
  ASSERT_EQ(found.find("people")->array.size(), 1u);
  const auto& five = found.find("people")->array[0];
  EXPECT_EQ(five.find("department")->text, "業務");
  EXPECT_TRUE(five.find("position_id")->is_null());
  EXPECT_EQ(five.find("effective_from")->text, "2024-01-01");
  EXPECT_EQ(found.find("people_total")->as_int64(), 1);

  // What is typed is looked for literally: wildcards match only themselves.
  for (const char* q : {"q=p1001", "q=p_001", "q=%25", "q=p%25001", "q=p1%5C001"})
    EXPECT_EQ(parsed(organisation(q)).find("people_total")->as_int64(), std::string(q) == "q=p1001" ? 1 : 0) << q;
}

TEST_F(Organisation, ProfileAnswersItsDocument) {
  // A negative number, text and a missing parameter all get the same refusal document.
  for (const char* q : {"user_no=-1", "user_no=abc", ""})
    EXPECT_EQ(profile(q).body, R"({"ok":false,"msg":"人員編號無效"})") << q;
  add_position("B職");
  const auto title = add_position("a職");
  // A position that is switched off stays in the profile's list, marked inactive.
  ASSERT_EQ(position({{"id", std::to_string(title)}, {"name", "a職"}, {"active", "0"}}), "ok:職務已儲存");
  add_person(4, "丁");
  // %2B4 decodes to "+4", which is read as 4. Without a profile row the profile is an empty
  // object, while a missing assignment is null. The ids 1 and 2 can be written out because the
  // database is new.
  EXPECT_EQ(profile("user_no=%2B4").body,
            R"({"ok":true,"profile":{},"assignment":null,"departments":[],"positions":[)"
            R"({"id":1,"name":"B職","active":true},{"id":2,"name":"a職","active":false}]})");
  ASSERT_TRUE(db.run("INSERT INTO legacy_user_profiles(user_no,gender,birthday,address) VALUES(4,1,'2000-01-02',?1)",
                     "台北\"市\"\n信義"));
  ASSERT_EQ(assign({{"user_no", "4"}, {"position_id", "1"}, {"effective_from", "2024-05-06"}}),
            "ok:任職資料已儲存，異動已記錄");
  auto r = profile("user_no=4");
  auto v = parsed(r);
  EXPECT_EQ(r.body.substr(0, r.body.find(",\"departments\"")),
            R"({"ok":true,"profile":{"gender":1,"birthday":"2000-01-02","national_id":null,"phone":null,"email":null,)"
            R"("address":"台北\"市\"\u000a信義","car_no":null},"assignment":{"department_id":null,"position_id":1,)"
            R"("effective_from":"2024-05-06"})");
  // A new occupant starts unassigned.
  vacate(4);
  add_person(4, "新丁");
  // Assignments belong to the person id, not the position number. The new identity of position 4
  // has no assignment row, so nothing is inherited.
  EXPECT_TRUE(parsed(profile("user_no=4")).find("assignment")->is_null());
}

TEST_F(Organisation, EmploymentHistoryListsTheNewestFiftyOfThePosition) {
  const std::string failed = R"({"ok":false,"history":[]})";
  EXPECT_EQ(history("").body, failed);
  EXPECT_EQ(history("user_no=x").body, failed);
  // Sixty rows exceed the limit by ten. The dates repeat every 28 rows, so row 60 has 2024-01-05
  // while the older row 55 has 2024-01-28: the newest row is the one written last, not the one
  // with the latest date.
  for (int i = 1; i <= 60; ++i)
    ASSERT_TRUE(db.run("INSERT INTO employment_history(user_no,old_status,new_status,new_start,changed_by) "
                       "VALUES(3,?1,'active',?2,'admin')",
                       i == 1 ? db::Value() : db::Value("inactive"), fmt::format("2024-01-{:02}", i % 28 + 1)));
  auto r = history("user_no=3");
  EXPECT_EQ(r.status, http::kStatusOk);
  auto v = parsed(r);
  ASSERT_TRUE(v.find("ok")->boolean);
  const auto& rows = v.find("history")->array;
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows[0].find("new_start")->text, "2024-01-05");  // row 60
  EXPECT_EQ(rows[0].find("old_end")->text, "");
  EXPECT_EQ(rows[0].find("actor")->text, "admin");
  EXPECT_EQ(r.body.substr(0, 60).find(R"({"ok":true,"history":[{"old_status":"inactive","new_status")"), 0u);
  // A valid number without history is a success with an empty list; the failures above have the
  // same empty list but ok set to false.
  EXPECT_EQ(history("user_no=4").body, R"({"ok":true,"history":[]})");
}

}  // namespace
