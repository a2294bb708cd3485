// Workbench batch routes over HTTP with `data=` URL-encoded JSON: draft, publish and the
// compliance preview that always rolls back. The clock stands at 2024-03-15 12:00.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "api/workbench_routes.h"
#include "attendance/attendance_fixture.h"
#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_records.h"
#include "platform/clock.h"
#include "support/api_call.h"

namespace {

using testing_support::ApiCaller;
using testing_support::form_encode;

// Doubled braces come out as single ones; the three slots take the revision, the reason and the
// list of edits.
constexpr std::string_view kWeek =
    R"({{"revision":{},"reason":"{}","edits":[{}]}})";
// The slot follows a literal zero, so only days 1 to 9 give a valid date.
constexpr std::string_view kWorkDay =
    R"({{"user_no":1,"date":"2024-04-0{}","arrangement":{{"day_type":"work","shifts":[{{"name":"日班","segments":[{{"start":480,"end":1020}}],"breaks":[],"flex":0,"late_grace":0,"early_grace":0,"window":120,"duplicate":2,"devices":[],"color":""}}],"note":""}}}})";

// Sets up one person and the fixed clock, and offers the request body and the two measures,
// revision and row count, by which the tests tell whether a route wrote something.
class WorkbenchRoutes : public attendance_test::AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    const auto t = platform::from_local({2024, 3, 15, 12, 0, 0});
    platform::set_wall_clock_for_tests([t] { return t; });
    add_person(1, "Ada");
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Seven work days in a row, enough to raise the reminder about consecutive days. The edits go in
  // as an argument, so their braces aren't read as slots, and the finished document is encoded as
  // a whole.
  std::string week_body(std::int64_t revision, const char* reason) {
    std::string edits;
    for (int d = 1; d <= 7; ++d) edits += (d > 1 ? "," : "") + fmt::format(kWorkDay, d);
    return "data=" + form_encode(fmt::format(kWeek, revision, reason, edits));
  }
  std::int64_t revision() { return *attendance::read_workbench_revision(db); }
  // Published days, drafts and audit entries are added up, so a preview that left only an audit
  // entry behind would be noticed too.
  std::int64_t changes() {
    return num("SELECT (SELECT COUNT(*) FROM attendance_wb_published)+(SELECT COUNT(*) FROM attendance_wb_days)+"
               "(SELECT COUNT(*) FROM auth_audit)");
  }
};

TEST_F(WorkbenchRoutes, PreviewWarnsLikePublishAndLeavesNothing) {
  ApiCaller caller(temp.path());
  const auto r0 = revision();
  const auto before = changes();
  // The reason is blank on purpose: a preview doesn't ask for one.
  auto preview = caller.post(api::preview_workbench_compliance, "/api/attendance/workbench/compliance",
                             week_body(r0, "  "));
  ASSERT_EQ(preview.status, "200 OK") << preview.body;
  EXPECT_TRUE(preview.body.starts_with(R"({"ok":true,"count":10,"issues":[)")) << preview.body;
  EXPECT_NE(preview.body.find(R"("kind":"consecutive")"), std::string::npos) << preview.body;
  EXPECT_EQ(revision(), r0);
  EXPECT_EQ(changes(), before);

  // Sends the same revision as the preview, which is accepted only because the preview didn't
  // raise it. The message must name the same 10 reminders that the preview counted.
  auto published = caller.post(api::publish_workbench_batch, "/api/attendance/workbench/publish",
                               week_body(r0, "調整班表"));
  ASSERT_EQ(published.status, "200 OK") << published.body;
  EXPECT_NE(published.body.find(R"("msg":"班表已發布，原版本與修改原因已保留；有 10 筆排班合規提醒。")"),
            std::string::npos)
      << published.body;
  EXPECT_EQ(revision(), r0 + 1);

  // A console that loaded before the publish is told so, and nothing is written.
  auto stale = caller.post(api::save_workbench_draft, "/api/attendance/workbench/draft", week_body(r0, "調整班表"));
  EXPECT_EQ(stale.status, "400 Bad Request");
  EXPECT_NE(stale.body.find(attendance::kStaleRevisionText), std::string::npos) << stale.body;
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_wb_days"), 0);
}

TEST_F(WorkbenchRoutes, UnreadableDocumentsAreRefused) {
  ApiCaller caller(temp.path());
  // No data field at all, a lone opening brace, and an empty array, which is valid JSON but not
  // the object the route needs.
  for (const char* body : {"", "data=%7B", "data=%5B%5D"}) {
    SCOPED_TRACE(body);
    auto r = caller.post(api::save_workbench_draft, "/api/attendance/workbench/draft", body);
    EXPECT_EQ(r.status, "400 Bad Request");
    EXPECT_TRUE(r.body.starts_with(R"({"ok":false,"msg":)")) << r.body;
  }
  auto r = caller.post(api::save_workbench_draft, "/api/attendance/workbench/draft", "data=");
  EXPECT_NE(r.body.find("送出的考勤資料格式無效"), std::string::npos) << r.body;
}

TEST_F(WorkbenchRoutes, AssignTakesUpToFiveHundredDistinctPeople) {
  const attendance::Plan plan{"標準", "fixed", std::vector<attendance::Arrangement>(7, {"rest", {}, ""}), "", "follow"};
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'plan',?1,?2,1)",
                     plan.name, attendance::write_plan_payload(plan)));
  // Must be read before people are added, since further inserts on this connection would change
  // the value.
  const auto plan_id = db.last_insert_rowid();
  // With Ada as number 1 this makes 501 people, so the list of 501 is refused for its length and
  // not for naming somebody unknown.
  for (std::uint32_t user = 2; user <= 501; ++user) add_person(user);
  auto list = [](std::uint32_t from, std::uint32_t to) {
    std::string out;
    for (auto u = from; u <= to; ++u) out += (u > from ? "," : "") + std::to_string(u);
    return out;
  };
  constexpr std::string_view kAssign =
      R"({{"user_nos":[{}],"plan_id":{},"from":"2024-04-01","to":"{}","revision":{},"reason":"調整班表"}})";
  ApiCaller caller(temp.path());
  struct Case {
    std::string users;
    const char* to;
    const char* refusal;  // empty: accepted
  };
  // The same person twice, nobody, one too many, an end one day before the start, and exactly the
  // limit with no end date. The accepted case comes last, so the 500 rows counted after it are its
  // own.
  const std::vector<Case> cases = {
      {"5,5", "", "請選擇 1～500 位不重複人員"},
      {"", "", "請選擇 1～500 位不重複人員"},
      {list(1, 501), "", "請選擇 1～500 位不重複人員"},
      {"1", "2024-03-31", "結束日期不得早於開始日期"},
      {list(1, 500), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.users.substr(0, 20));
    const auto r0 = revision();
    auto r = caller.post(api::assign_workbench_plan, "/api/attendance/workbench/assign",
                         "data=" + form_encode(fmt::format(kAssign, c.users, plan_id, c.to, r0)));
    if (*c.refusal) {
      EXPECT_EQ(r.status, "400 Bad Request");
      EXPECT_NE(r.body.find(c.refusal), std::string::npos) << r.body;
      // A refusal leaves the revision alone, so a console may correct its request and send it
      // again with the same number.
      EXPECT_EQ(revision(), r0);
    } else {
      EXPECT_EQ(r.status, "200 OK") << r.body;
      // One batch raises the revision by one, however many people it covers.
      EXPECT_EQ(revision(), r0 + 1);
      EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_wb_assignments"), 500);
    }
  }
}

}  // namespace
