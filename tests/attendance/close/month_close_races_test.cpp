// The console's close evaluates outside the write lock: writers committed meanwhile must still
// end up exactly once in the snapshot or in the month's change records, and two closes of one
// month must leave one version.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "attendance/day/day_board_fixture.h"
#include "attendance/close/month_close_gate.h"
#include "punches/punch_writer.h"

namespace {

using attendance_test::Leave;
using base::json::Value;

// Each party to a race works on its own connection to one database file, as separate writers
// would. The round hook lets a test commit a change at a fixed point, between the read of a close
// round and its write transaction, so most of these races do not depend on timing.
class CloseRaces : public attendance_test::DayBoardDb {
 protected:
  void SetUp() override {
    DayBoardDb::SetUp();
    const std::int64_t p = add_person(1, "甲");
    // The shift runs from minute 0 to 1439, so a punch at any time of the day falls within it.
    assign(p, daily_roster("日班", shift("日班", 0, 23 * 60 + 59)), "2024-01-01");
  }
  void TearDown() override {
    // The hooks hold references to locals of the test body, which are gone by now. A hook left in
    // place would be called with them by a later close.
    attendance::set_close_round_hook_for_tests({});
    DayBoardDb::TearDown();
  }
  db::Db connection() {
    auto c = schema::open_db(temp.path());
    EXPECT_TRUE(c) << c.error().display();
    return std::move(*c);
  }
  // Closes with acknowledgement on its own connection; the close id or the refusal.
  std::expected<std::int64_t, std::string> close_on(db::Db& c) {
    // The checks hand back a transaction that is still open. The id counts once the commit
    // succeeds, so a failed commit is returned as a refusal.
    auto closed = attendance::close_month_with_checks(c, "2024-02", 1, true);
    if (!closed) return std::unexpected(closed.error().text);
    if (auto done = closed->tx.commit(); !done) return std::unexpected(done.error().display());
    return closed->id;
  }
  Value snapshot() {
    auto text = db.query_text("SELECT snapshot_json FROM attendance_period_closes WHERE status='closed'");
    EXPECT_TRUE(text && *text);
    auto v = base::json::parse(text && *text ? **text : "{}");
    return v ? *v : Value{};
  }
};

TEST_F(CloseRaces, EveryPunchLandsInTheSnapshotOrInTheChangeRecordsOnce) {
  std::atomic<bool> closed{false};
  std::atomic<int> after_close{0};
  db::Db writer_db = connection();
  // Minutes 300 to 1399 are 05:00 to 23:19 on one date, so no two punches share a time and each
  // can be counted by its date and time.
  std::thread writer([&] {
    // One punch every 50 ms, and a few more once the close is committed.
    for (int minute = 300; minute < 1400 && after_close.load() < 3; ++minute) {
      auto added = punches::insert_punch(writer_db, 1, "2024-02-20", fmt::format("{:02}:{:02}", minute / 60, minute % 60), "live");
      EXPECT_TRUE(added) << (added ? "" : added.error().display());
      // The flag is read after the insert, so the first punch counted may still have been stored
      // before the close committed. The following ones were certainly stored after it, which is
      // why the loop waits for three.
      if (closed.load()) after_close.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // A punch is stored between the read and the write transaction of the first round for sure.
  db::Db hook_db = connection();
  // Uses a date of its own, so this punch cannot fall on the same key as one from the writer
  // thread.
  attendance::set_close_round_hook_for_tests([&](int round) {
    if (round == 1) {
      ASSERT_TRUE(punches::insert_punch(hook_db, 1, "2024-02-21", "23:30", "live"));
    }
  });
  db::Db closer = connection();
  auto id = close_on(closer);
  // Set and joined before the result is checked: a failing ASSERT would otherwise leave the test
  // with the thread still running, and destroying it would end the whole program.
  closed.store(true);
  writer.join();
  ASSERT_TRUE(id) << id.error();

  std::map<std::string, int> seen;  // "date time" -> times found
  // Kept in a named value because the loop walks an array inside it. A temporary would be gone
  // before the first step.
  const Value stored_snapshot = snapshot();
  for (const Value& row : stored_snapshot.find("daily_rows")->array)
    for (const Value& p : row.find("punches")->array) seen[p.find("date")->text + " " + p.find("time")->text] += 1;
  auto changes = db.query_rows("SELECT punch_date,punch_time,incorporated_close_id FROM attendance_period_changes");
  ASSERT_TRUE(changes);
  for (const db::Row& r : *changes) {
    // A punch that came after the close is recorded as open, not yet taken in by any version.
    EXPECT_TRUE(r[2].is_null());
    seen[r[0].s + " " + r[1].s] += 1;
  }
  auto stored = db.query_rows("SELECT date,time FROM punches WHERE user_no=1");
  ASSERT_TRUE(stored);
  // Three late punches and the one from the hook make four. A fifth shows that the writer also got
  // in before it saw the close done.
  ASSERT_GE(stored->size(), 5u);
  // A count of 0 is a lost punch, and 2 is one found both in the snapshot and in the change
  // records.
  for (const db::Row& r : *stored) EXPECT_EQ(seen[r[0].s + " " + r[1].s], 1) << r[0].s << " " << r[1].s;
  // Catches the reverse: a punch in the snapshot or the records that the table does not hold.
  EXPECT_EQ(seen.size(), stored->size());
  EXPECT_EQ(seen["2024-02-21 23:30"], 1);
}

TEST_F(CloseRaces, ARequestDecidedDuringTheEvaluationIsInTheSnapshot) {
  db::Db other = connection();
  int rounds = 0;
  attendance::set_close_round_hook_for_tests([&](int round) {
    // Keeps the number of the last round that called the hook.
    rounds = round;
    if (round != 1) return;
    ASSERT_TRUE(other.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,"
                            "requested_by,duration_kind) VALUES(1,'2024-02-20','2024-02-20','annual','事由','approved',1,"
                            "'full_day')"));
  });
  db::Db closer = connection();
  auto id = close_on(closer);
  ASSERT_TRUE(id) << id.error();
  // The request made the first evaluation out of date, so a second round was needed, and nothing
  // changed during that one.
  EXPECT_EQ(rounds, 2);
  const Value s = snapshot();
  // The list of requests and the day's row must both show the leave, so that the two parts of the
  // snapshot describe the same state.
  ASSERT_EQ(s.find("leave")->find("requests")->array.size(), 1u);
  for (const Value& row : s.find("daily_rows")->array)
    if (row.find("date")->text == "2024-02-20") {
      EXPECT_EQ(row.find("leave_label")->text, "特休");
    }
}

TEST_F(CloseRaces, AMonthThatKeepsChangingIsEvaluatedInsideTheLock) {
  db::Db other = connection();
  int rounds = 0;
  attendance::set_close_round_hook_for_tests([&](int round) {
    rounds = round;
    // Each round adds leave on another date, 11 February and then 12 February, so neither
    // evaluation is still current when its write begins.
    ASSERT_TRUE(other.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,status,"
                          "requested_by,duration_kind) VALUES(1,?1,?1,'sick','事由','approved',1,'full_day')",
                          fmt::format("2024-02-{:02}", 10 + round)));
  });
  db::Db closer = connection();
  auto id = close_on(closer);
  ASSERT_TRUE(id) << id.error();
  // The hook ran twice, yet both requests are in the snapshot, so the month was evaluated once
  // more after the second insert, without a further hook call.
  EXPECT_EQ(rounds, 2);
  EXPECT_EQ(snapshot().find("leave")->find("requests")->array.size(), 2u);
}

TEST_F(CloseRaces, TwoClosesOfOneMonthGiveOneVersion) {
  std::expected<std::int64_t, std::string> results[2];
  std::thread closers[2];
  // Both connections are opened before either thread starts, so the closes begin as close together
  // as possible.
  db::Db conns[2] = {connection(), connection()};
  for (int i = 0; i < 2; ++i) closers[i] = std::thread([&, i] { results[i] = close_on(conns[i]); });
  for (auto& t : closers) t.join();
  // Unequal means that exactly one of them succeeded.
  EXPECT_NE(results[0].has_value(), results[1].has_value());
  for (const auto& r : results) {
    if (!r) {
      // The loser gets the ordinary refusal for a month already closed, not a database error about
      // a lock.
      EXPECT_EQ(r.error(), "此月份已有有效月結；如需調整請先重開並填寫原因");
    }
  }
  EXPECT_EQ(num("SELECT COUNT(*) FROM attendance_period_closes WHERE month='2024-02'"), 1);
}

}  // namespace
