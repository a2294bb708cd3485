// Plan assignment under the workbench revision, run as the assign route runs it: in one immediate
// transaction, the revision check, the correction-reason rule, then the assignment. The program
// clock stands at 2024-03-15 12:00.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <latch>
#include <thread>

#include "attendance/workbench/workbench_assign.h"
#include "attendance/workbench/workbench_records.h"
#include "attendance/attendance_fixture.h"
#include "platform/clock.h"

namespace {

using namespace attendance;
using attendance_test::AttendanceDb;

// The audit queries below carry this number as actor_id=7 in their SQL text, so both have to
// change together.
constexpr std::int64_t kActor = 7;
// It must pass the rule for past dates, as several cases start before the fixed clock, and the
// audit queries repeat it word for word.
constexpr const char* kReason = "調整班表";

// The assign route's transaction on `db`; commits only on success.
base::Outcome<std::int64_t> assign_in_transaction(db::Db& db, std::int64_t revision, std::int64_t plan,
                                                               std::vector<std::uint32_t> user_nos, const char* from,
                                                               std::optional<const char*> to,
                                                               std::string_view reason = kReason) {
  // An immediate transaction takes the write lock before the revision is read, so two connections
  // cannot both pass the check on the same number. Each early return below leaves it uncommitted,
  // and the refusal test counts on that undoing everything.
  auto tx = db::Tx::immediate(db);
  if (!tx) return db::refused(tx.error());
  // The revision comes first, so a stale caller hears that before the reason, the plan or the
  // people are looked at.
  if (auto r = check_workbench_revision(db, revision); !r) return std::unexpected(r.error());
  if (auto r = check_correction_reason(db, from, reason); !r) return std::unexpected(r.error());
  // No end date and an empty end date stay distinct here: nullopt is passed on as nullopt, while
  // "" arrives as an empty text.
  auto done = assign_plan(db, plan, user_nos, from, to ? std::optional<std::string_view>(*to) : std::nullopt, kActor,
                          reason);
  if (!done) return done;
  if (auto c = tx->commit(); !c) return db::refused(c.error());
  return done;
}

// Each test starts with plan versions 1 and 2, shift version 3, six people and a fixed clock.
// Tests name the versions by these ids, so the order of the inserts in SetUp must stay.
class PlanAssignment : public AttendanceDb {
 protected:
  void SetUp() override {
    AttendanceDb::SetUp();
    const auto t = platform::from_local({2024, 3, 15, 12, 0, 0});
    // The time is captured by value because the callback outlives this method.
    platform::set_wall_clock_for_tests([t] { return t; });
    const Plan plan{"標準", "fixed", std::vector<Arrangement>(7, {"rest", {}, ""}), "", "follow"};
    for (const char* name : {"A", "B"}) {
      ASSERT_TRUE(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'plan',?1,?2,1)",
                         name, write_plan_payload(plan)));
    }
    // This takes id 3 in the same table as the plans, which lets a test offer an id that exists
    // but is not a plan.
    ASSERT_TRUE(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(0,'shift','S',?1,1)",
                       write_shift_payload({"日班", {{480, 1020}}})));
    // People 1 and 2 can be assigned. Each of the others breaks one rule: 3 is a member, 4 is
    // inactive, 5 left on 2024-02-29 and 6 is a retired position.
    ada = add_person(1, "Ada");
    add_person(2, "Bo", "leave_pending");
    add_person(3, "會員");
    exec("UPDATE users SET person_kind='member' WHERE user_no=3");
    add_person(4, "離職", "inactive");
    add_person(5, "已離");
    exec("UPDATE users SET employment_end='2024-02-29' WHERE user_no=5");
    add_person(6, "空位");
    exec("UPDATE person_identity SET retired_at='2024-01-01 00:00:00' WHERE user_no=6");
  }
  // The clock override is set outside the fixture object, so it has to be taken off by hand or
  // later tests would still read noon of 2024-03-15.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  // "plan:from..to" of the person's rows by start.
  std::string rows_of(std::int64_t person) {
    // An open end is read as an empty text, and each entry is followed by a space, so one open
    // range reads as "1:2024-01-01.. " with the space at the end.
    auto rows = db.query_rows("SELECT plan_id,starts_on,COALESCE(ends_on,'') FROM attendance_wb_assignments WHERE "
                              "person_id=?1 ORDER BY starts_on",
                              person);
    std::string out;
    for (const auto& r : *rows) out += fmt::format("{}:{}..{} ", r[0].i, r[1].s, r[2].s);
    return out;
  }
  // Writes the row directly, so neither the revision nor the audit count moves.
  void seed(std::int64_t person, std::int64_t plan, const char* from, std::optional<const char*> to) {
    ASSERT_TRUE(db.run("INSERT INTO attendance_wb_assignments(person_id,plan_id,starts_on,ends_on,created_by) "
                       "VALUES(?1,?2,?3,?4,1)",
                       person, plan, from, to ? db::Value(*to) : db::Value()));
  }
  std::int64_t revision() { return *read_workbench_revision(db); }
  std::int64_t audit_rows() { return num("SELECT COUNT(*) FROM auth_audit WHERE action='attendance_workbench_assign'"); }

  std::int64_t ada = 0;
};

TEST_F(PlanAssignment, TheRevisionMovesByOneWithItsAuditRow) {
  EXPECT_EQ(revision(), 0);
  EXPECT_TRUE(check_workbench_revision(db, 0));
  // One call moves the revision from 0 to 1 and writes the audit row, whose target is the text
  // passed in.
  auto bumped = bump_workbench_revision(db, kActor, "attendance_workbench_version", "kind=plan;version=1");
  ASSERT_TRUE(bumped) << bumped.error().text;
  EXPECT_EQ(*bumped, 1);
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit WHERE actor_id=7 AND action='attendance_workbench_version' AND "
                "target='kind=plan;version=1' AND outcome='saved'"),
            1);
  auto stale = check_workbench_revision(db, 0);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text, kStaleRevisionText);
  exec("DELETE FROM app_settings WHERE key='attendance_workbench_revision'");
  // A missing revision row is an error; it is not read as 0.
  EXPECT_EQ(read_workbench_revision(db).error().text, "Query returned no rows");
}

TEST_F(PlanAssignment, TheCorrectionReasonRule) {
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
       "VALUES('2024-02',1,'closed','{}','x',1)");
  const std::string long_reason(301, 'x');
  // An empty refused text means the case is accepted. For today or earlier the reason needs three
  // characters after trimming: "ab  " counts as two, and " 原因 " also counts as two although it
  // takes more bytes. A later date accepts a short or empty reason, but the limit of 300
  // characters holds there too. A closed month and a badly written date are refused even with a
  // good reason.
  struct Case {
    const char* date;
    std::string reason;
    std::string_view refused;
  } cases[] = {
      {"2024-03-15", "ab  ", kShortCorrectionReasonText},
      {"2024-03-14", " 原因 ", kShortCorrectionReasonText},
      {"2024-03-15", "abc", ""},
      {"2024-03-16", "ab", ""},
      {"2024-03-16", "", ""},
      {"2024-03-16", long_reason, kLongCorrectionReasonText},
      {"2024-03-16", std::string(300, 'x'), ""},
      {"2024-02-20", "原因充足", "2024-02 已完成月結並鎖定；請由系統管理者重開後再更正資料"},
      {"2024-3-16", "原因充足", kDateYearRangeText},
  };
  for (const Case& c : cases) {
    auto r = check_correction_reason(db, c.date, c.reason);
    EXPECT_EQ(r ? std::string() : r.error().text, c.refused) << c.date << " '" << c.reason << "'";
  }
}

TEST_F(PlanAssignment, ANewRangeCutsTheOlderOnesAroundItself) {
  // The old range belongs to plan 1 and the new one to plan 2. In the first case the old range is
  // split: it ends on 2024-02-29, the day before the new start, and resumes on 2024-04-01 with its
  // open end kept. A range wholly covered by the new one disappears.
  struct Case {
    const char* what;
    const char* old_from;
    std::optional<const char*> old_to;
    const char* from;
    std::optional<const char*> to;
    const char* expected;
  } cases[] = {
      {"inside an open range", "2024-01-01", {}, "2024-03-01", "2024-03-31",
       "1:2024-01-01..2024-02-29 2:2024-03-01..2024-03-31 1:2024-04-01.. "},
      {"open-ended over an open range", "2024-01-01", {}, "2024-03-01", {}, "1:2024-01-01..2024-02-29 2:2024-03-01.. "},
      {"over a shorter range", "2024-03-10", "2024-03-20", "2024-03-01", "2024-03-31", "2:2024-03-01..2024-03-31 "},
      {"across a range's start", "2024-03-20", "2024-06-30", "2024-03-01", "2024-03-31",
       "2:2024-03-01..2024-03-31 1:2024-04-01..2024-06-30 "},
      {"before a range, not touching it", "2024-04-01", {}, "2024-03-01", "2024-03-31",
       "2:2024-03-01..2024-03-31 1:2024-04-01.. "},
  };
  for (const Case& c : cases) {
    // Only the assignments are cleared between cases. The revision keeps counting, so it is read
    // afresh each time and expected to rise by one.
    exec("DELETE FROM attendance_wb_assignments");
    seed(ada, 1, c.old_from, c.old_to);
    const auto before = revision();
    auto r = assign_in_transaction(db, before, 2, {1}, c.from, c.to);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text;
    EXPECT_EQ(*r, before + 1) << c.what;
    EXPECT_EQ(rows_of(ada), c.expected) << c.what;
  }
  // One audit row for each of the five cases above.
  EXPECT_EQ(audit_rows(), 5);
  // The assignment's own audit row names what was done.
  exec("DELETE FROM auth_audit");
  // Two people in one call still make one audit row, with count=2.
  ASSERT_TRUE(assign_in_transaction(db, revision(), 1, {1, 2}, "2024-03-20", "2024-03-31"));
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit WHERE actor_id=7 AND action='attendance_workbench_assign' AND "
                "target='plan=1;count=2;from=2024-03-20;to=2024-03-31;reason=調整班表' AND outcome='saved'"),
            1);
  // An empty end date is accepted and shows up in the audit target as "to=" with nothing after it.
  ASSERT_TRUE(assign_in_transaction(db, revision(), 1, {2}, "2024-06-01", ""));
  EXPECT_EQ(num("SELECT COUNT(*) FROM auth_audit WHERE target='plan=1;count=1;from=2024-06-01;to=;reason=調整班表'"), 1);
}

TEST_F(PlanAssignment, ClosedMonthsInTheRange) {
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
       "VALUES('2024-06',1,'closed','{}','x',1),('2024-04',1,'reopened','{}','x',1)");
  // The range has no end, so it reaches the closed June although it starts in April.
  auto open_ended = assign_in_transaction(db, 0, 1, {1}, "2024-04-01", {});
  ASSERT_FALSE(open_ended);
  EXPECT_EQ(open_ended.error().text, kAssignClosedMonthText);
  // A single day inside the closed month is enough for the refusal.
  auto through = assign_in_transaction(db, 0, 1, {1}, "2024-04-01", "2024-06-01");
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().text, kAssignClosedMonthText);
  // April has a close row too, but its status is reopened and does not block. Both refusals above
  // left the revision at 0, so 0 is still current here.
  EXPECT_TRUE(assign_in_transaction(db, 0, 1, {1}, "2024-04-01", "2024-05-31"));
}

TEST_F(PlanAssignment, EveryRefusalLeavesNothingBehind) {
  seed(ada, 1, "2024-01-01", {});
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
       "VALUES('2024-01',1,'closed','{}','x',1)");
  // Each case has one fault and is otherwise valid, so the text shows which rule refused. Where
  // person 1 is listed beside a person who cannot be assigned, the whole call must fail, not just
  // the second person.
  struct Case {
    const char* what;
    std::int64_t revision;
    std::int64_t plan;
    std::vector<std::uint32_t> user_nos;
    const char* from;
    std::string_view reason;
    std::string refused;
  } cases[] = {
      {"a stale revision", 3, 2, {1}, "2024-04-01", kReason, std::string(kStaleRevisionText)},
      {"a short reason for today", 0, 2, {1}, "2024-03-15", "ok", std::string(kShortCorrectionReasonText)},
      {"a closed month", 0, 2, {1}, "2024-01-10", kReason, "2024-01 已完成月結並鎖定；請由系統管理者重開後再更正資料"},
      {"a shift version's id", 0, 3, {1}, "2024-04-01", kReason, "Query returned no rows"},
      {"no version", 0, 99, {1}, "2024-04-01", kReason, "Query returned no rows"},
      {"a position nobody holds", 0, 2, {1, 6}, "2024-04-01", kReason, "Query returned no rows"},
      {"a member", 0, 2, {1, 3}, "2024-04-01", kReason, "人員 #3 不在可指派的任職範圍"},
      {"a leaver", 0, 2, {1, 5}, "2024-04-01", kReason, "人員 #5 不在可指派的任職範圍"},
      {"an inactive person", 0, 2, {4}, "2024-04-01", kReason, "人員 #4 不在可指派的任職範圍"},
  };
  for (const Case& c : cases) {
    auto r = assign_in_transaction(db, c.revision, c.plan, c.user_nos, c.from, {}, c.reason);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text, c.refused) << c.what;
    // The plan 1 range seeded for Ada must not be cut, even where her own assignment would have
    // been accepted. As the revision also stays at 0, the following cases can go on using it.
    EXPECT_EQ(rows_of(ada), "1:2024-01-01.. ") << c.what;
    EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_wb_assignments"), 1) << c.what;
    EXPECT_EQ(revision(), 0) << c.what;
    EXPECT_EQ(audit_rows(), 0) << c.what;
  }
  // The same person a day later than the leaver's last day, and one pending leave, are accepted.
  exec("UPDATE users SET employment_end='2024-04-01' WHERE user_no=5");
  // Person 5's last day is now the first day of the range. The range has no end, so only its start
  // has to lie within the employment.
  EXPECT_TRUE(assign_in_transaction(db, 0, 2, {2, 5}, "2024-04-01", {}));
}

TEST_F(PlanAssignment, TwoConsolesWithTheSameRevisionOneWins) {
  // Each thread needs its own connection to the same file, since the test is about one transaction
  // holding off another.
  auto first = schema::open_db(temp.path());
  auto second = schema::open_db(temp.path());
  ASSERT_TRUE(first && second);
  // The latch holds each thread until both have arrived, so the two transactions start as close
  // together as possible.
  std::latch start(2);
  base::Outcome<std::int64_t> results[2];
  const auto run = [&](int i, db::Db& conn, std::uint32_t user_no) {
    start.arrive_and_wait();
    // Each thread writes its own element, and the results are read only after both joins, so no
    // lock is needed.
    results[i] = assign_in_transaction(conn, 0, 2, {user_no}, "2024-04-01", {});
  };
  // std::thread copies its arguments, so the connection is passed through std::ref to reach the
  // reference parameter.
  std::thread a(run, 0, std::ref(*first), 1u);
  std::thread b(run, 1, std::ref(*second), 2u);
  a.join();
  b.join();
  // Either thread may win. If both failed, this picks the second and the next assertion prints its
  // error.
  const int winner = results[0] ? 0 : 1;
  ASSERT_TRUE(results[winner]) << results[winner].error().text;
  EXPECT_EQ(*results[winner], 1);
  ASSERT_FALSE(results[1 - winner]);
  // The loser gets the write lock only after the winner's commit and then reads revision 1, so it
  // must report a stale revision and not a locked database.
  EXPECT_EQ(results[1 - winner].error().text, kStaleRevisionText);
  EXPECT_EQ(revision(), 1);
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_wb_assignments"), 1);
  // Thread 0 assigns person 1 and thread 1 assigns person 2, so the one stored row must belong to
  // the winner.
  EXPECT_EQ(num("SELECT u.user_no FROM attendance_wb_assignments a JOIN person_identity u ON u.id=a.person_id"),
            winner + 1);
  EXPECT_EQ(audit_rows(), 1);
}

}  // namespace
