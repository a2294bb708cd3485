// Shift and plan versions and shift confirmation over HTTP (`data=` URL-encoded JSON). The clock
// stands at 2024-03-15 12:00.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "api/workbench_routes.h"
#include "attendance/attendance_fixture.h"
#include "attendance/workbench/workbench_assign.h"
#include "platform/clock.h"
#include "support/api_call.h"

namespace {

using testing_support::ApiCaller;
using testing_support::form_encode;

constexpr std::string_view kStale = "班表已被其他操作更新。請重新載入後核對，再儲存；本次沒有覆寫資料。";
// Each member is pasted in as raw JSON, so a test can send null, a number or a quoted string in
// any place.
constexpr std::string_view kShiftDoc = R"({{"payload":{},"family":{},"revision":{}}})";
// Members out of order and the defaults left out: the stored payload is the normalised form.
constexpr std::string_view kShift = R"({{"color":"","segments":[{{"end":{},"start":{}}}],"name":"{}","breaks":[]}})";
// Not a format string, so its braces are single. cycle_start stands last so that a test can cut it
// off and close the object again.
constexpr std::string_view kPlan =
    R"({"mode":"fixed","name":"週休","days":[{"day_type":"rest","shifts":[],"note":""},)"
    R"({"day_type":"rest","shifts":[],"note":""},{"day_type":"rest","shifts":[],"note":""},)"
    R"({"day_type":"rest","shifts":[],"note":""},{"day_type":"rest","shifts":[],"note":""},)"
    R"({"day_type":"rest","shifts":[],"note":""},{"day_type":"rest","shifts":[],"note":""}],"cycle_start":""})";

class WorkbenchVersionRoutes : public attendance_test::AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    const auto t = platform::from_local({2024, 3, 15, 12, 0, 0});
    // The lambda holds its own copy of the time because it outlives SetUp. The clock is shared by
    // the whole process, so TearDown must give it back or later tests would run at this hour.
    platform::set_wall_clock_for_tests([t] { return t; });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // Read anew at each call, since a successful save raises it by one and the next save must send
  // the current value.
  std::int64_t revision() { return *attendance::read_workbench_revision(db); }
  std::int64_t versions() { return num("SELECT COUNT(*) FROM attendance_wb_versions"); }
  // The three texts are JSON: family "null" founds a new family. Shift and plan saves share this
  // path; the handler passed in decides which one runs.
  testing_support::ApiReply save(api::Handler route, const std::string& payload, const std::string& family,
                                 const std::string& revision_text) {
    return ApiCaller(temp.path())
        .post(route, "/api/attendance/workbench/x", "data=" + form_encode(fmt::format(kShiftDoc, payload, family, revision_text)));
  }
  // Times are minutes from midnight: 480 to 1020 is 08:00 to 17:00.
  static std::string shift(const char* name, int start = 480, int end = 1020) {
    // end is passed before start because kShift writes it first.
    return fmt::format(kShift, end, start, name);
  }
  static std::int64_t id_of(const testing_support::ApiReply& r) {
    auto doc = base::json::parse(r.body);
    return doc && doc->find("id") ? doc->find("id")->as_int64().value_or(-1) : -1;
  }
};

TEST_F(WorkbenchVersionRoutes, ShiftFamiliesGrowByAppendingVersions) {
  auto first = save(api::save_workbench_shift_version, shift("早班"), "null", std::to_string(revision()));
  ASSERT_EQ(first.status, "200 OK") << first.body;
  const auto id = id_of(first);
  EXPECT_EQ(first.body, fmt::format(R"({{"ok":true,"id":{},"revision":1,"msg":"已保存新版本，既有指派與歷史設定不變；可從指定日期重新指派。"}})", id));
  // The first version of a family carries its own id as the family number.
  EXPECT_EQ(num(fmt::format("SELECT family FROM attendance_wb_versions WHERE id={}", id)), id);
  // The request sent end before start and left out flex, window and others; the stored text has a
  // fixed member order with the defaults written out.
  EXPECT_EQ(*db.query_text(fmt::format("SELECT payload FROM attendance_wb_versions WHERE id={}", id)),
            R"({"name":"早班","segments":[{"start":480,"end":1020}],"breaks":[],"flex":0,"late_grace":0,)"
            R"("early_grace":0,"window":120,"duplicate":2,"devices":[],"color":""})");

  auto second = save(api::save_workbench_shift_version, shift("早班", 540, 1080), std::to_string(id),
                     std::to_string(revision()));
  ASSERT_EQ(second.status, "200 OK") << second.body;
  const auto id2 = id_of(second);
  EXPECT_GT(id2, id);
  EXPECT_EQ(num(fmt::format("SELECT family FROM attendance_wb_versions WHERE id={}", id2)), id);
  // Saving 09:00 to 18:00 into the family adds a row; the first one must still start at 480, as
  // the answer's message promises.
  EXPECT_EQ(num(fmt::format("SELECT COUNT(*) FROM attendance_wb_versions WHERE id={} AND payload LIKE '%\"start\":480%'", id)), 1);
  EXPECT_EQ(revision(), 2);
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit WHERE action='attendance_workbench_version'"), 2);
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit ORDER BY id DESC LIMIT 1"), fmt::format("kind=shift;version={}", id2));

  // A family given as text is no family: the save founds a new one.
  auto text_family = save(api::save_workbench_shift_version, shift("晚班"), R"("12")", std::to_string(revision()));
  // There is no family 12 here, so reading the text as a number would end in a refusal instead of
  // this success.
  ASSERT_EQ(text_family.status, "200 OK") << text_family.body;
  const auto id3 = id_of(text_family);
  EXPECT_EQ(num(fmt::format("SELECT family FROM attendance_wb_versions WHERE id={}", id3)), id3);
}

// One good save brings the database to one version at revision 1; each case after it must be
// refused and leave both figures there.
TEST_F(WorkbenchVersionRoutes, RefusalsWriteNothing) {
  ASSERT_EQ(save(api::save_workbench_shift_version, shift("早班"), "null", "0").status, "200 OK");
  const auto shift_family = num("SELECT family FROM attendance_wb_versions");
  struct Case {
    const char* what;
    api::Handler route;
    std::string payload;
    std::string family;
    std::string revision;
    std::string msg;
  };
  // All but the two revision cases send 1, the current revision, so staleness cannot hide the
  // refusal under test. The long shift runs 0 to 1500 minutes, which is 25 hours. The plan without
  // cycle_start is cut before the member's comma and closed again, so it is still valid JSON. An
  // empty msg matches any body, leaving the status and the counts to judge the last case.
  const std::vector<Case> cases = {
      {"plan into a shift family", api::save_workbench_plan_version, std::string(kPlan), std::to_string(shift_family), "1",
       "找不到原設定版本"},
      {"no such family", api::save_workbench_shift_version, shift("早班"), "999", "1", "找不到原設定版本"},
      {"no revision", api::save_workbench_shift_version, shift("早班"), "null", "null", std::string(kStale)},
      {"an older revision", api::save_workbench_shift_version, shift("早班"), "null", "0", std::string(kStale)},
      {"an invalid shift", api::save_workbench_shift_version, shift("", 480, 1020), "null", "1", "班別名稱需為 1～40 個字"},
      {"a shift over 24 hours", api::save_workbench_shift_version, shift("長班", 0, 1500), "null", "1",
       "一個班別不得超過 24 小時；請拆成不同班次"},
      {"a plan without its cycle start", api::save_workbench_plan_version,
       std::string(kPlan).substr(0, std::string(kPlan).find(R"(,"cycle_start")")) + "}", "null", "1", "cycle_start"},
      {"no payload", api::save_workbench_plan_version, "null", "null", "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = save(c.route, c.payload, c.family, c.revision);
    EXPECT_EQ(r.status, "400 Bad Request");
    EXPECT_NE(r.body.find(c.msg), std::string::npos) << r.body;
    EXPECT_EQ(versions(), 1);
    EXPECT_EQ(revision(), 1);
  }
}

TEST_F(WorkbenchVersionRoutes, APlanIsStoredNormalisedWithItsHolidayPolicy) {
  auto r = save(api::save_workbench_plan_version, std::string(kPlan), "null", "0");
  ASSERT_EQ(r.status, "200 OK") << r.body;
  const std::string rest = R"({"day_type":"rest","shifts":[],"note":""})";
  std::string days;
  for (int i = 0; i < 7; ++i) days += (i ? "," : "") + rest;
  // Normalising puts name ahead of mode and adds holiday_policy, which the request did not send.
  EXPECT_EQ(*db.query_text("SELECT payload FROM attendance_wb_versions"),
            R"({"name":"週休","mode":"fixed","days":[)" + days + R"(],"cycle_start":"","holiday_policy":"follow"})");
  EXPECT_EQ(*db.query_text("SELECT kind||':'||name FROM attendance_wb_versions"), "plan:週休");
}

// Shift confirmation: an `auto` day with two candidates, published for Ada.
constexpr std::string_view kCandidate =
    R"({{"name":"{}","segments":[{{"start":{},"end":{}}}],"breaks":[],"flex":0,"late_grace":0,"early_grace":0,)"
    R"("window":120,"duplicate":2,"devices":[],"color":""}})";
constexpr std::string_view kConfirmDoc =
    R"({{"user_no":{},"date":"{}","index":{},"source_revision":{},"reason":"{}"}})";

class WorkbenchConfirmRoute : public WorkbenchVersionRoutes {
 protected:
  void SetUp() override {
    WorkbenchVersionRoutes::SetUp();
    // This is the identity id, not the user number: requests name the person by user_no, stored
    // confirmations by this id.
    ada = add_person(1, "Ada");
  }
  // Inserts the row directly, without a route. A "work" day gets the early shift alone and ignores
  // late_end; other types get the early shift at index 0 and the late one at index 1. The returned
  // row id is what a confirmation sends as source_revision.
  std::int64_t publish(const std::string& date, const std::string& day_type, int late_end = 1440) {
    const std::string shifts = fmt::format(kCandidate, "早", 360, 840) + "," + fmt::format(kCandidate, "晚", 900, late_end);
    const std::string payload =
        fmt::format(R"({{"day_type":"{}","shifts":[{}],"note":""}})", day_type, day_type == "work" ? fmt::format(kCandidate, "早", 360, 840) : shifts);
    EXPECT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                       "VALUES(?1,?2,?3,'調整',1)",
                       ada, date, payload));
    return db.last_insert_rowid();
  }
  testing_support::ApiReply confirm(const std::string& doc) {
    return ApiCaller(temp.path()).post(api::confirm_workbench_candidate, "/api/attendance/workbench/confirm",
                                       "data=" + form_encode(doc));
  }
  // Adds up confirmations, audit rows and the workbench revision. A successful confirmation raises
  // each of them, so a refusal that wrote one would change the sum.
  std::int64_t changes() {
    return num("SELECT (SELECT COUNT(*) FROM attendance_wb_confirmations)+(SELECT COUNT(*) FROM auth_audit)+"
               "(SELECT CAST(value AS INTEGER) FROM app_settings WHERE key='attendance_workbench_revision')");
  }
  std::int64_t ada = 0;
};

TEST_F(WorkbenchConfirmRoute, RecordsTheCandidateOfTheArrangementShown) {
  // Both rows are for the same day and the later one counts, so old_source plays a page loaded
  // before the change.
  const auto old_source = publish("2024-03-20", "auto");
  const auto source = publish("2024-03-20", "auto");
  // Must be published last: a case below finds this row by MAX(id).
  publish("2024-03-21", "work");
  const std::string reason300(300, 'a');
  struct Case {
    std::string doc;
    std::string msg;
  };
  // " ab " is four characters but two without its blanks, and 301 letters is one too many. Index 2
  // is past the candidates 0 and 1; a missing index is refused in the same words, as is a work day
  // even at index 0, where it has a shift. A missing source_revision counts as outdated.
  // 4294967296 is 2^32, one above the largest 32-bit user number, and must match nobody.
  const std::vector<Case> cases = {
      {fmt::format(kConfirmDoc, 1, "2024-03-20", 1, source, " ab "), "確認原因需為 3～300 個字"},
      {fmt::format(kConfirmDoc, 1, "2024-03-20", 1, source, reason300 + "a"), "確認原因需為 3～300 個字"},
      {fmt::format(kConfirmDoc, 1, "2024-3-20", 1, source, "核對班別"), ""},
      {fmt::format(kConfirmDoc, 1, "2024-03-20", 2, source, "核對班別"), "只能確認該日允許的候選班別"},
      {fmt::format(R"({{"user_no":1,"date":"2024-03-20","source_revision":{},"reason":"核對班別"}})", source),
       "只能確認該日允許的候選班別"},
      {fmt::format(kConfirmDoc, 1, "2024-03-21", 0, num("SELECT MAX(id) FROM attendance_wb_published"), "核對班別"),
       "只能確認該日允許的候選班別"},
      {fmt::format(kConfirmDoc, 1, "2024-03-20", 1, old_source, "核對班別"), "班表已更新，請重新載入後確認"},
      {R"({"user_no":1,"date":"2024-03-20","index":1,"reason":"核對班別"})", "班表已更新，請重新載入後確認"},
      {fmt::format(kConfirmDoc, 1, "2024-03-22", 1, source, "核對班別"), "該日尚無班表"},
      {fmt::format(kConfirmDoc, 4294967296, "2024-03-20", 1, source, "核對班別"), "Query returned no rows"},
  };
  const auto before = changes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc.substr(0, 90));
    auto r = confirm(c.doc);
    EXPECT_EQ(r.status, "400 Bad Request");
    EXPECT_NE(r.body.find(c.msg), std::string::npos) << r.body;
    EXPECT_EQ(changes(), before);
  }

  // 3 and 300 letters are the two ends of the allowed range. The second pass confirms the same day
  // again, which is accepted and raises the revision once more.
  for (const std::string& reason : {std::string("abc"), reason300}) {
    const auto r0 = revision();
    auto r = confirm(fmt::format(kConfirmDoc, 1, "2024-03-20", 1, source, reason));
    ASSERT_EQ(r.status, "200 OK") << r.body;
    EXPECT_EQ(r.body, R"({"ok":true,"msg":"班別已確認，出勤已依該班別重新核對，原始打卡保留。"})");
    EXPECT_EQ(revision(), r0 + 1);
  }
  EXPECT_EQ(*db.query_text("SELECT person_id||'|'||work_date||'|'||source_revision||'|'||shift_index||'|'||reason||'|'||"
                           "created_by FROM attendance_wb_confirmations ORDER BY id LIMIT 1"),
            fmt::format("{}|2024-03-20|{}|1|abc|1", ada, source));
  EXPECT_EQ(*db.query_text("SELECT target FROM auth_audit WHERE action='attendance_workbench_confirm' ORDER BY id LIMIT 1"),
            fmt::format("person={};date=2024-03-20;candidate=1;reason=abc", ada));
}

// Minutes run on past 1440 into the next day: 900 to 1500 on 30 April ends at 01:00 on 1 May,
// inside the closed month, so the refusal names 2024-05.
TEST_F(WorkbenchConfirmRoute, ACandidatePastMidnightNeedsTheNextMonthOpen) {
  ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                     "closed_by) VALUES('2024-05',1,'closed','{}','x',1)"));
  const auto late = publish("2024-04-30", "auto", 1500);
  auto refused = confirm(fmt::format(kConfirmDoc, 1, "2024-04-30", 1, late, "核對班別"));
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_NE(refused.body.find("2024-05"), std::string::npos) << refused.body;
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_wb_confirmations"), 0);

  // The newer row replaces the late one for that day. An end at 1440 is midnight exactly and takes
  // no time from May, so the close does not stand in the way.
  const auto midnight = publish("2024-04-30", "auto", 1440);
  auto accepted = confirm(fmt::format(kConfirmDoc, 1, "2024-04-30", 1, midnight, "核對班別"));
  EXPECT_EQ(accepted.status, "200 OK") << accepted.body;
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_wb_confirmations"), 1);
}

}  // namespace
