// Draft saves and publishing of workbench batches, run as the routes run them: one immediate
// transaction committed on success. The program clock stands at 2024-03-15 12:00; 2024-04-01 is
// a Monday.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <latch>
#include <thread>

#include "http/answers.h"
#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_day.h"
#include "attendance/workbench/workbench_publish.h"
#include "attendance/attendance_fixture.h"
#include "platform/clock.h"
#include "schema/open.h"

namespace {

using namespace attendance;
using attendance_test::AttendanceDb;

// Ends up in created_by of the published rows, where a test looks for it.
constexpr std::int64_t kActor = 9;
constexpr const char* kReason = "調整班表";

// The immediate transaction takes the write lock before the batch is looked at, so the revision it
// is compared with cannot move until the commit. A refused batch returns before the commit, and
// its transaction is dropped.
base::Outcome<BatchSaved> save(db::Db& db, const Batch& batch, bool publish) {
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  auto saved = save_workbench_batch(db, batch, kActor, publish);
  if (!saved) return saved;
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return saved;
}

// Minutes count from midnight of the work date and may pass 1440: an end at 1500 is 01:00 on the
// next day.
Shift night(std::int64_t from, std::int64_t to, std::int64_t flex = 0) {
  Shift s{"夜班", {{from, to}}, {}};
  s.flex = flex;
  return s;
}
Arrangement work(Shift s) { return {std::string(kDayWork), {std::move(s)}, ""}; }
const Arrangement kRest{std::string(kDayRest), {}, ""};

// Edits name a person by the position number, 1 for Ada and 2 for Bo, whereas the day lookup and
// the direct inserts take the row ids kept in `ada` and `bo`.
class WorkbenchPublish : public AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    // With the clock held here, March 10 is a past date and April a future one whenever the tests
    // run; the rule about reasons depends on that.
    const auto t = platform::from_local({2024, 3, 15, 12, 0, 0});
    platform::set_wall_clock_for_tests([t] { return t; });
    ada = add_person(1, "Ada");
    bo = add_person(2, "Bo");
  }
  // An empty function takes the held time away again, so it does not reach tests that run later in
  // the same process.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  std::int64_t revision() { return *read_workbench_revision(db); }
  // Reads the revision at the moment of the call. Each successful save raises it, so a batch has
  // to be built anew for the next save.
  Batch batch(std::vector<DayEdit> edits, std::string reason = kReason) {
    return Batch{revision(), std::move(edits), std::move(reason)};
  }
  std::int64_t rows(const char* table) { return num(std::string("SELECT COUNT(*) FROM ") + table); }
  // The ASSERT leaves only this helper on failure; the calling test carries on.
  void close_month(const char* month) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,"
                       "closed_by) VALUES(?1,1,'closed','{}','x',1)",
                       month));
  }

  std::int64_t ada = 0, bo = 0;
};

TEST_F(WorkbenchPublish, DraftThenPublishMovesTheDayIntoForce) {
  const auto r0 = revision();
  auto drafted = save(db, batch({{1, "2024-04-02", kRest}, {1, "2024-04-03", std::nullopt}}), false);
  ASSERT_TRUE(drafted) << drafted.error().text;
  EXPECT_EQ(drafted->revision, r0 + 1);
  EXPECT_EQ(drafted->msg, kDraftSavedText);
  EXPECT_TRUE(drafted->compliance.empty());
  // An edit without an arrangement is stored as a row with the inherit marker, which keeps it
  // apart from a day that has no draft at all.
  EXPECT_EQ(*db.query_text("SELECT payload FROM attendance_wb_days WHERE work_date='2024-04-03'"),
            std::optional<std::string>(std::string(kInheritPayload)));
  EXPECT_EQ(rows("attendance_wb_published"), 0);
  EXPECT_FALSE(*workbench_day_of_person(db, ada, *base::parse_iso_date("2024-04-02")));  // drafts never decide

  // Publishing takes the arrangement from the batch and removes the draft of that same date; the
  // draft of April 3 is not in the batch and remains.
  auto published = save(db, batch({{1, "2024-04-02", kRest}}), true);
  ASSERT_TRUE(published) << published.error().text;
  EXPECT_EQ(published->revision, r0 + 2);
  EXPECT_EQ(published->msg, kPublishedText);
  EXPECT_EQ(rows("attendance_wb_days"), 1);  // the other draft stays
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_wb_published WHERE reason='調整班表' AND created_by=9"), 1);
  auto day = workbench_day_of_person(db, ada, *base::parse_iso_date("2024-04-02"));
  ASSERT_TRUE(day && *day);
  EXPECT_EQ((*day)->arrangement, kRest);

  // An inherit edit appends the marker and the day falls back to the plan (none here).
  ASSERT_TRUE(save(db, batch({{1, "2024-04-02", std::nullopt}}), true));
  // Published rows are added and not replaced: the date now has two, and the later one decides.
  EXPECT_EQ(rows("attendance_wb_published"), 2);
  EXPECT_FALSE(*workbench_day_of_person(db, ada, *base::parse_iso_date("2024-04-02")));
  // One audit entry for each successful save: one draft and two publishes.
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit WHERE action IN ('attendance_workbench_draft',"
                "'attendance_workbench_publish')"),
            3);
}

TEST_F(WorkbenchPublish, RefusalsWriteNothing) {
  // An empty `refusal` means that the save must fail but its text is left open.
  struct Case {
    const char* name;
    std::vector<DayEdit> edits;
    std::string reason;
    bool publish;
    std::string refusal;
  };
  // The two overlap cases sit one minute past the limit. 1500 is minute 60 of April 3, so a start
  // at 59 falls inside the shift; with a flex of 1 the end moves to 61, past a start at 60. The
  // reason " a " has one character between its spaces and is too short.
  const std::vector<Case> cases = {
      {"no edits", {}, kReason, false, std::string(kBatchSizeText)},
      {"same day twice", {{1, "2024-04-02", kRest}, {1, "2024-04-02", kRest}}, kReason, false,
       std::string(kBatchDuplicateText)},
      {"past date without reason, draft", {{1, "2024-03-10", kRest}}, "", false,
       std::string(kShortCorrectionReasonText)},
      {"past date without reason, publish", {{1, "2024-03-10", kRest}}, " a ", true,
       std::string(kShortCorrectionReasonText)},
      {"nobody at the position", {{77, "2024-04-02", kRest}}, kReason, false, ""},
      {"bad arrangement", {{1, "2024-04-02", Arrangement{"work", {}, ""}}}, kReason, false,
       std::string(kDayShiftCountText)},
      {"start 59 after an end at 1500",
       {{1, "2024-04-02", work(night(1020, 1500))}, {1, "2024-04-03", work(night(59, 500))}}, kReason, true,
       "人員 #1 的相鄰班次重疊，未發布任何資料"},
      {"flex 1 past the next start",
       {{1, "2024-04-02", work(night(1020, 1500, 1))}, {1, "2024-04-03", work(night(60, 500))}}, kReason, true,
       "人員 #1 的相鄰班次重疊，未發布任何資料"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, and because a refusal leaves nothing behind, each of them
    // starts from the same state.
    const auto r0 = revision();
    auto r = save(db, Batch{r0, c.edits, c.reason}, c.publish);
    ASSERT_FALSE(r);
    if (!c.refusal.empty()) {
      EXPECT_EQ(r.error().text, c.refusal);
    }
    EXPECT_EQ(revision(), r0);
    // The sum covers both tables, so neither a draft nor a published row may survive, even where
    // just one edit of the batch was at fault.
    EXPECT_EQ(rows("attendance_wb_days") + rows("attendance_wb_published"), 0);
  }

  // A stale revision, and a future date with no reason, in both modes.
  auto stale = save(db, Batch{revision() + 5, {{1, "2024-04-02", kRest}}, kReason}, false);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text, kStaleRevisionText);
  // April 2 lies after the held date, so the empty reason that was refused for March 10 passes
  // here.
  EXPECT_TRUE(save(db, batch({{1, "2024-04-02", kRest}}, ""), false));
  EXPECT_TRUE(save(db, batch({{1, "2024-04-02", kRest}}, ""), true));
}

TEST_F(WorkbenchPublish, NeighbouringShiftsMayMeetButNotOverlap) {
  // 1500 - 1440 = 60, exactly the next day's start; an end that equals a start is no overlap.
  auto met = save(db, batch({{1, "2024-04-02", work(night(1020, 1500))}, {1, "2024-04-03", work(night(60, 500))}}),
                  true);
  EXPECT_TRUE(met) << met.error().text;
  // An auto day is not compared; nor is an earlier day already in force against a new later one.
  Arrangement automatic{std::string(kDayAuto), {night(0, 400)}, ""};
  // Bo's first shift runs to minute 60 of April 3 and the automatic day starts at 0. As a work day
  // it would be refused.
  EXPECT_TRUE(save(db, batch({{2, "2024-04-02", work(night(1020, 1500))}, {2, "2024-04-03", automatic}}), true));
  // The batch holds April 3 alone. The shift published for April 2 above runs to minute 60, so a
  // start at 30 collides with it: the neighbouring day is looked up in the published rows when the
  // batch does not contain it.
  auto against_force = save(db, batch({{1, "2024-04-03", work(night(30, 500))}}), true);
  ASSERT_FALSE(against_force);
  EXPECT_EQ(against_force.error().text, "人員 #1 的相鄰班次重疊，未發布任何資料");
}

TEST_F(WorkbenchPublish, NightShiftsStayOutOfClosedMonths) {
  close_month("2024-05");
  // An end at 1600 is 02:40 on May 1, so the shift reaches into the closed month although its work
  // date is in April.
  auto into = save(db, batch({{1, "2024-04-30", work(night(1200, 1600))}}), true);
  ASSERT_FALSE(into);
  EXPECT_EQ(rows("attendance_wb_published"), 0);
  // 1440 is the end of April 30 itself, and no minute of May is touched.
  EXPECT_TRUE(save(db, batch({{1, "2024-04-30", work(night(600, 1440))}}), true));  // ends at midnight

  // The first day of an open month after a closed month's night shift.
  ASSERT_TRUE(db.run("INSERT INTO attendance_wb_published(person_id,work_date,payload,reason,created_by) "
                     "VALUES(?1,'2024-06-30',?2,'r',1)",
                     ada, write_arrangement_payload(work(night(1200, 1600)))));
  close_month("2024-06");
  // Even a day of rest is refused: the shift of June 30 still runs over the first 160 minutes of
  // July 1, and June is closed.
  auto after = save(db, batch({{1, "2024-07-01", kRest}}), true);
  ASSERT_FALSE(after);
  // The two rows are April 30 and the June 30 row put in directly.
  EXPECT_EQ(rows("attendance_wb_published"), 2);
  EXPECT_TRUE(save(db, batch({{1, "2024-07-01", kRest}}), false));  // drafts do not check neighbours
}

TEST_F(WorkbenchPublish, PublishWarnsPerPersonInPositionOrder) {
  std::vector<DayEdit> edits;
  // Person 2 is entered first, so the order of the warnings below cannot simply be that of the
  // edits. Seven days of work in a row, April 1 to 7, bring the "consecutive" warning on the
  // seventh.
  for (std::uint32_t user : {2u, 1u})
    for (int d = 1; d <= 7; ++d) edits.push_back({user, fmt::format("2024-04-{:02}", d), work(night(480, 1020))});
  auto drafted = save(db, batch(edits), false);
  ASSERT_TRUE(drafted);
  // The same days saved as a draft give no warnings; the list is filled on publishing.
  EXPECT_TRUE(drafted->compliance.empty());

  auto published = save(db, batch(edits), true);
  ASSERT_TRUE(published) << published.error().text;
  ASSERT_FALSE(published->compliance.empty());
  EXPECT_EQ(published->compliance.front().user_no, 1u);
  EXPECT_EQ(published->compliance.front().name, "Ada");
  EXPECT_EQ(published->compliance.back().user_no, 2u);
  // The number in the message counts the warnings, not the persons.
  EXPECT_EQ(published->msg, fmt::format(kPublishedWarnedText, published->compliance.size()));
  // The answer is compared as text because the order of its members matters here: "ok" first, then
  // the revision.
  const auto text = http::document_text(batch_saved_json(*published));
  EXPECT_TRUE(text.starts_with(R"({"ok":true,"revision":)")) << text;
  EXPECT_NE(text.find(R"({"user_no":1,"name":"Ada","date":"2024-04-07","kind":"consecutive","msg":)"),
            std::string::npos)
      << text;
}

TEST_F(WorkbenchPublish, BatchSizeLimit) {
  // The fixture has already added positions 1 and 2.
  for (std::uint32_t user = 3; user <= 500; ++user) add_person(user);
  std::vector<DayEdit> edits;
  for (std::uint32_t user = 1; user <= 500; ++user)
    for (int d = 1; d <= 31; ++d) edits.push_back({user, fmt::format("2024-05-{:02}", d), kRest});
  // 500 persons times 31 days are 15500 edits, which still pass; the one added below makes 15501.
  auto accepted = save(db, batch(edits), false);
  EXPECT_TRUE(accepted) << accepted.error().text;
  EXPECT_EQ(rows("attendance_wb_days"), 15500);
  edits.push_back({1, "2024-06-01", kRest});
  auto refused = save(db, batch(edits), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, kBatchSizeText);
}

// Both threads carry the same revision. The write lock lets one transaction run at a time, so the
// second one finds the revision raised to r0 + 1 and is refused.
TEST_F(WorkbenchPublish, ConcurrentPublishesOfOneRevision) {
  const auto r0 = revision();
  std::latch start(2);
  // Filled with a refusal in advance, so a thread that never saved is caught by the comparison of
  // the texts below.
  std::vector<base::Outcome<BatchSaved>> results(2, base::refuse(base::RefusalKind::storage, "not run"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      // Each thread opens a connection of its own, so the two saves meet in the database and not
      // on a shared handle.
      auto own = schema::open_db(temp.path());
      // Waits before looking at `own`: a thread that left earlier would keep the other one at the
      // latch forever.
      start.arrive_and_wait();
      if (!own) return;
      // The dates differ, so the two edits do not touch the same day and the revision alone sets
      // them against each other. Each thread writes its own element of `results`.
      results[i] = save(*own, Batch{r0, {{1, i == 0 ? "2024-04-02" : "2024-04-03", kRest}}, kReason}, true);
    });
  }
  for (auto& t : threads) t.join();
  const int ok = (results[0] ? 1 : 0) + (results[1] ? 1 : 0);
  EXPECT_EQ(ok, 1);
  for (const auto& r : results)
    if (!r) {
      EXPECT_EQ(r.error().text, kStaleRevisionText);
    }
  EXPECT_EQ(revision(), r0 + 1);
  EXPECT_EQ(rows("attendance_wb_published"), 1);
}

}  // namespace
